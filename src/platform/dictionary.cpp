#include "zelmora/platform/text.h"

#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/exception.h"
#include "zelmora/platform/recycling_allocator.h"

#include <algorithm>
#include <stdexcept>

namespace zelmora::platform {

namespace {
const std::string kEmpty;
}

Text::Text(const char* value)
    : rep_(value ? std::make_shared<const TextObject>(std::string(value)) : nullptr) {}
Text::Text(std::string value) : rep_(std::make_shared<const TextObject>(std::move(value))) {}
Text::Text(std::string_view value) : rep_(std::make_shared<const TextObject>(std::string(value))) {}

const std::string& Text::str() const noexcept {
  return rep_ ? rep_->value() : kEmpty;
}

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
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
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

Text Text::fromObject(const std::shared_ptr<const Object>& object) {
  return Text(std::dynamic_pointer_cast<const TextObject>(object));
}

std::shared_ptr<Dictionary> Dictionary::dictionaryWithObject(std::shared_ptr<Object> object,
                                                             const Text& key) {
  // Made for every notification that carries one: in a block that a released one left.
  auto dictionary = std::allocate_shared<Dictionary>(RecyclingAllocator<Dictionary>());
  dictionary->setObject(std::move(object), key);
  return dictionary;
}

std::shared_ptr<Object> Dictionary::objectForKey(const Text& key) const {
  if (key.isNull() || first_.first.isNull()) return nullptr;
  if (first_.first == key) return first_.second;
  for (const auto& [k, v] : more_)
    if (k == key) return v;
  return nullptr;
}

void Dictionary::setObject(std::shared_ptr<Object> object, const Text& key) {
  if (key.isNull()) throw std::invalid_argument("Dictionary::setObject: null key");
  if (!object) throw std::invalid_argument("Dictionary::setObject: null object");
  if (first_.first.isNull()) {
    first_ = Entry(key, std::move(object));
    return;
  }
  if (first_.first == key) {
    first_.second = std::move(object);
    return;
  }
  for (auto& [k, v] : more_) {
    if (k == key) {
      v = std::move(object);
      return;
    }
  }
  more_.emplace_back(key, std::move(object));
}

void Dictionary::removeObjectForKey(const Text& key) {
  if (key.isNull() || first_.first.isNull()) return;
  if (first_.first == key) {
    // The second entry, if any, becomes the first, so the order stays.
    Entry removed = std::move(first_);
    if (more_.empty()) {
      first_ = Entry();
    } else {
      first_ = std::move(more_.front());
      more_.erase(more_.begin());
    }
    return;
  }
  std::erase_if(more_, [&](const Entry& entry) { return entry.first == key; });
}

std::vector<Text> Dictionary::allKeys() const {
  std::vector<Text> keys;
  keys.reserve(count());
  if (!first_.first.isNull()) keys.push_back(first_.first);
  for (const auto& entry : more_) keys.push_back(entry.first);
  return keys;
}

std::string Dictionary::description() const {
  std::string out = "{";
  auto add = [&out](const Entry& entry) {
    out += entry.first.str();
    out += " = ";
    out += describe(entry.second.get());
    out += "; ";
  };
  if (!first_.first.isNull()) add(first_);
  for (const auto& entry : more_) add(entry);
  if (out.size() > 1) out.resize(out.size() - 1);
  out += "}";
  return out;
}

}  // namespace zelmora::platform
