#include "zelmora/platform/text.h"

#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/exception.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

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

Text Text::fromObject(const std::shared_ptr<const Object>& object) {
  return Text(std::dynamic_pointer_cast<const TextObject>(object));
}

std::shared_ptr<Dictionary> Dictionary::dictionaryWithObject(std::shared_ptr<Object> object,
                                                             const Text& key) {
  auto dictionary = std::make_shared<Dictionary>();
  dictionary->setObject(std::move(object), key);
  return dictionary;
}

std::shared_ptr<Object> Dictionary::objectForKey(const Text& key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return v;
  return nullptr;
}

void Dictionary::setObject(std::shared_ptr<Object> object, const Text& key) {
  if (key.isNull()) throw std::invalid_argument("Dictionary::setObject: null key");
  if (!object) throw std::invalid_argument("Dictionary::setObject: null object");
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(object);
      return;
    }
  }
  entries_.emplace_back(key, std::move(object));
}

void Dictionary::removeObjectForKey(const Text& key) {
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
}

std::vector<Text> Dictionary::allKeys() const {
  std::vector<Text> keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

std::string Dictionary::description() const {
  std::string out = "{";
  for (const auto& [k, v] : entries_)
    fmt::format_to(std::back_inserter(out), "{} = {}; ", k.str(), describe(v.get()));
  if (out.size() > 1) out.resize(out.size() - 1);
  out += "}";
  return out;
}

}  // namespace zelmora::platform
