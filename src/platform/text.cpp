/*
 * Implements a shared, read-only text handle, a strict UTF-8 check and a small dictionary that
 * keeps its entries in insertion order. A text without an object is null, which differs from an
 * empty one although str() reads the same for both. The dictionary holds its first entry in first_
 * and later ones in more_; a null key in first_ means it is empty, so setting and removing must
 * never leave entries in more_ behind an empty first_.
 */
#include "zelmora/platform/text.h"

#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/exception.h"
#include "zelmora/platform/recycling_allocator.h"

#include <algorithm>
#include <stdexcept>

namespace zelmora::platform {

namespace {
// str() answers by reference, so a null text needs a string that outlives the call.
const std::string kEmpty;
}

Text::Text(const char* value)
    : rep_(value ? std::make_shared<const TextObject>(std::string(value)) : nullptr) {}
Text::Text(std::string value) : rep_(std::make_shared<const TextObject>(std::move(value))) {}
Text::Text(std::string_view value) : rep_(std::make_shared<const TextObject>(std::string(value))) {}

const std::string& Text::str() const noexcept {
  return rep_ ? rep_->value() : kEmpty;
}

bool isValidUtf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // The range of the second byte narrows where the first alone would allow an overlong
    // form, a surrogate or a code point past U+10FFFF.
    int length = 0;
    // For E0 80 80, an overlong form, low becomes 0xa0 and the second byte 0x80 is refused.
    unsigned char low = 0x80, high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3;
      if (c == 0xe0) low = 0xa0;
      if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4;
      if (c == 0xf0) low = 0x90;
      if (c == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    // Checked before the bytes after the first are read: a sequence cut off at the end is invalid.
    if (end - p < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int k = 2; k < length; ++k)
      if ((p[k] & 0xc0) != 0x80) return false;
    p += length;
  }
  return true;
}

// An object of another kind, or null, gives a null text.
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
  // An empty first_ means more_ is empty too, so there is nothing to search.
  if (key.isNull() || first_.first.isNull()) return nullptr;
  if (first_.first == key) return first_.second;
  for (const auto& [k, v] : more_)
    if (k == key) return v;
  return nullptr;
}

void Dictionary::setObject(std::shared_ptr<Object> object, const Text& key) {
  if (key.isNull()) throw std::invalid_argument("Dictionary::setObject: null key");
  if (!object) throw std::invalid_argument("Dictionary::setObject: null object");
  // Only an empty dictionary fills first_; a known key keeps its place and just changes its value.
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
  // Removes one entry at most, since setObject() never stores a key twice; an unknown key changes
  // nothing.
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
  // Drops the space after the last entry: "{a = 1; " ends as "{a = 1;}", and an empty dictionary
  // as "{}".
  if (out.size() > 1) out.resize(out.size() - 1);
  out += "}";
  return out;
}

}  // namespace zelmora::platform
