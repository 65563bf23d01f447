/*
 * Keeps text in a shared constant object that may be absent, and turns arbitrary bytes into text
 * that XML can carry. Validation and escaping walk a string the same way, asking one decoder for
 * the length of the sequence at the current offset, with 0 meaning malformed. The validator stops
 * at the first 0, while the escaper substitutes U+FFFD and goes on.
 */
#include "zelmora/platform/text.h"

namespace zelmora::platform {

namespace {
// str() returns a reference, so a Text without an object needs a string that outlives the call.
const std::string kEmpty;
}

Text::Text(const char* value)
    : rep_(value ? std::make_shared<const TextObject>(std::string(value)) : nullptr) {}
Text::Text(std::string value) : rep_(std::make_shared<const TextObject>(std::move(value))) {}
Text::Text(std::string_view value) : rep_(std::make_shared<const TextObject>(std::string(value))) {}

const std::string& Text::str() const noexcept {
  return rep_ ? rep_->value() : kEmpty;
}

// Needs at < bytes.size(), as the lead byte is read before any length check.
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  // The range of the second byte narrows where the first alone would allow an overlong form,
  // a surrogate or a code point past U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // For example, 0xe0 0x9f 0xbf would spell U+07FF, which fits in two bytes.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // Keeps the reads below in bounds when the text ends inside a sequence.
  if (bytes.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if ((byte(at + k) & 0xc0) != 0x80) return 0;
  return length;
}

bool isValidUtf8(std::string_view bytes) noexcept {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8SequenceLength(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// The cast gives null for a null object and for one of another class alike.
Text Text::fromObject(const std::shared_ptr<const Object>& object) {
  return Text(std::dynamic_pointer_cast<const TextObject>(object));
}

void appendXmlEscaped(std::string& out, std::string_view text) {
  constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
      out += kReplacement;
      // Skipping one byte only lets a good character after a broken lead survive: 0xe2 0x41 gives
      // U+FFFD, then "A".
      ++at;
      continue;
    }
    const std::string_view sequence = text.substr(at, length);
    at += length;
    if (length > 1) {
      // U+FFFE and U+FFFF are not XML characters.
      out += sequence == "\xef\xbf\xbe" || sequence == "\xef\xbf\xbf" ? kReplacement : sequence;
      continue;
    }
    const char c = sequence[0];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // Written literally, tabs and line breaks in an attribute value would be normalised to
      // spaces by the parser.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += kReplacement;
        } else {
          out += c;
        }
    }
  }
}

}  // namespace zelmora::platform
