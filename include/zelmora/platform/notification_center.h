// Notifications and the process-wide notification center.
//
// A post reaches, synchronously and on the posting thread, every observer registered for its
// name (or for every name) whose sender filter is absent or is the posted object. The center is
// safe to use from any thread and re-entrant: an observer may post, add or remove observers
// while a post runs. A post sees the observers registered when it began, minus those removed
// since; an observer added during a post is first called by the next post.
#pragma once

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

  const Text& name() const noexcept { return name_; }
  const std::shared_ptr<Object>& object() const noexcept { return object_; }
  const std::shared_ptr<const Dictionary>& userInfo() const noexcept { return userInfo_; }

  // "<Notification: 0x…> {name = …; object = …; userInfo = …}"
  std::string description() const override;

 private:
  Text name_;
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
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Registers handler for posts of `name` (every name when null) whose object is `sender`
  // (any object when null). The sender is matched by address and is not kept alive. The
  // answer identifies the observation for removeObserver().
  ObserverId addObserver(const Text& name, const Object* sender, Handler handler);
  ObserverId addObserver(const Text& name, const std::shared_ptr<Object>& sender, Handler handler) {
    return addObserver(name, sender.get(), std::move(handler));
  }

  // Ends an observation: no delivery to it begins after this returns (a delivery already
  // running on another thread may still finish). Unknown or already removed ids are ignored.
  void removeObserver(ObserverId id);

  void post(const Text& name, std::shared_ptr<Object> object = nullptr,
            std::shared_ptr<const Dictionary> userInfo = nullptr);
  void post(const Notification& notification);

 private:
  struct Observation;
  using List = std::vector<std::shared_ptr<Observation>>;

  std::mutex mutex_;
  std::shared_ptr<const List> observers_;
  ObserverId nextId_ = 1;
};

}  // namespace zelmora::platform
