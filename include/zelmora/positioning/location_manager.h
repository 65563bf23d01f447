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
///     stamps (default 1; at least 1e-6); speed=max hands each fix on as soon as it is read,
///     with no pace at all (a conversion of the log)
/// nmea:DEVICE[?baud=N]
///     reads a live receiver, a character device or a FIFO (or a /dev path not there yet), as
///     its data arrives; a terminal is set to raw mode at N baud (default 4800; 1200 to
///     921600). A receiver that goes away is reported once as kLocationServiceFailed and
///     opened again every second until it is back
/// nmea+tcp://HOST:PORT[?timeout=SECONDS]
///     NMEA 0183 from a TCP server, read as a live receiver's; connected again by itself,
///     after 100 ms doubling up to 2 s, when it closes or fails (kLocationServiceFailed once
///     for each outage); no position for SECONDS (default 5) is "location unknown"
/// nmea+udp://[ADDRESS]:PORT[?timeout=SECONDS]
///     NMEA 0183 datagrams received on PORT of ADDRESS (a numeric address, IPv6 in brackets;
///     every address of the machine, IPv4 and IPv6, when left out), several sentences to a
///     datagram, the last complete at its end; the timeout as for TCP. Neither is ever chosen
///     by the automatic choice
/// fixed:LAT,LON[,ALT[,ACC]]
///     one fix at that place, ALT metres above mean sea level and ACC metres of horizontal
///     accuracy (defaults 0 and 0)
/// auto[?SCHEME=SETTING...], unset or empty
///     the services are asked at once, within 500 ms, without blocking: a gpsd with a
///     receiver, else GeoClue2 when it is on the bus or can be started, else a gpsd without a
///     receiver; with none, kLocationUnknown, and the log says what was tried. Those found
///     are then used as a list, in that order (see below)
/// SETTING,SETTING[,...]
///     a list, best first ("gpsd,geoclue,fixed:48.85,2.35"): the text is split at each comma
///     that a scheme name follows (gpsd, geoclue, nmea, fixed, auto, then ':', '?', ',' or
///     the end), so the commas of fixed:LAT,LON stay its own; a path that holds such a comma
///     (",gpsd") cannot be named at all. Fixes come from the first backend that has them. One
///     is passed over while its latest report is a failure, or when it has said nothing in
///     the 10 s after its start (after a fix, silence is its own to tell, as gpsd's timeout
///     does); the next is then started (each at most once) and its latest fix, if any, given
///     at once. The better ones keep running and retrying by themselves, and the
///     first fix of one of them takes over again. A failure reaches the program only once
///     every backend is passed over (the latest one's, once for each code until a fix); what a
///     backend opened only from the one in charge, and retries only while none has a fix. A
///     part that cannot be understood makes the whole list a bad setting, naming the part
/// ~~~
/// A backend that has told all it has lets the run loop go: a replay at the end of its log, a
/// fixed position after its one fix, a failure once it is reported. A live service holds the
/// loop until it is stopped.
///
/// On top of any backend the manager thins what reaches the delegate (setMinimumInterval,
/// setMinimumDistance), answers requests for one fix (requestLocation) and remembers the
/// last known position (lastKnownLocation), across runs when the program asks
/// (setLastFixFile).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "zelmora/platform/error.h"
#include "zelmora/platform/object.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/fix.h"
#include "zelmora/positioning/fix_request.h"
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
  /// A request for one fix (LocationManager::requestLocation) had no answer within its
  /// timeout. Only requests are answered with it; the delegate never sees it.
  kLocationTimedOut = 5,
};

/// Whether error is the automatic choice's kLocationUnknown for having found no service at
/// all (nothing set, none of the services there), as opposed to a service that has no
/// position at this moment: a program may then end and say so, since none will come.
ZELMORA_EXPORT bool isNoLocationServiceError(const platform::Error& error);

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
  /// The backend has reached its service or device; `description` names it for people, with
  /// its address or path ("gpsd at 127.0.0.1:2947"). Said again after each reconnection and,
  /// for a list of backends, each time another one takes over. Does nothing by default.
  virtual void didOpenService(const std::shared_ptr<LocationManager>& manager,
                              const std::string& description);
  /// The backend has failed (`error`, already reported by didFailWithError or part of a stretch
  /// it reported) and tries again by itself after `delay` (milliseconds, at least 0). Said at
  /// every attempt, so a program that wants one line for each outage keeps count itself. Does
  /// nothing by default.
  virtual void willRetryAfterError(const std::shared_ptr<LocationManager>& manager,
                                   const std::shared_ptr<const platform::Error>& error,
                                   std::chrono::milliseconds delay);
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
  /// The service or device is reached; see LocationManagerDelegate::didOpenService. Ignored
  /// by default.
  virtual void backendDidOpen(const std::string& description) { (void)description; }
  /// A failure is to be tried again after `delay`; see
  /// LocationManagerDelegate::willRetryAfterError. Null is ignored; so is all of it by default.
  virtual void backendWillRetry(std::shared_ptr<const platform::Error> error,
                                std::chrono::milliseconds delay) {
    (void)error, (void)delay;
  }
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
  /// Stops the backend; no report arrives after this returns. Safe from any thread. A
  /// request that is still waiting keeps the backend running until it is answered.
  void stopUpdatingLocation();

  /// \name Thinning the delegate's fixes
  /// Applied by the manager to every backend, on what reaches the delegate only (requests and
  /// lastKnownLocation see every fix). The first fix after startUpdatingLocation(), and the
  /// first after a loss, are delivered at once; a loss (kLocationUnknown) is always
  /// delivered. A fix that passes one threshold but not the other is withheld. Both are zero
  /// (everything is delivered) until set. Safe from any thread; they apply from the next fix.
  ///@{

  /// Withholds a fix taken less than `interval` after the last delivered one, by the fixes'
  /// own timestamps (so that a replay at any speed is thinned as it was recorded); a fix
  /// stamped before the last delivered one (a clock set back) is delivered. Negative reads as
  /// zero.
  void setMinimumInterval(std::chrono::milliseconds interval);
  /// The interval set, zero by default.
  std::chrono::milliseconds minimumInterval() const;
  /// Withholds a fix less than `metres` from the last delivered one, measured along the
  /// geodesic on the WGS 84 ellipsoid (exact to well under a millimetre). Negative or NaN
  /// reads as zero.
  void setMinimumDistance(double metres);
  /// The distance set in metres, zero by default.
  double minimumDistance() const;
  ///@}

  /// The latest fix the backend gave, kept after a loss of the position (unlike location()),
  /// or, before any, the one read from the last-fix file; null when there is neither. Its
  /// age is fixAge(). Safe from any thread.
  std::shared_ptr<const Fix> lastKnownLocation() const;

  /// Keeps the last known position in the file at path (LastFixFile), across runs: the file
  /// is read at once, and its fix becomes lastKnownLocation() when the manager has none yet;
  /// then the first fix from the backend is written at once, later ones at most every 5 s,
  /// and the latest unwritten one when the updates stop or the manager is destroyed. A file
  /// that cannot be read or written is logged once and the manager goes on without it. An
  /// empty path keeps nothing (the default). Safe from any thread.
  void setLastFixFile(std::string path);

  /// Asks for one fix; see FixRequest. The callback is called once, on the run loop's thread:
  /// at once (queued, never from within this call) with lastKnownLocation() when
  /// options.maximumAge allows it, else with the next fix from the backend, or with
  /// kLocationTimedOut when options.timeout passes first, or with the failure after which the
  /// backend gives nothing more (kLocationDenied, kLocationBadSetting,
  /// kLocationReplayUnreadable). Any number may wait at once; one fix answers them all.
  ///
  /// A request starts the backend when it is not running, and the backend is stopped again
  /// once no request waits and startUpdatingLocation() has not been asked for; the delegate
  /// hears nothing of a backend that runs for requests only. A request with a timeout holds
  /// the run loop until it is answered; one without does not, so a loop whose backend has
  /// ended returns with it still waiting. Safe from any thread; the handle must not outlive
  /// the run loop.
  [[nodiscard]] FixRequest requestLocation(FixRequestOptions options, FixRequestCallback callback);

  /// "<LocationManager: 0x…> nmea:data/sample-walk.nmea"
  std::string description() const override;

 private:
  struct Core;
  explicit LocationManager(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace zelmora::positioning
