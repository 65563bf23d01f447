// ZMCoreLocationSource: the source backed by the platform location service. It owns one
// location manager and is its delegate, turns every fix into a coordinate, keeps the latest as
// `current` and posts kZMLocationUpdate for it. When the service has no position (code 0) or
// refuses (code 1) the source takes a new `nowhere` coordinate instead; any other failure is
// logged and handed to the application object.
#pragma once

#include <memory>

#include "zelmora/platform/atomic_shared.h"
#include "zelmora/platform/error.h"
#include "zelmora/platform/location.h"
#include "zelmora/platform/location_manager.h"
#include "zelmora/sources/location_source.h"

class ZELMORA_EXPORT ZMCoreLocationSource : public ZMLocationSource,
                                            public zelmora::platform::LocationManagerDelegate {
 public:
  ~ZMCoreLocationSource() override;

  // The process's shared source, made on the first call under the class's lock and kept
  // until the process ends.
  static std::shared_ptr<ZMCoreLocationSource> coreLocationSource();
  // A new, independent source with a manager of its own on the machine's location backend;
  // updates are not started.
  static std::shared_ptr<ZMCoreLocationSource> create();
  // The same on a manager the caller made (a test's scripted backend, say); it must be new to
  // this source, which becomes its delegate. Null is refused with std::invalid_argument.
  static std::shared_ptr<ZMCoreLocationSource> create(
      std::shared_ptr<zelmora::platform::LocationManager> manager);

  // A new coordinate from a fix: its longitude, latitude, altitude and horizontal accuracy
  // (as precision), unchanged. A null fix reads as zeros.
  static std::shared_ptr<ZMCoordinate> CLLocationToZMCoordinate(
      const std::shared_ptr<const zelmora::platform::Location>& location);
  // Null, whatever the argument.
  static std::shared_ptr<const zelmora::platform::Location> ZMLocationToCLLocation(
      const std::shared_ptr<const zelmora::platform::Object>& object);

  zelmora::platform::Text sourceName() const override;  // "CoreLocation"
  zelmora::platform::Text sourceType() const override;  // "WiGPS"
  virtual double sourceAccuracy() const;                // 100.0
  // Whether the manager holds a fix; `current` is not consulted.
  bool knowsCurrentCoordinates() const override;
  std::shared_ptr<ZMCoordinate> currentCoordinates() const override;  // current()
  bool providesCoordinateUpdates() const override;                    // true
  // Passed to the manager every time, started or not.
  void startCoordinateUpdates() override;
  void stopCoordinateUpdates() override;

  // Stores the coordinate (null too) as current and posts kZMLocationUpdate with what current
  // holds then, and the user info {kZMLocationSource: this source}. Safe from any thread.
  void updateCurrentLocation(std::shared_ptr<ZMCoordinate> coordinate);

  // The manager's callbacks.
  void didUpdateToLocation(
      const std::shared_ptr<zelmora::platform::LocationManager>& manager,
      const std::shared_ptr<const zelmora::platform::Location>& newLocation,
      const std::shared_ptr<const zelmora::platform::Location>& oldLocation) override;
  void didFailWithError(const std::shared_ptr<zelmora::platform::LocationManager>& manager,
                        const std::shared_ptr<const zelmora::platform::Error>& error) override;

  // Atomic properties. The setters keep what they are given and do nothing else:
  // setManager() neither makes this source the new manager's delegate nor stops the old one.
  std::shared_ptr<ZMCoordinate> current() const { return current_.load(); }
  void setCurrent(std::shared_ptr<ZMCoordinate> coordinate) {
    current_.store(std::move(coordinate));
  }
  std::shared_ptr<zelmora::platform::LocationManager> manager() const { return manager_.load(); }
  void setManager(std::shared_ptr<zelmora::platform::LocationManager> manager) {
    manager_.store(std::move(manager));
  }

  // The error of the manager's latest report when that report was a failure, whatever its
  // code (0 and 1, which become a `nowhere` update, included); null before any report and
  // again once a fix follows. It tells a program why the reports ended: the console program
  // answers a failed service with its exit status. Safe from any thread.
  std::shared_ptr<const zelmora::platform::Error> lastError() const { return lastError_.load(); }

 protected:
  ZMCoreLocationSource() = default;

 private:
  zelmora::platform::AtomicShared<zelmora::platform::LocationManager> manager_;
  zelmora::platform::AtomicShared<ZMCoordinate> current_;
  zelmora::platform::AtomicShared<const zelmora::platform::Error> lastError_;
};
