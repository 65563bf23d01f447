#include "zelmora/platform/notification_center.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

namespace zelmora::platform {

Notification::Notification(Text name, std::shared_ptr<Object> object,
                           std::shared_ptr<const Dictionary> userInfo)
    : name_(std::move(name)), object_(std::move(object)), userInfo_(std::move(userInfo)) {}

std::string Notification::description() const {
  return fmt::format("<Notification: {}> {{name = {}; object = {}; userInfo = {}}}",
                     static_cast<const void*>(this), name_.isNull() ? "(null)" : name_.str(),
                     describe(object_.get()), describe(userInfo_.get()));
}

struct NotificationCenter::Observation {
  Observation(ObserverId i, Text n, const Object* s, Handler h)
      : id(i), name(std::move(n)), sender(s), handler(std::move(h)) {}
  const ObserverId id;
  const Text name;
  const Object* const sender;
  const Handler handler;
  std::atomic<bool> active{true};
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may still post while static objects are torn down.
  static auto* center = new NotificationCenter;
  return *center;
}

NotificationCenter::NotificationCenter() : observers_(std::make_shared<const List>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverId NotificationCenter::addObserver(const Text& name,
                                                               const Object* sender,
                                                               Handler handler) {
  std::lock_guard lock(mutex_);
  const ObserverId id = nextId_++;
  // Copy on write: posts running now keep iterating the list they took.
  auto list = std::make_shared<List>(*observers_);
  list->push_back(std::make_shared<Observation>(id, name, sender, std::move(handler)));
  observers_ = std::move(list);
  return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(observers_->begin(), observers_->end(),
                         [id](const auto& o) { return o->id == id; });
  if (it == observers_->end()) return;
  (*it)->active.store(false, std::memory_order_release);
  auto list = std::make_shared<List>(*observers_);
  list->erase(list->begin() + (it - observers_->begin()));
  observers_ = std::move(list);
}

void NotificationCenter::post(const Text& name, std::shared_ptr<Object> object,
                              std::shared_ptr<const Dictionary> userInfo) {
  post(Notification(name, std::move(object), std::move(userInfo)));
}

void NotificationCenter::post(const Notification& notification) {
  std::shared_ptr<const List> snapshot;
  {
    std::lock_guard lock(mutex_);
    snapshot = observers_;
  }
  const Object* object = notification.object().get();
  for (const auto& o : *snapshot) {
    if (!o->active.load(std::memory_order_acquire)) continue;
    if (!o->name.isNull() && !(o->name == notification.name())) continue;
    if (o->sender && o->sender != object) continue;
    o->handler(notification);
  }
}

}  // namespace zelmora::platform
