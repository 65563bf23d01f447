// A strict reader of one flat JSON object (string, number, true, false and null members), as
// the console program's --json lines are: enough to check that a line is valid JSON and to
// read its members, and nothing more lenient than RFC 8259.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelmora::test {

// Parses one flat JSON object in a single forward pass and returns its members in a map. object()
// reads keys with string() and values with value(), which picks string(), word() or number() by
// what stands at the cursor. They all share the cursor i_, and a failure goes up as an empty
// optional without moving the cursor back, so a reader serves one object() call. In the result,
// kind says which field counts: text for String, number for Number, neither for the rest.
struct JsonValue {
  enum class Kind { String, Number, True, False, Null } kind = Kind::Null;
  std::string text;     // a string's value, UTF-8
  double number = 0.0;  // a number's value
};
using JsonObject = std::map<std::string, JsonValue>;

namespace detail {

class FlatJsonReader {
 public:
  explicit FlatJsonReader(std::string_view text) : s_(text) {}

  std::optional<JsonObject> object() {
    JsonObject members;
    space();
    if (!take('{')) return std::nullopt;
    space();
    // An empty object skips the loop. Once a comma is taken the loop needs another key, so
    // {"a":1,} is refused.
    if (!take('}')) {
      do {
        space();
        auto key = string();
        space();
        if (!key || !take(':')) return std::nullopt;
        space();
        auto value = this->value();
        // emplace does not overwrite, so its false result reveals a repeated key. A nested object
        // or array fails earlier, in value().
        if (!value || !members.emplace(*key, *value).second) return std::nullopt;
        space();
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    space();
    // Only white space may follow the closing brace, such as the newline that ends an output line.
    if (i_ != s_.size()) return std::nullopt;
    return members;
  }

 private:
  // Leaves the cursor alone on a mismatch, which lets callers use it to probe for optional
  // characters.
  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  bool word(std::string_view w) {
    // substr throws if i_ is past the end, so the cursor must stay at or below size(). Nothing
    // checks what follows the word: "truex" matches here and object() then refuses the x.
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  std::optional<JsonValue> value() {
    JsonValue v;
    // Only peeks, because string() takes the opening quote itself.
    if (i_ < s_.size() && s_[i_] == '"') {
      auto text = string();
      if (!text) return std::nullopt;
      v.kind = JsonValue::Kind::String;
      v.text = *text;
    } else if (word("true")) {
      v.kind = JsonValue::Kind::True;
    } else if (word("false")) {
      v.kind = JsonValue::Kind::False;
    } else if (word("null")) {
      v.kind = JsonValue::Kind::Null;
    } else {
      auto n = number();
      if (!n) return std::nullopt;
      v.kind = JsonValue::Kind::Number;
      v.number = *n;
    }
    return v;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  std::optional<double> number() {
    // Remembers the start, sign included, so that the whole matched slice can be copied into a
    // terminated string for strtod.
    const std::size_t begin = i_;
    take('-');
    // A leading zero ends the integer part. For 01 the 1 stays unread and object() refuses it.
    if (take('0')) {
    } else if (i_ < s_.size() && digit(s_[i_]) && s_[i_] != '0') {
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    } else {
      return std::nullopt;
    }
    if (take('.')) {
      if (i_ >= s_.size() || !digit(s_[i_])) return std::nullopt;
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    if (take('e') || take('E')) {
      // Takes at most one sign, so 1e+-5 fails the digit check below.
      if (!take('+')) take('-');
      if (i_ >= s_.size() || !digit(s_[i_])) return std::nullopt;
      while (i_ < s_.size() && digit(s_[i_])) ++i_;
    }
    // The grammar is checked above; strtod in the C locale reads it (the tests never change
    // their own locale's numeric category).
    return std::strtod(std::string(s_.substr(begin, i_ - begin)).c_str(), nullptr);
  }

  std::optional<unsigned> hex4() {
    // This one check covers all four reads in the loop.
    if (i_ + 4 > s_.size()) return std::nullopt;
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      // Makes room for the next digit: 20ac builds up as 0x2, 0x20, 0x20a, 0x20ac.
      value <<= 4;
      if (digit(c)) {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  // Expects a code point up to 0x10ffff that is no surrogate, which string() ensures. For example,
  // 0x20ac takes the three-byte branch and gives e2 82 ac.
  static void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
      // refused as controls.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;  // must be escaped
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      switch (s_[i_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          // A high surrogate must be followed at once by an escaped low one. The pair d83d de00
          // gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
          if (*cp >= 0xd800 && *cp <= 0xdbff) {
            if (!word("\\u")) return std::nullopt;
            auto low = hex4();
            if (!low || *low < 0xdc00 || *low > 0xdfff) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xd800) << 10) + (*low - 0xdc00);
          } else if (*cp >= 0xdc00 && *cp <= 0xdfff) {
            return std::nullopt;
          }
          appendUtf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ended before a closing quote.
    return std::nullopt;
  }

  // A view, not a copy: the caller's text must outlive the reader.
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace detail

// The object that `text` holds, or nullopt when it is not exactly one flat JSON object (a
// repeated member counts as not).
inline std::optional<JsonObject> readFlatJson(std::string_view text) {
  return detail::FlatJsonReader(text).object();
}

}  // namespace zelmora::test
