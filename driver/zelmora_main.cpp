// The console entry point, apart from everything else so that linking the library never
// brings in a second main-like symbol that a program did not ask for.
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

constexpr int kExitFailure = 1;    // the location service failed, or the output did
constexpr int kExitMisuse = 2;     // a wrong command line
constexpr int kExitSoftware = 70;  // an internal error, as sysexits.h's EX_SOFTWARE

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

// Whether the program was started with `number` ignored (nohup, or a shell's background job
// for SIGINT): such a signal is not the user's wish to stop.
bool ignoredAtStart(int number) {
  void (*previous)(int) = std::signal(number, SIG_IGN);
  if (previous != SIG_IGN && previous != SIG_ERR) std::signal(number, previous);
  return previous == SIG_IGN;
}

// Writes all of `text` to standard output at once, so that a script reading a pipe gets each
// line as soon as it is made.
bool writeOut(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

// Lets the source's backend go before the program ends, a re-raised signal included, so that
// a receiver's terminal is put back as it was found. The stop is the loop's to run, so the loop
// runs once more, until what was queued before it has run.
void stopUpdates(zelmora::platform::RunLoop& loop, ZMCoreLocationSource& source) {
  source.stopCoordinateUpdates();
  loop.post([&loop] { loop.stop(); });
  loop.run();
}

// What the update observer shares with the end of the run; the observer outlives the run.
struct Output {
  bool json = false;
  bool failed = false;
};

int runConsole(int argc, char** argv) {
  using namespace zelmora::platform;
  const ConsoleOptions options = zelmora::driver::parseConsoleOptions(argc, argv);
  switch (options.action) {
    case ConsoleOptions::Action::Help:
      return writeOut(zelmora::driver::consoleUsage()) ? 0 : kExitFailure;
    case ConsoleOptions::Action::Version:
      return writeOut(zelmora::driver::consoleVersion()) ? 0 : kExitFailure;
    case ConsoleOptions::Action::Misuse:
      std::fprintf(stderr, "zelmora: %s\n", options.problem.c_str());
      return kExitMisuse;
    case ConsoleOptions::Action::Run:
      break;
  }
  bool ignored[std::size(kStopSignals)];
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    ignored[i] = ignoredAtStart(kStopSignals[i]);
  }
  // The location manager reads the setting from the environment when the source makes it.
  if (options.location) ::setenv("ZELMORA_LOCATION", options.location->c_str(), 1);

  log("zelmora - you are here");
  auto observer = std::make_shared<Zelmora>();
  // An independent source with its own manager, not the shared one.
  auto clSource = ZMCoreLocationSource::create();
  log("clSource: %@", clSource);
  clSource->startCoordinateUpdates();
  auto output = std::make_shared<Output>();
  output->json = options.json;
  // Never removed: the observer lives as long as the center, to the end of the process.
  NotificationCenter::defaultCenter().addObserver(
      kZMLocationUpdate, nullptr, [observer, output](const Notification& notification) {
        observer->onLocationUpdate(notification);
        if (output->json && !output->failed) {
          output->failed =
              !writeOut(zelmora::driver::jsonLine(zelmora::driver::jsonUpdateFor(notification)));
        }
      });

  RunLoop& loop = RunLoop::main();
  int stopSignal = 0;
  while (true) {
    loop.run();
    stopSignal = loop.stopSignal();
    bool stillIgnored = false;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      if (!ignored[i]) continue;
      std::signal(kStopSignals[i], SIG_IGN);  // the loop's own handling ends with its run
      stillIgnored = stillIgnored || kStopSignals[i] == stopSignal;
    }
    if (!stillIgnored) break;
  }
  stopUpdates(loop, *clSource);

  if (stopSignal != 0) {
    std::fflush(stdout);
    log("stopped by %s", signalName(stopSignal));
    // Ended by the same signal, so that the shell that started the program sees it (a loop of
    // a script stops at Ctrl-C, a shell shows status 128 + the number).
    std::signal(stopSignal, SIG_DFL);
    std::raise(stopSignal);
    return 128 + stopSignal;  // only if the signal is blocked
  }
  int status = 0;
  if (auto error = clSource->lastError();
      error && error->code() != zelmora::positioning::kLocationUnknown) {
    status = kExitFailure;
  }
  if (output->json && (output->failed || std::fflush(stdout) != 0)) {
    log("cannot write the updates to standard output");
    status = kExitFailure;
  }
  return status;
}

void reportUncaught(const char* message, const char* what) noexcept {
  try {
    zelmora::platform::log("%s%s", message, what);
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
