#include "zelmora/sources/core_location_source.h"

#include <mutex>
#include <stdexcept>

#include "zelmora/platform/application.h"
#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/log.h"
#include "zelmora/platform/notification_center.h"

using zelmora::platform::Error;
using zelmora::platform::Object;
using zelmora::platform::Text;
using zelmora::positioning::Fix;
using zelmora::positioning::LocationManager;
using zelmora::positioning::Sky;

const Text kZMSkyUpdate = "kZMSkyUpdate";

namespace {
// The class's lock and the shared instance. Neither is ever destroyed: the shared source lives
// until the process ends, also through the destructors of other statics.
std::mutex& classLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::shared_ptr<ZMCoreLocationSource>& sharedSource() {
  static auto* source = new std::shared_ptr<ZMCoreLocationSource>;
  return *source;
}
}  // namespace

ZMCoreLocationSource::~ZMCoreLocationSource() = default;

std::shared_ptr<ZMCoreLocationSource> ZMCoreLocationSource::coreLocationSource() {
  {
    std::lock_guard lock(classLock());  // released on the way out, an exception included
    if (!sharedSource()) sharedSource() = create();
  }
  return sharedSource();  // never changes once set
}

std::shared_ptr<ZMCoreLocationSource> ZMCoreLocationSource::create() {
  return create(LocationManager::create());
}

std::shared_ptr<ZMCoreLocationSource> ZMCoreLocationSource::create(
    std::shared_ptr<LocationManager> manager) {
  if (!manager) throw std::invalid_argument("ZMCoreLocationSource::create: null manager");
  std::shared_ptr<ZMCoreLocationSource> source(new ZMCoreLocationSource);
  source->manager_.store(manager);
  // Held weakly by the manager: a source that goes away is never called.
  manager->setDelegate(source);
  return source;
}

std::shared_ptr<ZMCoordinate> ZMCoreLocationSource::CLLocationToZMCoordinate(
    const std::shared_ptr<const Fix>& location) {
  if (!location) return ZMCoordinate::coordinateWithLongitude(0.0, 0.0, 0.0, 0.0);
  const double accuracy = location->horizontalAccuracy();
  const double altitude = location->altitude();
  const auto& where = location->coordinate();
  return ZMCoordinate::coordinateWithLongitude(where.longitude, where.latitude, altitude, accuracy);
}

std::shared_ptr<const Fix> ZMCoreLocationSource::ZMLocationToCLLocation(
    const std::shared_ptr<const Object>&) {
  return nullptr;
}

Text ZMCoreLocationSource::sourceName() const {
  return "CoreLocation";
}
Text ZMCoreLocationSource::sourceType() const {
  return "WiGPS";
}
double ZMCoreLocationSource::sourceAccuracy() const {
  return 100.0;
}

bool ZMCoreLocationSource::knowsCurrentCoordinates() const {
  auto manager = manager_.load();
  return manager && manager->location() != nullptr;
}

std::shared_ptr<ZMCoordinate> ZMCoreLocationSource::currentCoordinates() const {
  return current();
}

bool ZMCoreLocationSource::providesCoordinateUpdates() const {
  return true;
}

void ZMCoreLocationSource::startCoordinateUpdates() {
  if (auto manager = manager_.load()) manager->startUpdatingLocation();
}

void ZMCoreLocationSource::stopCoordinateUpdates() {
  if (auto manager = manager_.load()) manager->stopUpdatingLocation();
}

void ZMCoreLocationSource::updateCurrentLocation(std::shared_ptr<ZMCoordinate> coordinate) {
  // What is posted is what was stored, without reading current back: a setter on another
  // thread may as well have come just after the post's read.
  const std::shared_ptr<Object> posted = coordinate;
  setCurrent(std::move(coordinate));
  // Of the type post() takes, so that passing it makes no converted copy of the reference.
  const std::shared_ptr<const zelmora::platform::Dictionary> userInfo =
      zelmora::platform::Dictionary::dictionaryWithObject(sharedAs<Object>(), kZMLocationSource);
  zelmora::platform::NotificationCenter::defaultCenter().post(kZMLocationUpdate, posted, userInfo);
}

void ZMCoreLocationSource::didUpdateToLocation(const std::shared_ptr<LocationManager>&,
                                               const std::shared_ptr<const Fix>& newLocation,
                                               const std::shared_ptr<const Fix>&) {
  // Cleared only when a failure was stored: a stream of fixes does not take the lock for
  // every one. A failure stored at the same moment on another thread is then either kept or
  // cleared, as the two reports would leave it in one order or the other.
  if (failureStored_.load(std::memory_order_acquire)) {
    failureStored_.store(false, std::memory_order_relaxed);
    lastError_.store(nullptr);
  }
  lastFix_.store(newLocation);
  updateCurrentLocation(CLLocationToZMCoordinate(newLocation));
}

void ZMCoreLocationSource::didUpdateSky(const std::shared_ptr<LocationManager>&,
                                        const std::shared_ptr<const Sky>& sky) {
  if (!sky) return;
  // A notification carries a mutable object; a Sky has nothing to change, so none is.
  const std::shared_ptr<Object> posted = std::const_pointer_cast<Sky>(sky);
  const std::shared_ptr<const zelmora::platform::Dictionary> userInfo =
      zelmora::platform::Dictionary::dictionaryWithObject(sharedAs<Object>(), kZMLocationSource);
  zelmora::platform::NotificationCenter::defaultCenter().post(kZMSkyUpdate, posted, userInfo);
}

void ZMCoreLocationSource::didFailWithError(const std::shared_ptr<LocationManager>& manager,
                                            const std::shared_ptr<const Error>& error) {
  lastError_.store(error);
  failureStored_.store(true, std::memory_order_release);
  const long code = error ? error->code() : 0;
  if (code == zelmora::positioning::kLocationUnknown ||
      code == zelmora::positioning::kLocationDenied) {
    lastFix_.store(nullptr);
    updateCurrentLocation(ZMCoordinate::nowhere());
    return;
  }
  zelmora::platform::log("locationManager:%@ didFailWithError:%@", manager, error);
  zelmora::platform::presentError(error);
}
