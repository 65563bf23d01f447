// Records every location notification as it is delivered, with what the observer reads from
// the location at that moment.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zelmora/locations/location.h"
#include "zelmora/platform/notification_center.h"

namespace zelmora::test {

struct Seen {
  std::string name;
  const platform::Object* object = nullptr;
  std::weak_ptr<platform::Object> owner;     // to tell whether it is the caller's shared reference
  const ZMCoordinate* coordinate = nullptr;  // the location's coordinate during the post
  std::string locationName;                  // and its name ("(null)" when absent)
};

// Whether p is the very shared reference held in `owner` (same object, same owner).
inline bool sameReference(const std::weak_ptr<platform::Object>& owner,
                          const std::shared_ptr<platform::Object>& p) {
  return !owner.owner_before(p) && !p.owner_before(owner) && owner.lock().get() == p.get();
}

class LocationRecorder {
 public:
  LocationRecorder() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {ZMLocationEstablishedNotification, ZMLocationMovedNotification,
                             ZMLocationForgottenNotification})
      ids_.push_back(center.addObserver(name, nullptr,
                                        [this](const platform::Notification& n) { record(n); }));
  }
  ~LocationRecorder() {
    for (auto id : ids_) platform::NotificationCenter::defaultCenter().removeObserver(id);
  }
  LocationRecorder(const LocationRecorder&) = delete;
  LocationRecorder& operator=(const LocationRecorder&) = delete;

  std::vector<Seen> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  void record(const platform::Notification& n) {
    Seen s;
    s.name = n.name().str();
    s.object = n.object().get();
    s.owner = n.object();
    if (auto* location = dynamic_cast<ZMLocation*>(n.object().get())) {
      s.coordinate = location->coordinate().get();
      const auto name = location->locationName();
      s.locationName = name.isNull() ? "(null)" : name.str();
    }
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(s));
  }

  std::vector<platform::NotificationCenter::ObserverId> ids_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace zelmora::test
