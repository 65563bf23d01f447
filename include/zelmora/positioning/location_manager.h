/// \file
/// LocationManager: finds the current position through one backend (a real service, a live
/// receiver, an NMEA replay, a fixed position or one a program brings) and reports every fix
/// and failure to its delegate. Reports always reach the delegate on the thread that runs the
/// manager's run loop (the main run loop unless told otherwise), whatever thread started it.
///
/// Which backend a manager uses is the machine's setting, the environment variable
/// ZELMORA_LOCATION:
/// ~~~
/// gpsd[://HOST[:PORT]][?timeout=SECONDS]
///     positions from a gpsd daemon (default 127.0.0.1, port 2947); no report from it for
///     SECONDS (default 5) is "location unknown"
/// geoclue[:DESKTOP_ID][?accuracy=LEVEL]
///     GeoClue2 on the system bus, for the desktop id DESKTOP_ID (default: see
///     setLocationDesktopId) at LEVEL, one of country, city, neighborhood, street, exact
///     (default exact)
/// nmea:PATH[?speed=FACTOR]
///     replays an NMEA 0183 log, a regular file, at FACTOR times the pace of its own time
///     stamps (default 1; at least 1e-6)
/// nmea:DEVICE[?baud=N]
///     reads a live receiver, a character device or a FIFO (or a /dev path not there yet), as
///     its data arrives; a terminal is set to raw mode at N baud (default 4800; 1200 to
///     921600). A receiver that goes away is reported once as kLocationServiceFailed and
///     opened again every second until it is back
/// fixed:LAT,LON[,ALT[,ACC]]
///     one fix at that place, ALT metres above mean sea level and ACC metres of horizontal
///     accuracy (defaults 0 and 0)
/// auto[?SCHEME=SETTING...], unset or empty
///     the services are asked at once, within 500 ms, without blocking: a gpsd with a
///     receiver, else GeoClue2 when it is on the bus or can be started, else a gpsd without a
///     receiver; with none, kLocationUnknown, and the log says what was tried
/// ~~~
/// A backend that has told all it has lets the run loop go: a replay at the end of its log, a
/// fixed position after its one fix, a failure once it is reported. A live service holds the
/// loop until it is stopped.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "zelmora/platform/error.h"
#include "zelmora/platform/object.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/fix.h"
#include "zelmora/positioning/sky.h"

namespace zelmora::positioning {

/// The domain of the location manager's errors: "zelmora.location".
ZELMORA_EXPORT extern const char* const kLocationErrorDomain;

/// The codes of kLocationErrorDomain. Each failure is reported once for each stretch it lasts.
enum LocationErrorCode : long {
  kLocationUnknown = 0,           ///< No position at this moment (no service, no fix, fix lost).
  kLocationDenied = 1,            ///< The service refuses to tell this program.
  kLocationServiceFailed = 2,     ///< The service failed or went away.
  kLocationBadSetting = 3,        ///< ZELMORA_LOCATION cannot be understood.
  kLocationReplayUnreadable = 4,  ///< The NMEA log to replay cannot be opened or read.
};

class LocationManager;

/// Receives a manager's reports, on the run loop's thread.
class ZELMORA_EXPORT LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate();
  /// A new fix. oldLocation is the fix reported before this one, null for the first.
  virtual void didUpdateToLocation(const std::shared_ptr<LocationManager>& manager,
                                   const std::shared_ptr<const Fix>& newLocation,
                                   const std::shared_ptr<const Fix>& oldLocation) = 0;
  /// A failure, usually of kLocationErrorDomain; kLocationUnknown also clears location().
  virtual void didFailWithError(const std::shared_ptr<LocationManager>& manager,
                                const std::shared_ptr<const platform::Error>& error) = 0;
  /// The satellites of a new cycle, once per cycle whose whole sky the backend heard; never
  /// null. Comes after that cycle's fix, when it has one. The default does nothing.
  virtual void didUpdateSky(const std::shared_ptr<LocationManager>& manager,
                            const std::shared_ptr<const Sky>& sky);
};

/// What a backend reports to. Call it only on the run loop's thread, between start() and
/// stop().
class ZELMORA_EXPORT LocationBackendListener {
 public:
  /// A new fix; null is ignored.
  virtual void backendDidUpdate(std::shared_ptr<const Fix> location) = 0;
  /// A failure; null is ignored. Report each failure once for each stretch it lasts.
  virtual void backendDidFail(std::shared_ptr<const platform::Error> error) = 0;
  /// The whole sky of a new cycle; null is ignored. A backend that hears no satellites never
  /// calls it. The default does nothing.
  virtual void backendDidUpdateSky(std::shared_ptr<const Sky> sky);

 protected:
  ~LocationBackendListener() = default;
};

/// One way of finding the position; a program may bring its own and hand it to
/// LocationManager::create. The manager calls start() and stop() on the run loop's thread
/// only, so a backend that waits on descriptors and timers of the loop needs no lock. A
/// backend holds a RunLoop::Activity while it may still report, releases it when it has
/// nothing left to report (a replay that reached its end), and after stop() calls the
/// listener no more. start() while started does nothing; start() after stop() or after the
/// end begins again; stop() without start() and destroying an active backend are harmless.
class ZELMORA_EXPORT LocationBackend {
 public:
  virtual ~LocationBackend();
  /// Begins to report to listener, on loop's thread; see the class's description.
  virtual void start(platform::RunLoop& loop, LocationBackendListener& listener) = 0;
  /// Reports no more and lets the loop go.
  virtual void stop() = 0;
  /// The setting that names this backend, e.g. "fixed:48.5,-2.25".
  virtual std::string name() const = 0;
};

/// The backend that a ZELMORA_LOCATION setting names (see the file's description); for a
/// setting that cannot be understood, one that reports kLocationBadSetting when started.
ZELMORA_EXPORT std::unique_ptr<LocationBackend> makeLocationBackend(std::string_view setting);

/// Sets the desktop id by which a location service that asks for one (GeoClue2) knows this
/// program: the name of its .desktop file without ".desktop" ("org.example.Maps"). The
/// service's configuration and its agent decide by this id whether the program may have its
/// position. By default the program's own name; an empty id restores that. A desktop id in
/// the setting itself (geoclue:ID) comes before this one. Safe from any thread; a backend
/// reads it each time it starts.
ZELMORA_EXPORT void setLocationDesktopId(std::string desktopId);
/// The desktop id that setLocationDesktopId() set, or the program's own name.
ZELMORA_EXPORT std::string locationDesktopId();

/// The manager of one backend; see the file's description.
class ZELMORA_EXPORT LocationManager final : public platform::Object {
 public:
  /// A new manager, not yet updating, on the backend that ZELMORA_LOCATION names, reporting on
  /// the main run loop.
  static std::shared_ptr<LocationManager> create();
  /// A new manager on the given backend and run loop (the loop must outlive the manager).
  /// Throws std::invalid_argument for a null backend.
  static std::shared_ptr<LocationManager> create(
      std::unique_ptr<LocationBackend> backend,
      platform::RunLoop& loop = platform::RunLoop::main());
  /// Stops the backend, on the loop's thread.
  ~LocationManager() override;

  /// The delegate, held weakly: once it goes away it is called no more. Null ends delivery.
  /// Safe from any thread.
  void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate);
  /// The delegate, or null. Safe from any thread.
  std::shared_ptr<LocationManagerDelegate> delegate() const;

  /// The latest fix; null before the first and after kLocationUnknown. Safe from any thread.
  std::shared_ptr<const Fix> location() const;

  /// Starts the backend, on the run loop's thread. Safe from any thread.
  void startUpdatingLocation();
  /// Stops the backend; no report arrives after this returns. Safe from any thread.
  void stopUpdatingLocation();

  /// "<LocationManager: 0x…> nmea:data/sample-walk.nmea"
  std::string description() const override;

 private:
  struct Core;
  explicit LocationManager(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace zelmora::positioning
