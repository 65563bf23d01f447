/*
 * Drives real run loops under a time limit and compares what came out of them with an exact list.
 * A test queues callbacks or starts a location manager, runs the loop until it falls idle or is
 * stopped, and then reads what was recorded. Location reports go through a delegate that turns
 * them into short strings, so one comparison covers content and order. Managers created without a
 * loop report on RunLoop::main(), which the tests share, so a backend that kept holding it would
 * disturb the tests after it. Backends are either scripted in memory or built from a setting
 * string, and the replay tests first write their log into a temporary directory.
 */
#include "zelmora/positioning/location_manager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include "support/nmea_text.h"
#include "support/scripted_backend.h"
#include "support/stop_timing.h"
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
namespace zpos = zelmora::positioning;
using namespace std::chrono_literals;
using zelmora::test::runWithin;
using zelmora::test::ScriptedLocationBackend;
using zp::Error;
using zp::RunLoop;
using zpos::Fix;
using zpos::LocationManager;

namespace {

// Only the coordinates differ from one fix to another, so the tests tell fixes apart by them
// alone.
std::shared_ptr<const Fix> fixAt(double lat, double lon) {
  return std::make_shared<const Fix>(zpos::FixCoordinate{lat, lon}, 10.0, 5.0, -1.0,
                                     Fix::Clock::now());
}

std::shared_ptr<const Error> errorWith(long code) {
  return std::make_shared<const Error>(zpos::kLocationErrorDomain, code, "test");
}

// Records every report as a short line, with the thread it came on.
struct Recorder : zpos::LocationManagerDelegate {
  // Fixes and errors share one list, so their order relative to each other is checked too.
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;
  // Grows on fixes only, so its indexes do not line up with events or threads once an error has
  // been reported.
  std::vector<std::shared_ptr<const Fix>> olds;

  void didUpdateToLocation(const std::shared_ptr<LocationManager>&,
                           const std::shared_ptr<const Fix>& fix,
                           const std::shared_ptr<const Fix>& old) override {
    char text[64];
    // Six decimals are always printed, so 48.5 is expected as "48.500000".
    std::snprintf(text, sizeof text, "fix %.6f %.6f", fix->coordinate().latitude,
                  fix->coordinate().longitude);
    events.emplace_back(text);
    threads.push_back(std::this_thread::get_id());
    olds.push_back(old);
  }
  void didFailWithError(const std::shared_ptr<LocationManager>&,
                        const std::shared_ptr<const Error>& error) override {
    // The domain and the text of the error are dropped; a test sees the code alone.
    events.push_back("error " + std::to_string(error->code()));
    threads.push_back(std::this_thread::get_id());
  }
};

// Tests that set hold end the run by stopping the manager or letting it go, and do not count on
// the script running out.
std::shared_ptr<LocationManager> scripted(std::vector<ScriptedLocationBackend::Step> steps,
                                          bool hold = false) {
  return LocationManager::create(std::make_unique<ScriptedLocationBackend>(std::move(steps), hold));
}

TEST(RunLoop, ReturnsWhenNothingIsLeftToWaitOn) {
  RunLoop loop;
  int ran = 0;
  loop.post([&] { ++ran; });
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));
  EXPECT_EQ(ran, 1);
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));  // again, with nothing at all
}

// The hold keeps an empty queue from ending the run, so only the stop can. The first callback is
// queued before the other thread exists and therefore runs ahead of it.
TEST(RunLoop, KeepsRunningWhileHeldAndStopsFromAnotherThread) {
  RunLoop loop;
  auto activity = loop.hold();
  bool onLoopThread = false;
  loop.post([&] { onLoopThread = loop.isCurrentThread(); });
  // The stop is posted rather than called, because this thread may get here before run() has
  // begun, and a stop() at that point would be lost.
  std::thread stopper([&] { loop.post([&] { loop.stop(); }); });
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));
  stopper.join();
  EXPECT_TRUE(onLoopThread);
  // This is the thread that ran the loop, so the answer depends on the loop running now, not on
  // who created it.
  EXPECT_FALSE(loop.isCurrentThread());
}

// A stop() while the loop is not running has no effect: the run() after it runs what is queued
// and keeps running while held, as if the stop had never been asked.
TEST(RunLoop, StopBeforeRunHasNoEffect) {
  RunLoop loop;
  auto activity = loop.hold();
  std::vector<std::string> ran;
  loop.post([&] {
    ran.push_back("queued before");
    // Releasing from a second round of callbacks is what ends the run. Had the earlier stops been
    // remembered, the run could end before this entry was added.
    loop.post([&] {
      ran.push_back("posted while running");
      activity.release();
    });
  });
  loop.stop();
  std::thread([&] { loop.stop(); }).join();  // from another thread too
  ASSERT_TRUE(runWithin(loop, 5s, "the hold to be released"));
  EXPECT_EQ(ran, (std::vector<std::string>{"queued before", "posted while running"}));
}

// After a stop, what is still queued or held waits, and the next run() goes on with it.
TEST(RunLoop, RunAgainAfterStopGoesOnWithWhatWaits) {
  RunLoop loop;
  auto activity = loop.hold();
  std::vector<std::string> ran;
  loop.post([&] {
    ran.push_back("first run");
    loop.stop();
    // Queued after stop() in the same callback, so a loop that drained its queue before returning
    // would add this entry to the first run.
    loop.post([&] { ran.push_back("queued after the stop"); });
  });
  ASSERT_TRUE(runWithin(loop, 5s, "the stop from a callback"));
  EXPECT_EQ(ran, (std::vector<std::string>{"first run"}));
  // Zero tells a stop by call apart from a stop by signal.
  EXPECT_EQ(loop.stopSignal(), 0);
  loop.post([&] {
    ran.push_back("posted between the runs");
    // The release sits in the last callback queued, so the second run can fall idle only after
    // both waiting callbacks have run, in the order they were posted.
    activity.release();
  });
  ASSERT_TRUE(runWithin(loop, 5s, "the second run to fall idle"));
  EXPECT_EQ(ran, (std::vector<std::string>{"first run", "queued after the stop",
                                           "posted between the runs"}));
  EXPECT_EQ(loop.stopSignal(), 0);
}

TEST(RunLoop, ReleasingTheLastHoldLetsRunReturn) {
  RunLoop loop;
  auto activity = loop.hold();
  // The release is nested one post deeper so that it happens on a later round, when only the hold
  // and this callback keep the loop going.
  loop.post([&] { loop.post([&] { activity.release(); }); });
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));
  EXPECT_FALSE(activity.isHeld());
}

class RunLoopSignal : public ::testing::TestWithParam<int> {};

TEST_P(RunLoopSignal, StopsItCleanlyAndIsNamed) {
  RunLoop loop;
  auto activity = loop.hold();
  const int number = GetParam();
  // Sent from inside a callback, so the signal arrives while the loop is running.
  loop.post([number] { ::kill(::getpid(), number); });
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));  // returns instead of the process dying
  EXPECT_EQ(loop.stopSignal(), number);
  // The signal ended the run but not the hold. Without this release the next run would last until
  // the time limit.
  activity.release();
  ASSERT_TRUE(
      runWithin(loop, 5s, "the loop to return"));  // a run that ends by itself names no signal
  EXPECT_EQ(loop.stopSignal(), 0);
}

// The abbreviation, such as "INT" for SIGINT, becomes the end of the test name:
// RunLoop/RunLoopSignal.StopsItCleanlyAndIsNamed/INT.
INSTANTIATE_TEST_SUITE_P(RunLoop, RunLoopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(RunLoop, AnExceptionFromACallbackLeavesItNotRunning) {
  RunLoop loop;
  auto activity = loop.hold();
  loop.post([] { throw std::runtime_error("from a callback"); });
  // run() is called directly so that the exception can be seen leaving it. The hold outlives the
  // throw, so the later run needs the signal to end.
  EXPECT_THROW(loop.run(), std::runtime_error);
  EXPECT_FALSE(loop.isCurrentThread());
  // The loop is still usable, and still stops by a signal.
  loop.post([] { ::kill(::getpid(), SIGTERM); });
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));
  EXPECT_EQ(loop.stopSignal(), SIGTERM);
}

TEST(RunLoop, AHoldTakenAfterFallingIdleKeepsItRunning) {
  RunLoop loop;
  // Declared outside the callbacks because the hold and the thread are set in one callback and
  // used after it has returned.
  RunLoop::Activity activity;
  std::thread releaser;
  bool released = false;
  // The first callback lets the loop fall idle; the second holds it again, and only another
  // thread lets it go.
  loop.post([&] {
    loop.post([&] {
      activity = loop.hold();
      releaser = std::thread([&] {
        loop.post([&] {
          // Both changes are made on the loop's thread, the same one that reads the flag after the
          // run, so no lock is needed.
          activity.release();
          released = true;
        });
      });
    });
  });
  ASSERT_TRUE(runWithin(loop, 5s, "the loop to return"));
  releaser.join();
  EXPECT_TRUE(released);
}

TEST(LocationManager, ReportsTheScriptInOrderOnTheLoopThread) {
  auto delegate = std::make_shared<Recorder>();
  auto manager =
      scripted({{fixAt(1, 2), nullptr}, {nullptr, errorWith(2)}, {fixAt(3, 4), nullptr}});
  manager->setDelegate(delegate);
  // The starting thread has ended before the loop runs, so the thread ids below can match only if
  // reports are delivered by the loop and not by the caller of startUpdatingLocation().
  std::thread starter([&] { manager->startUpdatingLocation(); });  // from another thread
  starter.join();
  ASSERT_TRUE(runWithin(RunLoop::main(), 5s, "the backend to let the run loop go"));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"fix 1.000000 2.000000", "error 2",
                                                        "fix 3.000000 4.000000"}));
  for (auto id : delegate->threads) EXPECT_EQ(id, std::this_thread::get_id());
  // Three reports but two fixes, so two entries. The first fix has nothing before it; the error
  // with code 2 in between does not stop the second from being given an old fix.
  ASSERT_EQ(delegate->olds.size(), 2u);
  EXPECT_EQ(delegate->olds[0], nullptr);
  EXPECT_NE(delegate->olds[1], nullptr);
  EXPECT_EQ(manager->location()->coordinate().latitude, 3.0);
}

TEST(LocationManager, LostPositionClearsTheLocation) {
  // The error comes last, so a location left over from the first step would still be there after
  // the run.
  auto manager = scripted({{fixAt(1, 2), nullptr}, {nullptr, errorWith(zpos::kLocationUnknown)}});
  manager->startUpdatingLocation();
  ASSERT_TRUE(runWithin(RunLoop::main(), 5s, "the backend to let the run loop go"));
  EXPECT_EQ(manager->location(), nullptr);
}

TEST(LocationManager, ADelegateThatWentAwayIsNotCalled) {
  auto delegate = std::make_shared<Recorder>();
  auto manager = scripted({{fixAt(1, 2), nullptr}});
  manager->setDelegate(delegate);
  manager->startUpdatingLocation();
  std::weak_ptr<Recorder> watch = delegate;
  // Drops the only strong reference the test has, before any report is delivered. The expired weak
  // pointer then shows that the manager did not keep its delegate alive.
  delegate.reset();
  ASSERT_TRUE(runWithin(RunLoop::main(), 5s, "the backend to let the run loop go"));
  EXPECT_TRUE(watch.expired());
  EXPECT_NE(manager->location(), nullptr);  // the fix still came; nobody was told
}

TEST(LocationManager, NothingArrivesAfterStop) {
  auto delegate = std::make_shared<Recorder>();
  auto manager = scripted({{fixAt(1, 2), nullptr}, {fixAt(3, 4), nullptr}}, true);
  manager->setDelegate(delegate);
  manager->startUpdatingLocation();
  // Stopped before the loop has run at all, so anything the start had already queued must be
  // dropped as well.
  manager->stopUpdatingLocation();
  ASSERT_TRUE(runWithin(
      RunLoop::main(), 5s,
      "the backend to let the run loop go"));  // the stopped backend holds the loop no longer
  EXPECT_TRUE(delegate->events.empty());
}

TEST(LocationManager, StopFromTheDelegateEndsTheScript) {
  struct Stopper : Recorder {
    void didUpdateToLocation(const std::shared_ptr<LocationManager>& m,
                             const std::shared_ptr<const Fix>& f,
                             const std::shared_ptr<const Fix>& o) override {
      // Records first and stops second, so the report in hand counts as one event and the second
      // fix of the script would show up as another.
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

TEST(LocationManager, AManagerThatGoesAwayLetsTheLoopGo) {
  auto manager = scripted({{fixAt(1, 2), nullptr}}, true);
  manager->startUpdatingLocation();
  // No stop is asked for: letting go of the last reference held here has to be enough to free a
  // loop that the backend was told to hold.
  manager.reset();
  ASSERT_TRUE(runWithin(
      RunLoop::main(), 5s,
      "the backend to let the run loop go"));  // returns: the backend was stopped on the loop
  SUCCEED();
}

// --- Backends named by the setting ---

std::vector<std::string> runSetting(const std::string& setting, Recorder& out) {
  // The empty deleter lends the caller's recorder without taking ownership. The manager is gone
  // when this function returns, so the recorder only has to outlive the call.
  auto delegate = std::shared_ptr<Recorder>(&out, [](Recorder*) {});
  auto manager = LocationManager::create(zpos::makeLocationBackend(setting));
  manager->setDelegate(delegate);
  manager->startUpdatingLocation();
  runWithin(RunLoop::main(), 5s, "the backend of " + setting + " to let the run loop go");
  return out.events;
}

// One row of the table: a setting and the complete list of events it must give, so an extra report
// fails as much as a missing one.
struct SettingCase {
  std::string setting;
  std::vector<std::string> events;
};

class LocationSetting : public ::testing::TestWithParam<SettingCase> {};

// Found by GoogleTest through the argument's namespace, so failures show the setting and not the
// raw bytes of the struct.
void PrintTo(const SettingCase& c, std::ostream* os) {
  *os << '"' << c.setting << '"';
}

TEST_P(LocationSetting, GivesItsReports) {
  Recorder recorder;
  EXPECT_EQ(runSetting(GetParam().setting, recorder), GetParam().events) << GetParam().setting;
}

// A setting that cannot be used is told to the delegate as an error, not thrown while the backend
// is made. A malformed one gives code 3 and a log that cannot be read gives code 4. For "fixed",
// two or four numbers are accepted, while one or five are refused, as are a latitude of 91 and a
// fourth value of -4. The word max is matched exactly, so MAX and maximum are refused.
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
        SettingCase{"nmea:x.nmea?speed=1e-7", {"error 3"}},  // would never get on
        SettingCase{"nmea:x.nmea?speed=MAX", {"error 3"}},
        SettingCase{"nmea:x.nmea?speed=maximum", {"error 3"}},
        SettingCase{"nmea:/nonexistent/log.nmea?speed=max", {"error 4"}},
        SettingCase{"nmea:/nonexistent/log.nmea", {"error 4"}},
        SettingCase{"nmea:/", {"error 4"}},  // a directory
        SettingCase{"carrier-pigeon", {"error 3"}}, SettingCase{"auto", {"error 0"}},
        SettingCase{"auto?pigeon=1", {"error 3"}}, SettingCase{"nmea:x.nmea?sped=2", {"error 3"}},
        SettingCase{"fixed", {"error 3"}}),
    [](const auto& info) {
      // The index in front keeps names unique once punctuation is flattened: "fixed:48.5,-2.25" at
      // index 1 becomes "1_fixed_48_5__2_25".
      std::string name = std::to_string(info.index) + "_" + info.param.setting;
      for (char& c : name) {
        // The cast matters because std::isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(FixedBackend, GivesAltitudeAndAccuracy) {
  // The recorder's text holds coordinates only, so the third and fourth numbers of the setting are
  // checked on the fix itself.
  auto manager = LocationManager::create(zpos::makeLocationBackend("fixed:48.5,-2.25,12,65"));
  manager->startUpdatingLocation();
  ASSERT_TRUE(runWithin(RunLoop::main(), 5s, "the backend to let the run loop go"));
  auto fix = manager->location();
  ASSERT_NE(fix, nullptr);
  EXPECT_EQ(fix->altitude(), 12.0);
  EXPECT_EQ(fix->horizontalAccuracy(), 65.0);
}

// --- NMEA replay ---

using zelmora::test::withChecksum;

class NmeaReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's files.
    dir_ =
        std::filesystem::temp_directory_path() / ("zelmora-replay-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::vector<std::string>& lines) {
    // The name is fixed, so a second call in one test replaces the first log. The stream closes on
    // return, before a backend opens the file.
    auto path = dir_ / "log.nmea";
    std::ofstream out(path, std::ios::binary);
    for (const auto& l : lines) out << l << "\r\n";
    return path.string();
  }

  // An epoch at 12:00 and the given second, which must stay within 0 to 59 to fill two digits.
  // Quality 0 leaves the position fields empty, which the replay takes as a lost position.
  static std::string gga(int second, double lat, int quality = 1) {
    char body[128];
    if (quality == 0) {
      std::snprintf(body, sizeof body, "GPGGA,1200%02d,,,,,0,00,,,,,,,", second);
    } else {
      // Latitude is written as degrees and minutes, ddmm.mmmm, so multiplying by 100 is right for
      // whole degrees only: 48.0 gives 4800.0000, while 48.5 gives 4850.0000, which reads as 48
      // degrees 50 minutes. The longitude is always 2 degrees west.
      std::snprintf(body, sizeof body, "GPGGA,1200%02d,%09.4f,N,00200.0000,W,1,08,1.0,12.0,M,,M,,",
                    second, lat * 100.0);
    }
    return withChecksum(body);
  }
  // Carries a status but no position, even when valid: A marks a usable fix and V a void one.
  static std::string rmc(int second, bool valid) {
    char body[128];
    std::snprintf(body, sizeof body, "GPRMC,1200%02d,%s,,,,,,,140626,,", second, valid ? "A" : "V");
    return withChecksum(body);
  }

  std::filesystem::path dir_;
};

TEST_F(NmeaReplay, OneReportPerFixAndOneFailurePerLostStretch) {
  zelmora::test::LogCapture log;
  // Seconds 2 and 3 hold three sentences without a position and give one error. The fix at second
  // 4 ends that stretch, so the void RMC at second 5 counts as a new loss and is reported again.
  std::string path = write({
      gga(0, 48.0),
      gga(1, 47.0),
      gga(2, 0, 0),
      rmc(2, false),
      gga(3, 0, 0),  // lost: one report for the stretch
      "garbage",
      withChecksum("GPTXT,01,01,02,ANTENNA OK"),
      withChecksum("GPTXT,01,01,02,ANTENNA OK"),
      gga(4, 46.0),
      rmc(5, false),
      gga(6, 45.0),
  });
  Recorder recorder;
  runSetting("nmea:" + path + "?speed=1000", recorder);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{
                                 "fix 48.000000 -2.000000", "fix 47.000000 -2.000000", "error 0",
                                 "fix 46.000000 -2.000000", "error 0", "fix 45.000000 -2.000000"}));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);  // the garbage line, and TXT once
  EXPECT_NE(lines[0].find(":6: sentence skipped"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("GPTXT"), std::string::npos) << lines[1];
}

TEST_F(NmeaReplay, FixCarriesAltitudeAccuracyAndTime) {
  std::string path = write({gga(7, 48.5)});
  auto manager = LocationManager::create(zpos::makeLocationBackend("nmea:" + path));
  manager->startUpdatingLocation();
  ASSERT_TRUE(runWithin(RunLoop::main(), 5s, "the backend to let the run loop go"));
  auto fix = manager->location();
  ASSERT_NE(fix, nullptr);
  EXPECT_EQ(fix->altitude(), 12.0);
  // The sentence has 12.0 as its altitude and 1.0 as its dilution of precision, which comes out as
  // an accuracy of 5.0.
  EXPECT_EQ(fix->horizontalAccuracy(), 5.0);
  using namespace std::chrono;
  // GGA has no date, so only the time of day is compared: 12:00:07 is 43207 seconds into the day.
  EXPECT_EQ(duration_cast<seconds>(fix->timestamp().time_since_epoch()).count() % 86400,
            12 * 3600 + 7);
}

// Across midnight the log's time goes on: two steps of one second at ten times the pace take
// 200 ms, not the no time at all of a step back to be delivered at once.
TEST_F(NmeaReplay, AReplayAcrossMidnightKeepsItsPace) {
  // Takes the whole time as text, since gga() can only write times within 12:00.
  const auto at = [](const char* time, double lat) {
    char body[128];
    std::snprintf(body, sizeof body, "GPGGA,%s,%09.4f,N,00200.0000,W,1,08,1.0,12.0,M,,M,,", time,
                  lat * 100.0);
    return withChecksum(body);
  };
  std::string path = write({at("235959.00", 48.0), at("000000.00", 47.0), at("000001.00", 46.0)});
  struct Timed : Recorder {
    std::vector<std::chrono::steady_clock::time_point> times;
    void didUpdateToLocation(const std::shared_ptr<LocationManager>& m,
                             const std::shared_ptr<const Fix>& f,
                             const std::shared_ptr<const Fix>& o) override {
      Recorder::didUpdateToLocation(m, f, o);
      // The steady clock is used so that a change of the system time during the test cannot
      // distort the gaps.
      times.push_back(std::chrono::steady_clock::now());
    }
  };
  auto delegate = std::make_shared<Timed>();
  auto manager = LocationManager::create(zpos::makeLocationBackend("nmea:" + path + "?speed=10"));
  manager->setDelegate(delegate);
  manager->startUpdatingLocation();
  ASSERT_TRUE(runWithin(RunLoop::main(), 5s, "the replay across midnight to end"));
  ASSERT_EQ(delegate->times.size(), 3u);
  // The bounds lie 10 ms below the nominal 200 and 100 ms, and there is no upper bound, so a slow
  // machine does not fail the test. The gap between the first two reports is the step over
  // midnight itself.
  EXPECT_GE(delegate->times[2] - delegate->times[0], 190ms);
  EXPECT_GE(delegate->times[1] - delegate->times[0], 90ms);
}

// A garbled RMC date (a receiver across the week rollover) keeps the fix; the log says so once.
TEST_F(NmeaReplay, AGarbledDateKeepsItsFixAndIsLoggedOnce) {
  zelmora::test::LogCapture log;
  std::string path = write({
      withChecksum("GPRMC,120000,A,4807.0380,N,01131.0000,E,0.0,0.0,2208-1,,"),
      withChecksum("GPRMC,120001,A,4808.0380,N,01131.0000,E,0.0,0.0,2208-1,,"),
  });
  Recorder recorder;
  runSetting("nmea:" + path + "?speed=1000", recorder);
  // The minutes are turned into fractions of a degree: 4807.0380 is 48 + 7.038 / 60 = 48.117300,
  // and 01131.0000 is 11 + 31 / 60 = 11.516667.
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"fix 48.117300 11.516667", "fix 48.133967 11.516667"}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("an RMC date cannot be read"), std::string::npos) << lines[0];
}

TEST_F(NmeaReplay, AHostileLogEndsTheReplayQuietly) {
  std::string huge(1 << 20, 'x');
  // The length is given because the string would otherwise end at its first NUL. Ten takes in the
  // nine characters written and the NUL that closes the literal.
  std::string nul("\0\0\0$GPGGA", 10);
  std::string path = write({huge, nul, std::string(5000, ','), "$*", "$", gga(1, 10.0)});
  zelmora::test::LogCapture log;
  Recorder recorder;
  runSetting("nmea:" + path + "?speed=1000", recorder);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"fix 10.000000 -2.000000"}));
  // One entry for each of the five unreadable lines, which is still under the limit of ten that
  // are logged singly.
  EXPECT_EQ(log.lines().size(), 5u);
}

// Many blocks of input, with lines across the edges between them, are told whole and in order.
TEST_F(NmeaReplay, ALongLogIsToldWholeAndInOrder) {
  constexpr int kEpochs = 20000;
  {
    // The inner block closes the stream, so the whole log is on disk before the replay opens it.
    std::ofstream out(dir_ / "long.nmea", std::ios::binary);
    for (int i = 0; i < kEpochs; ++i) {
      const int tenths = i;  // 10 Hz from midnight
      char body[160];
      // The altitude is the epoch's own index, which lets the check below spot a lost, repeated or
      // swapped fix. For i = 12345 the time is 1234.5 s, written as 002034.5.
      std::snprintf(body, sizeof body,
                    "GPGGA,%02d%02d%02d.%d,4800.0000,N,00200.0000,W,1,08,1.0,%d.0,M,,M,,",
                    tenths / 36000, tenths / 600 % 60, tenths / 10 % 60, tenths % 10, i);
      // Trailing blanks of varying length move the line ends about in the blocks.
      out << withChecksum(body) << std::string(static_cast<std::size_t>(i % 53), ' ') << "\r\n";
    }
  }
  struct Altitudes : zpos::LocationManagerDelegate {
    std::vector<double> seen;
    void didUpdateToLocation(const std::shared_ptr<LocationManager>&,
                             const std::shared_ptr<const Fix>& fix,
                             const std::shared_ptr<const Fix>&) override {
      seen.push_back(fix->altitude());
    }
    void didFailWithError(const std::shared_ptr<LocationManager>&,
                          const std::shared_ptr<const Error>&) override {
      // No altitude in this log is negative, so a failure stands out in the list.
      seen.push_back(-1.0);
    }
  };
  zelmora::test::LogCapture log;
  auto delegate = std::make_shared<Altitudes>();
  auto manager = LocationManager::create(
      zpos::makeLocationBackend("nmea:" + (dir_ / "long.nmea").string() + "?speed=1e9"));
  manager->setDelegate(delegate);
  manager->startUpdatingLocation();
  ASSERT_TRUE(runWithin(RunLoop::main(), 20s, "the whole log"));
  ASSERT_EQ(delegate->seen.size(), static_cast<std::size_t>(kEpochs));
  for (int i = 0; i < kEpochs; ++i) {
    ASSERT_EQ(delegate->seen[static_cast<std::size_t>(i)], i) << "fix " << i;
  }
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// However many lines a log spoils, the log of them stays short: the first ten, a count at the
// end, and the first 32 sentence types that are not read.
TEST_F(NmeaReplay, TheLogOfLinesLeftOutIsBounded) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    lines.push_back("garbage " + std::to_string(i));
    char type[16];
    // The number makes each type new, P0000 to P0999, so remembering the types already logged does
    // not by itself keep the log short.
    std::snprintf(type, sizeof type, "P%04d", i);  // a new proprietary type on every line
    lines.push_back(withChecksum(std::string(type) + ",1"));
  }
  lines.push_back(gga(1, 10.0));
  std::string path = write(lines);
  zelmora::test::LogCapture log;
  Recorder recorder;
  runSetting("nmea:" + path + "?speed=1000", recorder);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"fix 10.000000 -2.000000"}));
  const auto logged = log.lines();
  // Ten skipped lines, 32 types and two further entries, of which the test pins down only the
  // last, the total.
  ASSERT_EQ(logged.size(), 10u + 32u + 1u + 1u);
  int skipped = 0, types = 0;
  for (const auto& line : logged) {
    // A match adds one. The closing total says "lines skipped" and so is not counted here.
    skipped += line.find("sentence skipped") != std::string::npos;
    types += line.find("sentences are not read") != std::string::npos;
  }
  EXPECT_EQ(skipped, 10);
  EXPECT_EQ(types, 32);
  // The total covers the garbage lines alone; the thousand well-formed sentences of unread types
  // are not part of it.
  EXPECT_NE(logged.back().find("1000 lines skipped in all"), std::string::npos) << logged.back();
}

// At the slowest pace allowed, the next epoch of a log can be ages away: it waits, and the
// count of its due time saturates instead of overflowing.
TEST_F(NmeaReplay, TheSlowestPaceWaitsInsteadOfOverflowing) {
  // Twelve hours of the log later: more than a thousand years at this pace.
  std::string path = write(
      {gga(0, 10.0), withChecksum("GPGGA,235900,1100.0000,N,00200.0000,W,1,08,1.0,12.0,M,,M,,")});
  zelmora::test::LogCapture log;
  Recorder recorder;
  auto delegate = std::shared_ptr<Recorder>(&recorder, [](Recorder*) {});
  // A loop of its own, declared before the manager so that it outlives it.
  zp::RunLoop loop;
  auto manager =
      LocationManager::create(zpos::makeLocationBackend("nmea:" + path + "?speed=1e-6"), loop);
  manager->setDelegate(delegate);
  manager->startUpdatingLocation();
  // The step from 12:00:00 to 23:59:00 is 43140 s, or about 4.3e19 ns at this pace, while a signed
  // 64-bit count ends near 9.2e18. A due time that wrapped round could lie in the past and deliver
  // the second fix before the stop. Zero asks for a stop by the given function, not by a signal.
  const auto took = zelmora::test::timeToStop(
      loop, 0, [&] { manager->stopUpdatingLocation(); }, 300ms);
  ASSERT_TRUE(took.has_value());
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"fix 10.000000 -2.000000"}));
}

// speed=max keeps no pace: twelve hours of the log (43 s at a thousand times) come at once.
TEST_F(NmeaReplay, AtMaxSpeedEveryEpochComesAsSoonAsItIsRead) {
  std::string path = write(
      {gga(0, 10.0), withChecksum("GPGGA,180000,1100.0000,N,00200.0000,W,1,08,1.0,12.0,M,,M,,"),
       withChecksum("GPGGA,235900,1200.0000,N,00200.0000,W,1,08,1.0,12.0,M,,M,,")});
  Recorder recorder;
  // Even a thousandfold pace would need 43 s, far beyond the five seconds runSetting() allows, so
  // the full list shows that no waiting took place.
  runSetting("nmea:" + path + "?speed=max", recorder);
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"fix 10.000000 -2.000000", "fix 11.000000 -2.000000",
                                      "fix 12.000000 -2.000000"}));
}

// The parameter is the signal to stop by, or 0 for a call to stopUpdatingLocation(). NmeaReplay
// already derives from Test, so only the parameter interface is added; TestWithParam would bring
// in Test a second time.
class EndlessLog : public NmeaReplay, public ::testing::WithParamInterface<int> {};

// A 2 GB log of one line (a sparse file: it takes no room) is read in slices: a signal or a
// stop is honoured at once, long before the line ends.
TEST_P(EndlessLog, StopsPromptly) {
  const auto path = dir_ / "one-line.nmea";
  std::ofstream(path).close();
  // resize_file needs an existing file, hence the empty one made first. The added bytes read as
  // zeros, so no line end ever comes. The shift is done in unsigned long long because 2 << 30 does
  // not fit a 32-bit int.
  std::filesystem::resize_file(path, 2ull << 30);
  zelmora::test::LogCapture log;
  zp::RunLoop loop;
  auto manager = LocationManager::create(zpos::makeLocationBackend("nmea:" + path.string()), loop);
  manager->startUpdatingLocation();
  const auto took =
      zelmora::test::timeToStop(loop, GetParam(), [&] { manager->stopUpdatingLocation(); });
  ASSERT_TRUE(took.has_value());
  EXPECT_LT(*took, 100ms);
  // A signal ends the run but leaves the replay going and holding the loop, so it is stopped here
  // before the loop is expected to fall idle. In the case of 0 this repeats the earlier stop.
  manager->stopUpdatingLocation();
  EXPECT_TRUE(runWithin(loop, 2s, "the stopped replay to let the loop go"));
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();  // the line has not ended
}

INSTANTIATE_TEST_SUITE_P(Signals, EndlessLog, ::testing::Values(SIGINT, SIGTERM, 0),
                         [](const auto& info) {
                           // Zero is no signal and has no abbreviation: sigabbrev_np would return
                           // null, from which a std::string must not be built.
                           return info.param ? std::string(sigabbrev_np(info.param))
                                             : std::string("stop");
                         });

}  // namespace
