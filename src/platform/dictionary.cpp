/*
 * Keeps key and object pairs in the order they were added, looking keys up by linear search. The
 * first pair sits in a member of its own and the rest in `more_`; a null first key means that the
 * dictionary is empty. Lookup relies on this, so setting fills the first place before the others,
 * and removal moves the next pair up into it.
 */
#include "zelmora/platform/dictionary.h"

#include <algorithm>
#include <stdexcept>

#include "zelmora/platform/recycling_allocator.h"

namespace zelmora::platform {

std::shared_ptr<Dictionary> Dictionary::dictionaryWithObject(std::shared_ptr<Object> object,
                                                             const Text& key) {
  // Made for every notification that carries one: in a block that a released one left.
  auto dictionary = std::allocate_shared<Dictionary>(RecyclingAllocator<Dictionary>());
  // Goes through setObject, so a null key or object throws here as well.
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
  // Both checks come before any change, so a refused call leaves the dictionary as it was.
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
      // Replacing an object keeps its key's place in the order.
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
    // With a, b and c stored, removing a puts b first and leaves c in `more_`. The removed object
    // is let go only on return, when the dictionary is whole again.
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
  std::string out;
  out.reserve(64);  // a dictionary of one object, as most updates carry, needs no more
  appendDescription(out);
  return out;
}

void Dictionary::appendDescription(std::string& out) const {
  const std::size_t start = out.size();
  out += '{';
  auto add = [&out](const Entry& entry) {
    out += entry.first.view();
    out += " = ";
    appendDescribed(out, entry.second.get());
    out += "; ";
  };
  if (!first_.first.isNull()) add(first_);
  for (const auto& entry : more_) add(entry);
  // Drops the space after the last entry, giving "{a = 1; b = 2;}", and leaves an empty dictionary
  // as "{}". Measured from `start`, since `out` may already hold other text.
  if (out.size() > start + 1) out.resize(out.size() - 1);
  out += "}";
}

}  // namespace zelmora::platform
