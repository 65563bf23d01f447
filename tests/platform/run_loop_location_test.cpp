/*
 * Exercises the run loop on its own, then location managers that report through it, from scripted
 * backends, backends chosen by a setting string, and replayed NMEA logs. The loop tests build a
 * RunLoop each, while the location tests share RunLoop::main(), so each of those has to leave it
 * with nothing to wait on. A location test sets the delegate, starts the manager, runs the main
 * loop until the backend lets it go, and only then looks at what arrived. Reports reach a
 * Recorder, which turns them into short strings that can be compared as one ordered list.
 */
#include "zelmora/platform/location_manager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include "support/nmea_text.h"
#include "support/scripted_backend.h"
#include "support/watchdog.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "zelmora/platform/run_loop.h"

namespace zp = zelmora::platform;
using namespace std::chrono_literals;
using zelmora::test::runWithin;
using zelmora::test::ScriptedLocationBackend;
using zp::Error;
using zp::Location;
using zp::LocationManager;
using zp::RunLoop;

namespace {

// Only the position and the moment of the call differ between fixes, so tests tell them apart by
// latitude and longitude.
std::shared_ptr<const Location> fixAt(double lat, double lon) {
  return std::make_shared<const Location>(zp::LocationCoordinate{lat, lon}, 10.0, 5.0, -1.0,
                                          Location::Clock::now());
}

// The code is the part that Recorder keeps, so errorWith(2) shows up as "error 2".
std::shared_ptr<const Error> errorWith(long code) {
  return std::make_shared<const Error>(zp::kLocationErrorDomain, code, "test");
}

// Records every report as a short line, with the thread it came on.
struct Recorder : zp::LocationManagerDelegate {
  // Fixes and errors share this one list, which is what lets a test check their order relative to
  // each other.
  std::vector<std::string> events;
  // One entry for each report of either kind, parallel to events.
  std::vector<std::thread::id> threads;
  // One entry per fix and none for an error, so its indexes count fixes: after fix, error, fix
  // there are three events but two entries here.
  std::vector<std::shared_ptr<const Location>> olds;

  void didUpdateToLocation(const std::shared_ptr<LocationManager>&,
                           const std::shared_ptr<const Location>& fix,
                           const std::shared_ptr<const Location>& old) override {
    char text[64];
    // Six fixed decimals make the text predictable: 48.5 and -2.25 give "fix 48.500000 -2.250000",
    // 23 characters and well within the buffer.
    std::snprintf(text, sizeof text, "fix %.6f %.6f", fix->coordinate().latitude,
                  fix->coordinate().longitude);
    events.emplace_back(text);
    threads.push_back(std::this_thread::get_id());
    olds.push_back(old);
  }
  void didFailWithError(const std::shared_ptr<LocationManager>&,
                        const std::shared_ptr<const Error>& error) override {
    events.push_back("error " + std::to_string(error->code()));
    threads.push_back(std::this_thread::get_id());
  }
};

// Each step carries either a fix or an error, with null for the other. The tests that pass true
// for hold end the backend by a stop or by dropping the manager; the others let the script run
// out.
std::shared_ptr<LocationManager> scripted(std::vector<ScriptedLocationBackend::Step> steps,
                                          bool hold = false) {
  return LocationManager::create(std::make_unique<ScriptedLocationBackend>(std::move(steps), hold));
}

// A posted callback counts as work even with no hold taken, so it runs before the loop returns.
TEST(RunLoop, ReturnsWhenNothingIsLeftToWaitOn) {
  RunLoop loop;
  int ran = 0;
  loop.post([&] { ++ran; });
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));
  EXPECT_EQ(ran, 1);
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));  // again, with nothing at all
}

// The hold stays in place throughout, so an empty queue cannot end the run and only stop() can.
TEST(RunLoop, KeepsRunningWhileHeldAndStopsFromAnotherThread) {
  RunLoop loop;
  auto activity = loop.hold();
  bool onLoopThread = false;
  loop.post([&] { onLoopThread = loop.isCurrentThread(); });
  // Posting stop() makes it run on the loop thread during the run, whether this thread or the run
  // gets going first.
  std::thread stopper([&] { loop.post([&] { loop.stop(); }); });
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));
  stopper.join();
  EXPECT_TRUE(onLoopThread);
  // The same thread ran the loop, but it counts as the loop's thread only during a run.
  EXPECT_FALSE(loop.isCurrentThread());
}

TEST(RunLoop, ReleasingTheLastHoldLetsRunReturn) {
  RunLoop loop;
  auto activity = loop.hold();
  // The release sits in a callback posted by another, so the loop has to go round again and then
  // notice, after a callback of its own, that the last hold is gone.
  loop.post([&] { loop.post([&] { activity.release(); }); });
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));
  EXPECT_FALSE(activity.isHeld());
}

class RunLoopSignal : public ::testing::TestWithParam<int> {};

// The hold is kept during the first run, so nothing but the signal can end it. The signal is
// raised from a callback, which guarantees that the loop is already running when it arrives. The
// second run must also clear the number left by the first.
TEST_P(RunLoopSignal, StopsItCleanlyAndIsNamed) {
  RunLoop loop;
  auto activity = loop.hold();
  const int number = GetParam();
  loop.post([number] { ::kill(::getpid(), number); });
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));  // returns instead of the process dying
  EXPECT_EQ(loop.stopSignal(), number);
  activity.release();
  ASSERT_TRUE(
      runWithin(loop, 5s, "the loop to return"));  // a run that ends by itself names no signal
  EXPECT_EQ(loop.stopSignal(), 0);
}

// sigabbrev_np supplies the suffix of the test name, such as INT for SIGINT. It returns null for a
// number it does not know, which std::string cannot take, so list only real signals here.
INSTANTIATE_TEST_SUITE_P(RunLoop, RunLoopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(RunLoop, AnExceptionFromACallbackLeavesItNotRunning) {
  RunLoop loop;
  auto activity = loop.hold();
  loop.post([] { throw std::runtime_error("from a callback"); });
  // Called directly, without the time limit, so that the exception comes straight out of run() to
  // the check.
  EXPECT_THROW(loop.run(), std::runtime_error);
  EXPECT_FALSE(loop.isCurrentThread());
  // The loop is still usable, and still stops by a signal.
  loop.post([] { ::kill(::getpid(), SIGTERM); });
  // The hold from the start is still in force, so this run ends through the signal and not through
  // idleness.
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));
  EXPECT_EQ(loop.stopSignal(), SIGTERM);
}

TEST(RunLoop, AHoldTakenAfterFallingIdleKeepsItRunning) {
  RunLoop loop;
  RunLoop::Activity activity;
  // Declared outside the callbacks because it is started on the loop but joined after the run.
  std::thread releaser;
  bool released = false;
  // The first callback lets the loop fall idle; the second holds it again, and only another
  // thread lets it go.
  loop.post([&] {
    loop.post([&] {
      activity = loop.hold();
      releaser = std::thread([&] {
        loop.post([&] {
          activity.release();
          released = true;
        });
      });
    });
  });
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));
  releaser.join();
  // Set by the callback that releases the hold, so it would still be false had the loop returned
  // while held.
  EXPECT_TRUE(released);
}

// The manager is started on one thread and the loop run on another, so matching thread ids prove
// that reports travel through the loop and are not delivered by the starter.
TEST(LocationManager, ReportsTheScriptInOrderOnTheLoopThread) {
  auto delegate = std::make_shared<Recorder>();
  auto manager =
      scripted({{fixAt(1, 2), nullptr}, {nullptr, errorWith(2)}, {fixAt(3, 4), nullptr}});
  manager->setDelegate(delegate);
  std::thread starter([&] { manager->startUpdatingLocation(); });  // from another thread
  // Joined before the run: otherwise the loop might find nothing to wait on yet and return before
  // the backend has started.
  starter.join();
  ASSERT_TRUE(runWithin(RunLoop::main(), 5s, "the backend to let the run loop go"));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"fix 1.000000 2.000000", "error 2",
                                                        "fix 3.000000 4.000000"}));
  for (auto id : delegate->threads) EXPECT_EQ(id, std::this_thread::get_id());
  // Three events but two fixes. The first has no predecessor; the second still gets the first as
  // its old fix, so the error of code 2 in between did not discard it.
  ASSERT_EQ(delegate->olds.size(), 2u);
  EXPECT_EQ(delegate->olds[0], nullptr);
  EXPECT_NE(delegate->olds[1], nullptr);
  EXPECT_EQ(manager->location()->coordinate().latitude, 3.0);
}

TEST(LocationManager, LostPositionClearsTheLocation) {
  // Unlike the code 2 error in the test above, kLocationUnknown makes the manager forget the fix
  // it had. No delegate is set, so the manager keeps its location up to date without one.
  auto manager = scripted({{fixAt(1, 2), nullptr}, {nullptr, errorWith(zp::kLocationUnknown)}});
  manager->startUpdatingLocation();
  ASSERT_TRUE(runWithin(RunLoop::main(), 5s, "the backend to let the run loop go"));
  EXPECT_EQ(manager->location(), nullptr);
}

TEST(LocationManager, ADelegateThatWentAwayIsNotCalled) {
  auto delegate = std::make_shared<Recorder>();
  auto manager = scripted({{fixAt(1, 2), nullptr}});
  manager->setDelegate(delegate);
  manager->startUpdatingLocation();
  // The weak pointer is taken before the only strong one here is dropped; if it has expired after
  // the run, the manager did not keep its delegate alive.
  std::weak_ptr<Recorder> watch = delegate;
  delegate.reset();
  ASSERT_TRUE(runWithin(RunLoop::main(), 5s, "the backend to let the run loop go"));
  EXPECT_TRUE(watch.expired());
  EXPECT_NE(manager->location(), nullptr);  // the fix still came; nobody was told
}

TEST(LocationManager, NothingArrivesAfterStop) {
  auto delegate = std::make_shared<Recorder>();
  auto manager = scripted({{fixAt(1, 2), nullptr}, {fixAt(3, 4), nullptr}}, true);
  manager->setDelegate(delegate);
  // Start and stop both come before the loop runs, so whatever the start had queued must not reach
  // the delegate afterwards.
  manager->startUpdatingLocation();
  manager->stopUpdatingLocation();
  ASSERT_TRUE(runWithin(
      RunLoop::main(), 5s,
      "the backend to let the run loop go"));  // the stopped backend holds the loop no longer
  EXPECT_TRUE(delegate->events.empty());
}

// Stops the manager from inside the manager's own call to its delegate. The fix is recorded before
// the stop, so of the two scripted fixes exactly one is expected.
TEST(LocationManager, StopFromTheDelegateEndsTheScript) {
  struct Stopper : Recorder {
    void didUpdateToLocation(const std::shared_ptr<LocationManager>& m,
                             const std::shared_ptr<const Location>& f,
                             const std::shared_ptr<const Location>& o) override {
      Recorder::didUpdateToLocation(m, f, o);
      m->stopUpdatingLocation();
    }
  };
  auto delegate = std::make_shared<Stopper>();
  auto manager = scripted({{fixAt(1, 2), nullptr}, {fixAt(3, 4), nullptr}}, true);
  manager->setDelegate(delegate);
  manager->startUpdatingLocation();
  ASSERT_TRUE(runWithin(RunLoop::main(), 5s, "the backend to let the run loop go"));
  EXPECT_EQ(delegate->events.size(), 1u);
}

// Nobody calls stop here: dropping the last reference has to end the backend's hold, or the run
// would last until the time limit.
TEST(LocationManager, AManagerThatGoesAwayLetsTheLoopGo) {
  auto manager = scripted({{fixAt(1, 2), nullptr}}, true);
  manager->startUpdatingLocation();
  manager.reset();
  ASSERT_TRUE(runWithin(
      RunLoop::main(), 5s,
      "the backend to let the run loop go"));  // returns: the backend was stopped on the loop
  SUCCEED();
}

// --- Backends named by the setting ---

std::vector<std::string> runSetting(const std::string& setting, Recorder& out) {
  // The caller owns the Recorder, so the deleter does nothing. This pointer must live until the
  // run is over, because the manager does not keep its delegate alive.
  auto delegate = std::shared_ptr<Recorder>(&out, [](Recorder*) {});
  auto manager = LocationManager::create(zp::makeLocationBackend(setting));
  manager->setDelegate(delegate);
  manager->startUpdatingLocation();
  runWithin(RunLoop::main(), 5s, "the backend of " + setting + " to let the run loop go");
  return out.events;
}

// A setting and the complete list of events expected from it, in order.
struct SettingCase {
  std::string setting;
  std::vector<std::string> events;
};

class LocationSetting : public ::testing::TestWithParam<SettingCase> {};

// Found by GoogleTest through the argument's namespace, so that a failing case prints its setting
// in quotes.
void PrintTo(const SettingCase& c, std::ostream* os) {
  *os << '"' << c.setting << '"';
}

TEST_P(LocationSetting, GivesItsReports) {
  Recorder recorder;
  EXPECT_EQ(runSetting(GetParam().setting, recorder), GetParam().events) << GetParam().setting;
}

// A setting that is malformed or out of range gives error 3, and a well-formed one whose log
// cannot be read gives error 4. The options are judged before the file: x.nmea with speed=0 gives
// 3, not 4. "fixed" accepts two or four numbers here but not one or five, and rejects a latitude
// of 91 and a negative fourth number.
INSTANTIATE_TEST_SUITE_P(
    Table, LocationSetting,
    ::testing::Values(
        SettingCase{"", {"error 0"}}, SettingCase{"fixed:48.5,-2.25", {"fix 48.500000 -2.250000"}},
        SettingCase{"fixed:48.5,-2.25,12,65", {"fix 48.500000 -2.250000"}},
        SettingCase{"fixed:48.5", {"error 3"}}, SettingCase{"fixed:48.5,-2.25,1,2,3", {"error 3"}},
        SettingCase{"fixed:91,0", {"error 3"}}, SettingCase{"fixed:1,x", {"error 3"}},
        SettingCase{"fixed:1,2,3,-4", {"error 3"}}, SettingCase{"nmea:", {"error 3"}},
        SettingCase{"nmea:x.nmea?speed=0", {"error 3"}},
        SettingCase{"nmea:x.nmea?speed=fast", {"error 3"}},
        SettingCase{"nmea:/nonexistent/log.nmea", {"error 4"}},
        SettingCase{"nmea:/", {"error 4"}},  // a directory
        SettingCase{"carrier-pigeon", {"error 3"}}, SettingCase{"auto", {"error 0"}},
        SettingCase{"auto?pigeon=1", {"error 3"}}, SettingCase{"nmea:x.nmea?sped=2", {"error 3"}},
        SettingCase{"fixed", {"error 3"}}),
    [](const auto& info) {
      // Test names must be unique and made of letters, digits and underscores. The index ensures
      // the first, even for the empty setting; "fixed:48.5" at index 3 becomes "3_fixed_48_5".
      std::string name = std::to_string(info.index) + "_" + info.param.setting;
      for (char& c : name) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(FixedBackend, GivesAltitudeAndAccuracy) {
  // The third number is the altitude and the fourth the horizontal accuracy; the table above
  // compares positions only and would not notice them swapped.
  auto manager = LocationManager::create(zp::makeLocationBackend("fixed:48.5,-2.25,12,65"));
  manager->startUpdatingLocation();
  ASSERT_TRUE(runWithin(RunLoop::main(), 5s, "the backend to let the run loop go"));
  auto fix = manager->location();
  ASSERT_NE(fix, nullptr);
  EXPECT_EQ(fix->altitude(), 12.0);
  EXPECT_EQ(fix->horizontalAccuracy(), 65.0);
}

// --- NMEA replay ---

using zelmora::test::withChecksum;

// Gives each test a directory named after the process, so that test processes running side by side
// do not share a log, and removes it with its contents afterwards.
class NmeaReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("zelmora-replay-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode writes the bytes exactly as given, with the CR LF that ends NMEA sentences. The
  // stream closes on return, so the log is complete before a backend opens it. The file name is
  // fixed, so a second call in one test replaces the first log.
  std::string write(const std::vector<std::string>& lines) {
    auto path = dir_ / "log.nmea";
    std::ofstream out(path, std::ios::binary);
    for (const auto& l : lines) out << l << "\r\n";
    return path.string();
  }

  // Builds a GGA sentence for 12:00 plus the given seconds, which must stay below 60. NMEA writes
  // latitude as degrees followed by two digits of minutes, so a whole 48.0 becomes 4800.0000 and
  // reads back as 48 degrees. The longitude is fixed at 2 degrees west, hence the -2.000000 in the
  // expected fixes. Quality 0 means no fix: the position stays empty and lat is ignored.
  static std::string gga(int second, double lat, int quality = 1) {
    char body[128];
    if (quality == 0) {
      std::snprintf(body, sizeof body, "GPGGA,1200%02d,,,,,0,00,,,,,,,", second);
    } else {
      std::snprintf(body, sizeof body, "GPGGA,1200%02d,%09.4f,N,00200.0000,W,1,08,1.0,12.0,M,,M,,",
                    second, lat * 100.0);
    }
    return withChecksum(body);
  }
  // Carries only the time, the status (A for valid, V for not) and the date; the position fields
  // stay empty.
  static std::string rmc(int second, bool valid) {
    char body[128];
    std::snprintf(body, sizeof body, "GPRMC,1200%02d,%s,,,,,,,140626,,", second, valid ? "A" : "V");
    return withChecksum(body);
  }

  std::filesystem::path dir_;
};

// The lost sentences at seconds 2 and 3 form one stretch and give a single "error 0". The fix at
// second 4 ends it, so the invalid RMC at second 5 opens a new stretch and is reported again,
// without any GGA to confirm it.
TEST_F(NmeaReplay, OneReportPerFixAndOneFailurePerLostStretch) {
  zelmora::test::LogCapture log;
  std::string path = write({
      gga(0, 48.0),
      gga(1, 47.0),
      gga(2, 0, 0),
      rmc(2, false),
      gga(3, 0, 0),  // lost: one report for the stretch
      "garbage",
      withChecksum("GPGSV,1,1,00"),
      withChecksum("GPGSV,1,1,00"),
      gga(4, 46.0),
      rmc(5, false),
      gga(6, 45.0),
  });
  Recorder recorder;
  // The log spans six seconds, longer than the five allowed for the run, so it is replayed at high
  // speed.
  runSetting("nmea:" + path + "?speed=1000", recorder);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                 "fix 48.000000 -2.000000", "fix 47.000000 -2.000000", "error 0",
                                 "fix 46.000000 -2.000000", "error 0", "fix 45.000000 -2.000000"}));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);  // the garbage line, and GSV once
  // The number in the message is the line in the log, counted from 1: "garbage" is the sixth line
  // written.
  EXPECT_NE(lines[0].find(":6: sentence skipped"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("GPGSV"), std::string::npos) << lines[1];
}

TEST_F(NmeaReplay, FixCarriesAltitudeAccuracyAndTime) {
  std::string path = write({gga(7, 48.5)});
  auto manager = LocationManager::create(zp::makeLocationBackend("nmea:" + path));
  manager->startUpdatingLocation();
  ASSERT_TRUE(runWithin(RunLoop::main(), 5s, "the backend to let the run loop go"));
  auto fix = manager->location();
  ASSERT_NE(fix, nullptr);
  EXPECT_EQ(fix->altitude(), 12.0);
  EXPECT_EQ(fix->horizontalAccuracy(), 5.0);
  using namespace std::chrono;
  // GGA gives a time of day but no date, so the day is taken off before comparing: 12:00:07 is
  // second 43207 of its day.
  EXPECT_EQ(duration_cast<seconds>(fix->timestamp().time_since_epoch()).count() % 86400,
            12 * 3600 + 7);
}

TEST_F(NmeaReplay, AHostileLogEndsTheReplayQuietly) {
  std::string huge(1 << 20, 'x');
  // The length is given because the constructor would otherwise stop at the first NUL and yield an
  // empty string. Ten bytes are three NULs, the six characters of $GPGGA and the literal's own
  // terminator.
  std::string nul("\0\0\0$GPGGA", 10);
  std::string path = write({huge, nul, std::string(5000, ','), "$*", "$", gga(1, 10.0)});
  zelmora::test::LogCapture log;
  Recorder recorder;
  runSetting("nmea:" + path + "?speed=1000", recorder);
  // The good sentence after five bad ones still gives its fix, and reaching the end of the log
  // adds no error.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"fix 10.000000 -2.000000"}));
  // One message for each of the five unusable lines, the megabyte-long one included.
  EXPECT_EQ(log.lines().size(), 5u);
}

}  // namespace
