// The console entry point, apart from everything else so that linking the library never
// brings in a second main-like symbol that a program did not ask for.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "geodesy_commands.h"
#include "json_line.h"
#include "options.h"
#include "track_output.h"
#include "zelmora/driver/zelmora.h"
#include "zelmora/map/map.h"
#include "zelmora/map/svg.h"
#include "zelmora/platform/format.h"
#include "zelmora/platform/log.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/fix_request.h"
#include "zelmora/positioning/last_fix_file.h"
#include "zelmora/positioning/location_manager.h"
#include "zelmora/regions/geojson.h"
#include "zelmora/regions/monitor.h"
#include "zelmora/sources/core_location_source.h"

namespace {

using zelmora::driver::ConsoleOptions;
using zelmora::platform::log;
using zelmora::platform::Notification;
using zelmora::platform::NotificationCenter;
using zelmora::platform::RunLoop;

constexpr int kExitFailure = 1;    // the location service failed, or the output did
constexpr int kExitMisuse = 2;     // a wrong command line
constexpr int kExitSoftware = 70;  // an internal error, as sysexits.h's EX_SOFTWARE

// "No position" told apart from success and from failure, for scripts.
constexpr int kExitNoPosition = 3;  // --timeout ran out, or the fixes asked for never came
constexpr int kExitNoService = 4;   // the automatic choice found no service at all

// Writes all of `text` to standard output at once, so that a script reading a pipe gets each
// line as soon as it is made. Answers 0, or the errno of the write that failed.
int writeOut(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
    return 0;
  }
  return errno != 0 ? errno : EIO;
}

// --help and --version.
int print(const std::string& text) {
  if (const int error = writeOut(text)) {
    std::fprintf(stderr, "zelmora: cannot write to standard output: %s\n", std::strerror(error));
    return kExitFailure;
  }
  return 0;
}

// Asked before the library opens anything: once it runs, a closed descriptor 1 holds
// /dev/null (so that none of its own descriptors takes the number), and the JSON lines would
// vanish there without an error.
// Asking the stream for its position asks the descriptor (a pipe or a terminal answers
// ESPIPE, a closed descriptor EBADF), and stdio's own words are all the console needs.
bool standardOutputClosed() {
  errno = 0;
  return std::ftell(stdout) == -1 && errno == EBADF;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::string signalName(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(number);
  }
}

// The main loop stops at SIGINT, SIGTERM and SIGHUP. One that the program was started with
// ignored (nohup, or a shell's background job for SIGINT) is not the user's wish to stop, so
// the loop runs on after it, and it is ignored again between runs.
class StopSignals {
 public:
  StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      void (*previous)(int) = std::signal(kStopSignals[i], SIG_IGN);
      if (previous != SIG_IGN && previous != SIG_ERR) std::signal(kStopSignals[i], previous);
      ignored_[i] = previous == SIG_IGN;
    }
  }

  // Runs the main loop until it returns; answers the signal that stopped it, or 0.
  int runMainLoop() const {
    RunLoop& loop = RunLoop::main();
    while (true) {
      loop.run();
      ignoreAgain();
      const int signal = loop.stopSignal();
      if (!ignoredAtStart(signal)) return signal;
    }
  }

  // The loop's own handling of the signals ends with its run: those ignored at the start are
  // ignored again.
  void ignoreAgain() const {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      if (ignored_[i]) std::signal(kStopSignals[i], SIG_IGN);
    }
  }

 private:
  bool ignoredAtStart(int signal) const {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      if (kStopSignals[i] == signal) return ignored_[i];
    }
    return false;
  }

  bool ignored_[std::size(kStopSignals)] = {};
};

// Set on the loop's thread while the observer logs an update: with --quiet, the only lines
// that pass.
thread_local bool loggingUpdate = false;

// --quiet: from here to the end of the run, the log keeps only the updates' lines. A line
// the sink logs itself goes to standard error, so a passed line keeps the log's format.
class QuietLog {
 public:
  explicit QuietLog(bool quiet) : quiet_(quiet) {
    if (quiet_) {
      previous_ = zelmora::platform::setLogSink([](std::string_view message) {
        if (loggingUpdate) zelmora::platform::logMessage(message);
      });
    }
  }
  ~QuietLog() {
    if (quiet_) zelmora::platform::setLogSink(std::move(previous_));
  }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

 private:
  bool quiet_;
  zelmora::platform::LogSink previous_;
};

// The manager's delegate in the console: it passes fixes and failures on to the source, and
// says in the log what the service opened (each new one once) and, once for each stretch
// without a fix, that it is retrying and when.
class ServiceReports final : public zelmora::positioning::LocationManagerDelegate {
 public:
  explicit ServiceReports(std::shared_ptr<ZMCoreLocationSource> source)
      : source_(std::move(source)) {}

  void didUpdateToLocation(
      const std::shared_ptr<zelmora::positioning::LocationManager>& manager,
      const std::shared_ptr<const zelmora::positioning::Fix>& newLocation,
      const std::shared_ptr<const zelmora::positioning::Fix>& oldLocation) override {
    retrySaid_ = false;
    if (tracks_ && newLocation) tracks_->add(*newLocation);
    source_->didUpdateToLocation(manager, newLocation, oldLocation);
  }
  void didFailWithError(const std::shared_ptr<zelmora::positioning::LocationManager>& manager,
                        const std::shared_ptr<const zelmora::platform::Error>& error) override {
    if (tracks_) tracks_->lose();
    source_->didFailWithError(manager, error);
  }
  void didUpdateSky(const std::shared_ptr<zelmora::positioning::LocationManager>& manager,
                    const std::shared_ptr<const zelmora::positioning::Sky>& sky) override {
    source_->didUpdateSky(manager, sky);
  }
  void didOpenService(const std::shared_ptr<zelmora::positioning::LocationManager>&,
                      const std::string& description) override {
    retrySaid_ = false;
    if (description == opened_) return;
    opened_ = description;
    log("using %s", description);
  }
  void willRetryAfterError(const std::shared_ptr<zelmora::positioning::LocationManager>&,
                           const std::shared_ptr<const zelmora::platform::Error>& error,
                           std::chrono::milliseconds delay) override {
    if (retrySaid_) return;
    retrySaid_ = true;
    log("%s; trying again in %g s", error->localizedDescription().str(),
        std::chrono::duration<double>(delay).count());
  }

  // --gpx, --geojson: the fixes as the manager gives them (thinned by --interval and
  // --distance), and a new segment at each failure.
  void keepTrack(zelmora::driver::TrackOutputs* tracks) { tracks_ = tracks; }

 private:
  zelmora::driver::TrackOutputs* tracks_ = nullptr;
  std::shared_ptr<ZMCoreLocationSource> source_;
  std::string opened_;
  bool retrySaid_ = false;
};

// What the update observer shares with the rest of the run. The observer is never removed,
// so it outlives the run: once the run is over it does nothing, and a later run in the same
// process (the entry point may be called again) has an observer of its own.
struct Run {
  std::shared_ptr<ZMCoreLocationSource> source;
  std::shared_ptr<ServiceReports> reports;  // the manager's delegate, held here
  bool json = false;
  std::atomic<bool> over{false};   // the run has ended, or is ending early
  std::atomic<int> writeError{0};  // the errno of the first JSON line that was not written
  long wanted = 0;                 // --once, --count: the fixes that end the run; 0: none
  long fixes = 0;                  // the fixes logged so far
  std::optional<std::chrono::milliseconds> timeout;  // --timeout
  bool timedOut = false;
  bool noService = false;
  // --timeout's watch: a request for the next fix, made again after each one.
  zelmora::positioning::FixRequest watch;
  // --fences: the monitor of the file's regions, which posts on a center of the run's own.
  std::unique_ptr<NotificationCenter> fenceCenter;
  std::unique_ptr<zelmora::regions::Monitor> fences;
  // --svg: the fixes logged, a new segment after each loss; kept only when asked for.
  bool keepTrack = false;
  zelmora::map::TrackLine track;
  // --gpx, --geojson: opened before the run, closed after it however it ends.
  std::shared_ptr<zelmora::driver::TrackOutputs> tracks;
};

// Ends the run from within the loop: the source reports no more and the loop returns.
void endEarly(Run& run) {
  run.over = true;
  run.source->stopCoordinateUpdates();
  RunLoop::main().stop();
}

// --once, --count and "no service found": the source's last report tells a fix (no error)
// from a loss or a failure.
void countFixes(Run& run) {
  if (run.over) return;
  const auto error = run.source->lastError();
  if (!error) {
    if (run.wanted > 0 && ++run.fixes >= run.wanted) endEarly(run);
  } else if (zelmora::positioning::isNoLocationServiceError(*error)) {
    run.noService = true;
    endEarly(run);
  }
}

// --timeout: each fix from the service answers the watch, which is then made again; its
// timeout ends the run. Fixes withheld by --interval or --distance answer it too: the watch
// is on the service, not on the log.
void watchForFixes(const std::shared_ptr<Run>& run) {
  const auto manager = run->source->manager();
  if (!run->timeout || !manager) return;
  run->watch = manager->requestLocation(
      {run->timeout, std::nullopt},
      [weak = std::weak_ptr<Run>(run)](std::shared_ptr<const zelmora::positioning::Fix> fix,
                                       std::shared_ptr<const zelmora::platform::Error> error) {
        auto self = weak.lock();
        if (!self || self->over) return;
        if (fix) {
          watchForFixes(self);
        } else if (error && error->code() == zelmora::positioning::kLocationTimedOut) {
          log("stopped: no fix within %.3f s", static_cast<double>(self->timeout->count()) / 1e3);
          self->timedOut = true;
          endEarly(*self);
        }
      });
}

// A lost fix is not given to the monitor: the position stays where the last fix put it.
void watchFences(Run& run, const zelmora::driver::JsonUpdate& update) {
  if (!run.fences || !update.fix) return;
  run.fences->update(zelmora::regions::Sample{
      {update.latitude, update.longitude}, update.horizontalAccuracy, update.time});
}

// --svg: the logged fix goes on the track; a loss ends its segment, so that the map shows a
// gap rather than a straight line across where the receiver saw nothing.
void recordTrack(Run& run, const Notification& notification) {
  if (!run.keepTrack) return;
  const zelmora::driver::JsonUpdate update = zelmora::driver::jsonUpdateFor(notification);
  auto& segments = run.track.segments;
  if (!update.fix) {
    if (!segments.empty() && !segments.back().empty()) segments.emplace_back();
    return;
  }
  if (segments.empty()) segments.emplace_back();
  if (run.track.name.empty()) run.track.name = update.source;
  segments.back().push_back({update.latitude, update.longitude});
}

// --svg at the end of the run: the map of its track. Answers whether it was written; the
// reason it was not is logged.
bool writeMap(const Run& run, const std::string& path) {
  std::size_t fixes = 0;
  for (const auto& segment : run.track.segments) fixes += segment.size();
  ZMMap map;
  map.setTitle("zelmora: " + std::to_string(fixes) + (fixes == 1 ? " fix" : " fixes"));
  map.setShowTitle(true);
  zelmora::map::MapContent content;
  content.tracks.push_back(run.track);
  try {
    zelmora::map::writeSvgFile(path, map, content);
  } catch (const std::system_error& e) {
    log("%s", e.what());
    return false;
  }
  return true;
}

// The observer's work for one update: the log line, the JSON line, and the end of the run
// when the output fails or the service refuses for good (it will not change its mind, and a
// program that waits for positions it will never get helps no one).
void observe(Run& run, Zelmora& observer, const Notification& notification) {
  if (run.over) return;
  loggingUpdate = true;
  observer.onLocationUpdate(notification);
  loggingUpdate = false;
  recordTrack(run, notification);
  if (run.json) {
    const zelmora::driver::JsonUpdate update = zelmora::driver::jsonUpdateFor(notification);
    if (const int error = writeOut(zelmora::driver::jsonLine(update))) {
      run.writeError = error;
      log("cannot write the updates to standard output: %s", std::strerror(error));
      endEarly(run);
      return;
    }
    watchFences(run, update);
    if (run.over) return;
  }
  if (auto error = run.source->lastError();
      error && error->code() == zelmora::positioning::kLocationDenied) {
    log("stopped: access denied: %@", error);
    endEarly(run);
  }
  countFixes(run);
}

// --interval, --distance and --remember, on the source's manager before it starts.
void configureManager(ZMCoreLocationSource& source, const ConsoleOptions& options) {
  const auto manager = source.manager();
  if (!manager) return;
  manager->setMinimumInterval(options.interval);
  manager->setMinimumDistance(options.distance);
  if (!options.remember) return;
  const std::string path = zelmora::positioning::LastFixFile::defaultPath();
  if (path.empty()) {
    log("last known position: not kept: neither XDG_STATE_HOME nor HOME is an absolute path");
    return;
  }
  manager->setLastFixFile(path);
}

// --satellites' work for one sky: its JSON line, and the end of the run when the output fails.
void observeSky(Run& run, const Notification& notification) {
  if (run.over) return;
  const auto* sky = dynamic_cast<const zelmora::positioning::Sky*>(notification.object().get());
  if (!sky) return;
  if (const int error = writeOut(zelmora::driver::skyJsonLine(*sky))) {
    run.writeError = error;
    log("cannot write the updates to standard output: %s", std::strerror(error));
    endEarly(run);
  }
}

// Steps up to the loop: the greeting, the observer, a source of its own (not the shared one),
// its start, and the observer registered for every source's updates.
std::shared_ptr<Run> startRun(const ConsoleOptions& options) {
  // The location manager reads the setting from the environment when the source makes it.
  if (options.location) ::setenv("ZELMORA_LOCATION", options.location->c_str(), 1);
  log("zelmora - you are here");
  auto observer = std::make_shared<Zelmora>();
  auto run = std::make_shared<Run>();
  run->json = options.json;
  run->wanted = options.count.value_or(0);
  run->timeout = options.timeout;
  run->keepTrack = options.svg.has_value();
  auto manager = zelmora::positioning::LocationManager::create();
  run->source = ZMCoreLocationSource::create(manager);
  run->reports = std::make_shared<ServiceReports>(run->source);
  manager->setDelegate(run->reports);  // it hands the source what the source is for
  log("clSource: %@", run->source);
  configureManager(*run->source, options);
  run->source->startCoordinateUpdates();
  watchForFixes(run);
  NotificationCenter::defaultCenter().addObserver(
      kZMLocationUpdate, nullptr, [run, observer](const Notification& notification) {
        observe(*run, *observer, notification);
      });
  if (options.satellites) {
    NotificationCenter::defaultCenter().addObserver(
        kZMSkyUpdate, nullptr, [run](const Notification& n) { observeSky(*run, n); });
  }
  return run;
}

// The monitor of --fences, and the observer that prints each of its events after the update
// that made it.
void startFences(Run& run, std::vector<zelmora::regions::Region> regions) {
  run.fenceCenter = std::make_unique<NotificationCenter>();
  run.fences = std::make_unique<zelmora::regions::Monitor>(*run.fenceCenter);
  for (auto& region : regions) run.fences->add(std::move(region));
  run.fenceCenter->addObserver(nullptr, nullptr, [&run](const Notification& notification) {
    const auto event =
        std::dynamic_pointer_cast<zelmora::regions::RegionEvent>(notification.object());
    if (!event || run.over) return;
    const auto& sample = event->sample();
    if (const int error = writeOut(
            zelmora::driver::regionJsonLine(event->kindName(), event->region().name(), sample.time,
                                            sample.position.latitude, sample.position.longitude))) {
      run.writeError = error;
      log("cannot write the updates to standard output: %s", std::strerror(error));
      endEarly(run);
    }
  });
}

// The track files take the manager's fixes from here on; a write that fails ends the run.
void keepTracks(Run& run, std::shared_ptr<zelmora::driver::TrackOutputs> tracks) {
  run.tracks = std::move(tracks);
  run.reports->keepTrack(run.tracks.get());
  run.tracks->onFailure([&run] {
    if (!run.over) endEarly(run);
  });
}

// Stops the source however the run ended, and runs the loop once more so that its backend
// says its last words (a replay or a receiver logs how many sentences it skipped) before
// the program ends. The loop is not running, so the stop is queued; the loop returns right
// after it.
void stopRun(Run& run, const StopSignals& signals) {
  run.over = true;
  RunLoop& loop = RunLoop::main();
  run.watch.cancel();
  run.source->stopCoordinateUpdates();
  loop.post([&loop] { loop.stop(); });
  loop.run();
  signals.ignoreAgain();
}

// After a stop by a signal the program ends by that same signal, so that the shell that
// started it sees it (a loop of a script stops at Ctrl-C, a shell shows status 128 + the
// number).
int endBySignal(int number) {
  std::fflush(stdout);
  log("stopped by %s", signalName(number));
  std::signal(number, SIG_DFL);
  std::raise(number);
  return 128 + number;  // only if the signal is blocked
}

// The status of a run that ended by itself or ended early.
int exitStatus(const Run& run) {
  if (run.writeError != 0) return kExitFailure;  // said when it happened
  if (run.json && std::fflush(stdout) != 0) {
    log("cannot write the updates to standard output: %s", std::strerror(errno));
    return kExitFailure;
  }
  if (run.noService) return kExitNoService;
  if (run.timedOut) return kExitNoPosition;
  const auto error = run.source->lastError();
  if (error && error->code() != zelmora::positioning::kLocationUnknown) return kExitFailure;
  if (run.fixes < run.wanted) {
    log("stopped: the service had no more to tell after %ld of %ld fixes", run.fixes, run.wanted);
    return kExitNoPosition;
  }
  return 0;
}

// --last: the state file's fix on standard output, with its age; nothing is started.
int printLast(const ConsoleOptions& options) {
  const std::string path = zelmora::positioning::LastFixFile::defaultPath();
  if (path.empty()) {
    log("last known position: none: neither XDG_STATE_HOME nor HOME is an absolute path");
    return kExitNoPosition;
  }
  const auto fix = zelmora::positioning::LastFixFile(path).read();  // logs why there is none
  if (!fix) return kExitNoPosition;
  const double age = std::chrono::duration<double>(zelmora::positioning::fixAge(*fix)).count();
  std::string text;
  if (options.json) {
    zelmora::driver::JsonUpdate update;
    update.fix = true;
    update.latitude = fix->coordinate().latitude;
    update.longitude = fix->coordinate().longitude;
    update.altitude = fix->altitude();
    update.horizontalAccuracy = fix->horizontalAccuracy();
    update.verticalAccuracy = fix->verticalAccuracy();
    update.time = fix->timestamp();
    update.source = "last-fix";
    text = zelmora::driver::jsonLine(update);
    // The line ends "}\n": its age goes last.
    text.insert(text.size() - 2,
                ",\"age\":" + zelmora::driver::jsonNumber(std::floor(age * 1e3) / 1e3));
  } else {
    text = zelmora::platform::format("%s, %.0f s old\n", fix->description(), std::floor(age));
  }
  return print(text);
}

int runSource(const ConsoleOptions& options) {
  if (options.json && standardOutputClosed()) {
    log("cannot write the updates to standard output: %s", std::strerror(EBADF));
    return kExitFailure;
  }
  std::vector<zelmora::regions::Region> fences;
  if (options.fences) {
    try {
      fences = zelmora::regions::readGeoJsonFile(*options.fences);
    } catch (const zelmora::regions::GeoJsonError& e) {
      log("cannot read the fences: %s", e.what());
      return kExitFailure;
    }
  }
  if (options.svg) {
    try {
      zelmora::map::checkSvgFileWritable(*options.svg);
    } catch (const std::system_error& e) {
      log("%s", e.what());
      return kExitFailure;
    }
  }
  auto tracks = std::make_shared<zelmora::driver::TrackOutputs>();
  if (!tracks->open(options)) return kExitFailure;
  const QuietLog quiet(options.quiet);
  const StopSignals signals;  // before the loop's first run takes them over
  const std::shared_ptr<Run> run = startRun(options);
  keepTracks(*run, tracks);
  if (options.fences) startFences(*run, std::move(fences));
  const int stopSignal = signals.runMainLoop();
  stopRun(*run, signals);
  const bool tracksWritten = tracks->close();  // said in the log when not
  // Whatever ended the run, a map that was asked for and not written is a failure.
  if (options.svg && !writeMap(*run, *options.svg)) return kExitFailure;
  if (stopSignal != 0) return endBySignal(stopSignal);
  if (!tracksWritten) return kExitFailure;
  return exitStatus(*run);
}

int runConsole(int argc, char** argv) {
  const ConsoleOptions options = zelmora::driver::parseConsoleOptions(argc, argv);
  switch (options.action) {
    case ConsoleOptions::Action::Help:
      return print(zelmora::driver::consoleUsage());
    case ConsoleOptions::Action::Version:
      return print(zelmora::driver::consoleVersion());
    case ConsoleOptions::Action::Misuse:
      return kExitMisuse;
    case ConsoleOptions::Action::Run:
      break;
  }
  if (options.compute != ConsoleOptions::Compute::None) {
    const auto outcome = zelmora::driver::runComputation(options);
    return outcome.status != 0 ? outcome.status : print(outcome.text);
  }
  if (options.last) return printLast(options);
  return runSource(options);
}

void reportUncaught(const char* message, const char* what) noexcept {
  try {
    log("%s%s", message, what);
  } catch (...) {  // the log itself failed: standard error as it is
    std::fprintf(stderr, "zelmora: %s%s\n", message, what);
  }
}

}  // namespace

extern "C" int zelmora_main(int argc, char** argv) {
  // Nothing may cross the C boundary: whatever reaches here ends the run as an internal error.
  try {
    return runConsole(argc, argv);
  } catch (const std::exception& e) {
    reportUncaught("uncaught exception: ", e.what());
  } catch (...) {
    reportUncaught("uncaught exception of an unknown type", "");
  }
  return kExitSoftware;
}
