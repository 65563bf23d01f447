/// \file
/// ZMCoreLocationSource: the source backed by the platform location service. It owns one
/// location manager and is its delegate, turns every fix into a coordinate, keeps the latest as
/// `current` and posts kZMLocationUpdate for it. When the service has no position (code 0) or
/// refuses (code 1) the source takes a new `nowhere` coordinate instead; any other failure is
/// logged and handed to the application object.
#pragma once

#include <atomic>
#include <memory>

#include "zelmora/platform/atomic_shared.h"
#include "zelmora/platform/error.h"
#include "zelmora/positioning/fix.h"
#include "zelmora/positioning/location_manager.h"
#include "zelmora/positioning/sky.h"
#include "zelmora/sources/location_source.h"

/// The sky notification's name, the text "kZMSkyUpdate": posted by a ZMCoreLocationSource once
/// for every cycle whose whole sky its service heard (the satellites in view, see
/// zelmora::positioning::Sky), after that cycle's kZMLocationUpdate when it has a fix. Its
/// object is the zelmora::positioning::Sky (never null, never to be changed), its user info maps
/// kZMLocationSource to the posting source. A service that lists no satellites posts none.
extern ZELMORA_EXPORT const zelmora::platform::Text kZMSkyUpdate;

/// The source backed by the platform location service (zelmora::positioning::LocationManager),
/// which posts kZMLocationUpdate for every fix and for every loss of the position.
class ZELMORA_EXPORT ZMCoreLocationSource : public ZMLocationSource,
                                            public zelmora::positioning::LocationManagerDelegate {
 public:
  ~ZMCoreLocationSource() override;

  /// The process's shared source, made on the first call under the class's lock and kept
  /// until the process ends.
  static std::shared_ptr<ZMCoreLocationSource> coreLocationSource();
  /// A new, independent source with a manager of its own on the machine's location backend;
  /// updates are not started.
  static std::shared_ptr<ZMCoreLocationSource> create();
  /// The same on a manager the caller made (a test's scripted backend, say); it must be new to
  /// this source, which becomes its delegate. Null is refused with std::invalid_argument.
  static std::shared_ptr<ZMCoreLocationSource> create(
      std::shared_ptr<zelmora::positioning::LocationManager> manager);

  /// A new coordinate from a fix: its longitude, latitude, altitude and horizontal accuracy
  /// (as precision), unchanged. A null fix reads as zeros.
  static std::shared_ptr<ZMCoordinate> CLLocationToZMCoordinate(
      const std::shared_ptr<const zelmora::positioning::Fix>& location);
  /// Null, whatever the argument.
  static std::shared_ptr<const zelmora::positioning::Fix> ZMLocationToCLLocation(
      const std::shared_ptr<const zelmora::platform::Object>& object);

  /// "CoreLocation".
  zelmora::platform::Text sourceName() const override;
  /// "WiGPS".
  zelmora::platform::Text sourceType() const override;
  /// 100.0, a fixed figure of merit; each fix carries its own accuracy as the coordinate's
  /// precision.
  virtual double sourceAccuracy() const;
  /// Whether the manager holds a fix; `current` is not consulted.
  bool knowsCurrentCoordinates() const override;
  /// current(): the latest coordinate posted, null before the first.
  std::shared_ptr<ZMCoordinate> currentCoordinates() const override;
  /// true.
  bool providesCoordinateUpdates() const override;
  /// Asks the manager to start; passed to the manager every time, started or not. Without a
  /// manager (setManager(nullptr)) it does nothing.
  void startCoordinateUpdates() override;
  /// Asks the manager to stop, in the same way.
  void stopCoordinateUpdates() override;

  /// Stores the coordinate (null too) as current and posts kZMLocationUpdate with what current
  /// holds then, and the user info {kZMLocationSource: this source}. Safe from any thread.
  void updateCurrentLocation(std::shared_ptr<ZMCoordinate> coordinate);

  /// The manager's callback for a new fix: updateCurrentLocation() with
  /// CLLocationToZMCoordinate(newLocation). oldLocation is not read.
  void didUpdateToLocation(
      const std::shared_ptr<zelmora::positioning::LocationManager>& manager,
      const std::shared_ptr<const zelmora::positioning::Fix>& newLocation,
      const std::shared_ptr<const zelmora::positioning::Fix>& oldLocation) override;
  /// The manager's callback for a failure. Code kLocationUnknown (0) and kLocationDenied (1)
  /// (and a null error, read as code 0) become updateCurrentLocation() with a new `nowhere`
  /// coordinate; any other error is logged as "locationManager:%@ didFailWithError:%@" and
  /// handed to the application object (zelmora::platform::presentError), and nothing is
  /// posted.
  void didFailWithError(const std::shared_ptr<zelmora::positioning::LocationManager>& manager,
                        const std::shared_ptr<const zelmora::platform::Error>& error) override;

  /// The manager's callback for a new sky: posts kZMSkyUpdate with it; nothing for a null sky.
  /// current() and the update notification are not touched.
  void didUpdateSky(const std::shared_ptr<zelmora::positioning::LocationManager>& manager,
                    const std::shared_ptr<const zelmora::positioning::Sky>& sky) override;

  /// \name Atomic properties
  /// Safe to read and set from any thread at once. The setters keep what they are given and
  /// do nothing else: setCurrent() posts nothing, and setManager() neither makes this source
  /// the new manager's delegate nor stops the old one.
  ///@{

  /// The latest coordinate stored by updateCurrentLocation() or setCurrent(); null at first.
  std::shared_ptr<ZMCoordinate> current() const { return current_.load(); }
  /// Keeps coordinate (null too) as current.
  void setCurrent(std::shared_ptr<ZMCoordinate> coordinate) {
    current_.store(std::move(coordinate));
  }
  /// The location manager that start and stop are passed to; null after setManager(nullptr).
  std::shared_ptr<zelmora::positioning::LocationManager> manager() const { return manager_.load(); }
  /// Keeps manager (null too).
  void setManager(std::shared_ptr<zelmora::positioning::LocationManager> manager) {
    manager_.store(std::move(manager));
  }
  ///@}

  /// The error of the manager's latest report when that report was a failure, whatever its
  /// code (kLocationUnknown and kLocationDenied, which become a `nowhere` update, included);
  /// null before any report and again once a fix follows. It tells a program why the reports
  /// ended: the console program answers a failed service with its exit status. Safe from any
  /// thread.
  std::shared_ptr<const zelmora::platform::Error> lastError() const { return lastError_.load(); }

  /// The whole fix behind the latest update: speed, course, mode, quality, dilutions,
  /// satellites used and the backend that delivered it (zelmora::positioning::Fix). Stored
  /// before kZMLocationUpdate is posted for it, so an observer of that notification reads the
  /// fix of the coordinate it was given (unless another update came in between); null before
  /// the first fix and after a loss of the position (a `nowhere` update). Safe from any
  /// thread.
  std::shared_ptr<const zelmora::positioning::Fix> lastFix() const { return lastFix_.load(); }

 protected:
  ZMCoreLocationSource() = default;

 private:
  zelmora::platform::AtomicShared<zelmora::positioning::LocationManager> manager_;
  zelmora::platform::AtomicShared<ZMCoordinate> current_;
  zelmora::platform::AtomicShared<const zelmora::platform::Error> lastError_;
  zelmora::platform::AtomicShared<const zelmora::positioning::Fix> lastFix_;
  // Whether lastError_ may hold a failure, so that a fix clears it only then.
  std::atomic<bool> failureStored_{false};
};
