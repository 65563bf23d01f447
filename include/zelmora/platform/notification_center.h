// Notifications and the process-wide notification center.
//
// A post reaches, synchronously and on the posting thread, every observer registered for its
// name (or for every name) whose sender filter is absent or is the posted object. The center is
// safe to use from any thread and re-entrant: an observer may post, add or remove observers
// while a post runs. A post sees the observers registered when it began, minus those removed
// since; an observer added during a post is first called by the next post.
//
// Posting takes no lock and changes no shared reference count: posts on many threads at once
// only read what they share. Adding and removing observers take a lock and copy the list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

namespace zelmora::platform {

class ZELMORA_EXPORT Notification final : public Object {
 public:
  Notification(Text name, std::shared_ptr<Object> object,
               std::shared_ptr<const Dictionary> userInfo = nullptr);
  // A copy owns its name, also when the original only referred to the poster's.
  Notification(const Notification& other);
  Notification& operator=(const Notification& other);
  ~Notification() override = default;

  const Text& name() const noexcept { return *name_; }
  const std::shared_ptr<Object>& object() const noexcept { return object_; }
  const std::shared_ptr<const Dictionary>& userInfo() const noexcept { return userInfo_; }

  // "<Notification: 0x…> {name = …; object = …; userInfo = …}"
  std::string description() const override;

 private:
  friend class NotificationCenter;
  // The notification of one post, referring to the poster's name instead of sharing it.
  struct Borrowed {};
  Notification(Borrowed, const Text& name, std::shared_ptr<Object>&& object,
               std::shared_ptr<const Dictionary>&& userInfo) noexcept
      : name_(&name), object_(std::move(object)), userInfo_(std::move(userInfo)) {}

  Text ownName_;
  const Text* name_;
  std::shared_ptr<Object> object_;
  std::shared_ptr<const Dictionary> userInfo_;
};

class ZELMORA_EXPORT NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  using ObserverId = std::uint64_t;

  // The one center of the process. It is never destroyed.
  static NotificationCenter& defaultCenter();

  NotificationCenter();
  // No post may be running on the center, on any thread.
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Registers handler for posts of `name` (every name when null) whose object is `sender`
  // (any object when null). The sender is matched by identity and ownership: the posted
  // pointer must point to it and share its owner, so an object that a later allocation puts
  // at a dead sender's address never passes the filter. The sender is not kept alive. A
  // sender given by plain pointer must be owned by a std::shared_ptr (std::logic_error
  // otherwise). The answer identifies the observation for removeObserver().
  ObserverId addObserver(const Text& name, const Object* sender, Handler handler);
  ObserverId addObserver(const Text& name, const std::shared_ptr<const Object>& sender,
                         Handler handler);

  // Ends an observation: no delivery to it begins after this returns (a delivery already
  // running on another thread may still finish). Unknown or already removed ids are ignored.
  // The handler is destroyed once no post that began before the removal is still running.
  void removeObserver(ObserverId id);

  // The name is referred to, not copied, while the post runs.
  void post(const Text& name, std::shared_ptr<Object> object = nullptr,
            std::shared_ptr<const Dictionary> userInfo = nullptr);
  void post(const Notification& notification);

 private:
  struct Observation;
  struct List;
  struct Retired {
    const List* list;
    std::uint64_t epoch;  // readers that announced this epoch or a later one never saw it
  };

  ObserverId add(const Text& name, const Object* address, std::weak_ptr<const Object> owner,
                 Handler handler);
  // Replaces the list and frees what no post can still be reading; called with mutex_ held,
  // which it releases.
  void publish(const List* fresh, std::unique_lock<std::mutex>& lock);
  // Frees the retired lists that no post can still be reading, releasing the lock first.
  void freeUnread(std::unique_lock<std::mutex>& lock) noexcept;
  std::vector<const List*> collect();
  void reclaim() noexcept;
  // Both posts in one body, called directly rather than through the exported symbol.
  [[gnu::visibility("hidden")]] void deliver(const Notification& notification);

  std::atomic<const List*> observers_;
  // The latest epoch of a list waiting to be freed, 0 for none: a post that announced an
  // earlier epoch may have been what kept it, so it tries to free it when it ends.
  std::atomic<std::uint64_t> pendingEpoch_{0};
  std::mutex mutex_;  // for the writers: addObserver, removeObserver
  std::vector<Retired> retired_;
  ObserverId nextId_ = 1;
};

}  // namespace zelmora::platform
