/// \file
/// A small dictionary from text keys to shared objects, as notifications carry in their user
/// info. Keys compare by content; entries keep the order in which they were first set.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

namespace zelmora::platform {

/// Text keys to shared objects, in the order keys were first set; no null key or object.
class ZELMORA_EXPORT Dictionary final : public Object {
 public:
  /// An empty dictionary.
  Dictionary() = default;

  /// A new dictionary holding the single entry key → object.
  static std::shared_ptr<Dictionary> dictionaryWithObject(std::shared_ptr<Object> object,
                                                          const Text& key);

  /// The object under an equal key, or null.
  std::shared_ptr<Object> objectForKey(const Text& key) const;
  /// Stores object under key, replacing the entry of an equal key. A null key or object is
  /// refused with std::invalid_argument: a dictionary holds no null entries.
  void setObject(std::shared_ptr<Object> object, const Text& key);
  /// Removes the entry of an equal key; an absent or null key changes nothing.
  void removeObjectForKey(const Text& key);

  /// The number of entries.
  std::size_t count() const noexcept { return first_.first.isNull() ? 0 : 1 + more_.size(); }
  /// A new list of the keys, in the order in which they were first set.
  std::vector<Text> allKeys() const;

  /// "{key = value; …}"
  std::string description() const override;
  /// Appends description()'s text to out, each value's written there in place.
  void appendDescription(std::string& out) const override;

 private:
  using Entry = std::pair<Text, std::shared_ptr<Object>>;
  // The first entry lives in the dictionary itself (its key null while there is none), the
  // others in more_: a dictionary of one entry, the user info of most notifications, is made
  // in one allocation.
  Entry first_;
  std::vector<Entry> more_;
};

}  // namespace zelmora::platform
