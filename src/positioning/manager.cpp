#include "zelmora/positioning/location_manager.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "zelmora/platform/atomic_shared.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

const char* const kLocationErrorDomain = "zelmora.location";

LocationManagerDelegate::~LocationManagerDelegate() = default;
LocationBackend::~LocationBackend() = default;
void LocationManagerDelegate::didUpdateSky(const std::shared_ptr<LocationManager>&,
                                           const std::shared_ptr<const Sky>&) {}
void LocationBackendListener::backendDidUpdateSky(std::shared_ptr<const Sky>) {}

// ---------------------------------------------------------------------------------------------
// The manager

struct __attribute__((visibility("hidden"))) LocationManager::Core final : LocationBackendListener {
  Core(std::unique_ptr<LocationBackend> b, RunLoop& l)
      : loop(l), backend(std::move(b)), name(backend->name()) {}

  RunLoop& loop;
  std::unique_ptr<LocationBackend> backend;  // touched on the loop's thread only
  const std::string name;
  std::weak_ptr<LocationManager> owner;
  // The delegate and the latest fix share one lock, so that a fix is stored and its delegate
  // found in one step. Nothing is destroyed under it: what is replaced is released after.
  mutable SpinLock mutex;
  std::weak_ptr<LocationManagerDelegate> delegate;
  std::shared_ptr<const Fix> location;
  // Set by start, cleared by stop at once on the calling thread, so that no report that
  // was already on its way is delivered after a stop.
  std::atomic<bool> updating{false};

  std::shared_ptr<LocationManagerDelegate> currentDelegate() const {
    std::lock_guard lock(mutex);
    return delegate.lock();
  }

  std::shared_ptr<const Fix> currentLocation() const {
    std::lock_guard lock(mutex);
    return location;
  }

  void backendDidUpdate(std::shared_ptr<const Fix> fix) override {
    if (!updating || !fix) return;
    std::shared_ptr<const Fix> old = fix;
    std::shared_ptr<LocationManagerDelegate> target;
    {
      std::lock_guard lock(mutex);
      location.swap(old);
      target = delegate.lock();
    }
    auto manager = owner.lock();
    if (manager && target) target->didUpdateToLocation(manager, fix, old);
  }

  void backendDidUpdateSky(std::shared_ptr<const Sky> sky) override {
    if (!updating || !sky) return;
    auto manager = owner.lock();
    auto target = currentDelegate();
    if (manager && target) target->didUpdateSky(manager, sky);
  }

  void backendDidFail(std::shared_ptr<const Error> error) override {
    if (!updating || !error) return;
    if (error->code() == kLocationUnknown && error->domain() == kLocationErrorDomain) {
      std::shared_ptr<const Fix> lost;  // released here, outside the lock
      std::lock_guard lock(mutex);
      location.swap(lost);
    }
    auto manager = owner.lock();
    auto target = currentDelegate();
    if (manager && target) target->didFailWithError(manager, error);
  }
};

LocationManager::LocationManager(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::shared_ptr<LocationManager> LocationManager::create() {
  const char* setting = std::getenv("ZELMORA_LOCATION");
  return create(makeLocationBackend(setting ? setting : ""));
}

std::shared_ptr<LocationManager> LocationManager::create(std::unique_ptr<LocationBackend> backend,
                                                         RunLoop& loop) {
  if (!backend) throw std::invalid_argument("LocationManager::create: null backend");
  auto core = std::make_shared<Core>(std::move(backend), loop);
  std::shared_ptr<LocationManager> manager(new LocationManager(core));
  core->owner = manager;
  return manager;
}

LocationManager::~LocationManager() {
  core_->updating = false;
  auto stop = [core = core_] { core->backend->stop(); };
  if (core_->loop.isCurrentThread()) {
    stop();
  } else {
    core_->loop.post(std::move(stop));  // the backend is the loop's; it ends there
  }
}

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
  std::weak_ptr<LocationManagerDelegate> replaced = std::move(delegate);  // released after
  std::lock_guard lock(core_->mutex);
  core_->delegate.swap(replaced);
}

std::shared_ptr<LocationManagerDelegate> LocationManager::delegate() const {
  return core_->currentDelegate();
}

std::shared_ptr<const Fix> LocationManager::location() const {
  return core_->currentLocation();
}

void LocationManager::startUpdatingLocation() {
  core_->updating = true;
  auto start = [core = core_] {
    if (core->updating) core->backend->start(core->loop, *core);
  };
  if (core_->loop.isCurrentThread()) {
    start();
  } else {
    core_->loop.post(std::move(start));
  }
}

void LocationManager::stopUpdatingLocation() {
  core_->updating = false;
  auto stop = [core = core_] { core->backend->stop(); };
  if (core_->loop.isCurrentThread()) {
    stop();
  } else {
    core_->loop.post(std::move(stop));
  }
}

std::string LocationManager::description() const {
  return fmt::format("{} {}", Object::description(), core_->name);
}

}  // namespace zelmora::positioning
