// The console entry point, apart from everything else so that linking the library never
// brings in a second main-like symbol that a program did not ask for.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string>

#include "json_line.h"
#include "options.h"
#include "zelmora/driver/zelmora.h"
#include "zelmora/platform/log.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/location_manager.h"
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

// What the update observer shares with the rest of the run. The observer is never removed,
// so it outlives the run: once the run is over it does nothing, and a later run in the same
// process (the entry point may be called again) has an observer of its own.
struct Run {
  std::shared_ptr<ZMCoreLocationSource> source;
  bool json = false;
  std::atomic<bool> over{false};   // the run has ended, or is ending early
  std::atomic<int> writeError{0};  // the errno of the first JSON line that was not written
};

// Ends the run from within the loop: the source reports no more and the loop returns.
void endEarly(Run& run) {
  run.over = true;
  run.source->stopCoordinateUpdates();
  RunLoop::main().stop();
}

// The observer's work for one update: the log line, the JSON line, and the end of the run
// when the output fails or the service refuses for good (it will not change its mind, and a
// program that waits for positions it will never get helps no one).
void observe(Run& run, Zelmora& observer, const Notification& notification) {
  if (run.over) return;
  observer.onLocationUpdate(notification);
  if (run.json) {
    if (const int error =
            writeOut(zelmora::driver::jsonLine(zelmora::driver::jsonUpdateFor(notification)))) {
      run.writeError = error;
      log("cannot write the updates to standard output: %s", std::strerror(error));
      endEarly(run);
      return;
    }
  }
  if (auto error = run.source->lastError();
      error && error->code() == zelmora::positioning::kLocationDenied) {
    log("stopped: access denied: %@", error);
    endEarly(run);
  }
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
  run->source = ZMCoreLocationSource::create();
  log("clSource: %@", run->source);
  run->source->startCoordinateUpdates();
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

// Stops the source however the run ended, and runs the loop once more so that its backend
// says its last words (a replay or a receiver logs how many sentences it skipped) before
// the program ends. The loop is not running, so the stop is queued; the loop returns right
// after it.
void stopRun(Run& run, const StopSignals& signals) {
  run.over = true;
  RunLoop& loop = RunLoop::main();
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
  const auto error = run.source->lastError();
  return error && error->code() != zelmora::positioning::kLocationUnknown ? kExitFailure : 0;
}

int runSource(const ConsoleOptions& options) {
  if (options.json && standardOutputClosed()) {
    log("cannot write the updates to standard output: %s", std::strerror(EBADF));
    return kExitFailure;
  }
  const StopSignals signals;  // before the loop's first run takes them over
  const std::shared_ptr<Run> run = startRun(options);
  const int stopSignal = signals.runMainLoop();
  stopRun(*run, signals);
  if (stopSignal != 0) return endBySignal(stopSignal);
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
