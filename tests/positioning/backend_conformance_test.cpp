// The backend contract, checked against the backends that need no outside service; the
// backends that read a device or a service add their cases in their own files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "positioning/backend_conformance.h"
#include "support/nmea_text.h"
#include "support/scripted_backend.h"
#include "support/watchdog.h"
#include "zelmora/platform/run_loop.h"

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using namespace std::chrono_literals;
using zelmora::test::BackendCase;
using zelmora::test::BackendConformance;
using zelmora::test::BackendUnderTest;
using zelmora::test::lingerAfter;
using zelmora::test::runWithin;

// Reports come on the loop's thread only, a failure is never repeated without a fix between,
// and the loop is let go once the backend has said all it has (or once it is stopped).
TEST_P(BackendConformance, ReportsOnTheLoopThreadOnceEachAndLetsTheLoopGo) {
  auto backend = under_->make();
  if (!under_->endsByItself()) {
    // A live source would hold the loop for good, so its third report stops it, from within the
    // listener's call. Three reports leave room for a failure between two fixes.
    listener_.afterReport = [&] {
      if (listener_.reports.size() == 3) backend->stop();
    };
  }
  startOnLoop(*backend);
  ASSERT_TRUE(runWithin(loop_, 5s, "the backend to let the run loop go"));
  ASSERT_FALSE(listener_.reports.empty()) << "no report at all";
  for (std::size_t i = 0; i < listener_.reports.size(); ++i) {
    EXPECT_TRUE(listener_.reports[i].onLoopThread) << "report " << i;
    // Only neighbours are compared: fix, failure 0, fix, failure 0 passes, and so does failure 0
    // followed by failure 2, while failure 0 twice running does not.
    if (i > 0 && !listener_.reports[i].fix) {
      EXPECT_FALSE(!listener_.reports[i - 1].fix &&
                   listener_.reports[i - 1].code == listener_.reports[i].code)
          << "failure " << listener_.reports[i].code << " reported twice in a row at " << i;
    }
  }
}

// The stop comes from inside the backend's own report, so a backend has to bear being stopped
// while it is still calling its listener. The 300 ms pause keeps the loop turning afterwards;
// without it the loop could return before a late report had its chance to arrive.
TEST_P(BackendConformance, NothingArrivesAfterStop) {
  auto backend = under_->make();
  listener_.afterReport = [&] {
    backend->stop();
    lingerAfter(loop_, 300ms);
  };
  startOnLoop(*backend);
  ASSERT_TRUE(runWithin(loop_, 5s, "the first report and the pause after the stop"));
  EXPECT_EQ(listener_.reports.size(), 1u);
}

// Start and stop share one task on the loop, so no other task runs between them. The test
// therefore also rules out a backend that reports from within start() itself.
TEST_P(BackendConformance, AStopRightAfterStartSilencesIt) {
  auto backend = under_->make();
  loop_.post([&] {
    backend->start(loop_, listener_);
    backend->stop();
    lingerAfter(loop_, 200ms);
  });
  under_->startFeeding();
  ASSERT_TRUE(runWithin(loop_, 5s, "the pause after the stop"));
  EXPECT_TRUE(listener_.reports.empty());
}

// The second backend is the measure: started once, it shows how many reports one start gives. If
// the doubled start counted twice, listener_ would hold more reports than single.
TEST_P(BackendConformance, StartTwiceIsOneStartAndStopWithoutStartIsHarmless) {
  auto twice = under_->make();
  auto once = under_->make();
  twice->stop();  // never started
  zelmora::test::RecordingListener single;
  single.loop = &loop_;
  loop_.post([&] {
    twice->start(loop_, listener_);
    twice->start(loop_, listener_);
    once->start(loop_, single);
  });
  under_->startFeeding();
  if (under_->endsByItself()) {
    ASSERT_TRUE(runWithin(loop_, 5s, "both backends to finish"));
    EXPECT_EQ(listener_.reports.size(), single.reports.size());
  } else {
    // Only listener_ has this hook, so a report to single stops nothing. The first report to
    // listener_ stops both backends, and a second one from the doubled start would raise the count
    // to 2.
    listener_.afterReport = [&] {
      twice->stop();
      once->stop();
    };
    ASSERT_TRUE(runWithin(loop_, 5s, "a report and the stops"));
    EXPECT_EQ(listener_.reports.size(), 1u);
  }
}

// The loop and the listener belong to the fixture and outlive the backend. The loop's return shows
// that destruction alone, with no stop() before it, gives up the backend's hold.
TEST_P(BackendConformance, DestroyedWhileActiveItLetsTheLoopGoAndSaysNothing) {
  auto backend = under_->make();
  loop_.post([&] {
    backend->start(loop_, listener_);
    backend.reset();
  });
  under_->startFeeding();
  ASSERT_TRUE(runWithin(loop_, 5s, "the destroyed backend to let the run loop go"));
  EXPECT_TRUE(listener_.reports.empty());
}

TEST_P(BackendConformance, StartsAgainAfterStop) {
  auto backend = under_->make();
  int runs = 0;
  listener_.afterReport = [&] {
    backend->stop();
    // The new start is posted, not called, so it runs after the report and its stop() have
    // returned. The second report makes runs 2 and posts nothing more, which ends the test.
    if (++runs == 1) loop_.post([&] { backend->start(loop_, listener_); });
  };
  startOnLoop(*backend);
  ASSERT_TRUE(runWithin(loop_, 5s, "a report from each of two starts"));
  EXPECT_EQ(runs, 2);
}

// --- The backends that need nothing from outside ---

namespace {

using zelmora::test::SettingBackend;
using zelmora::test::withChecksum;

class ReplayBackend : public BackendUnderTest {
 public:
  ReplayBackend() {
    // The process id keeps test programs running side by side apart, and the counter keeps apart
    // the instances within one program.
    dir_ = std::filesystem::temp_directory_path() /
           ("zelmora-conformance-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    std::ofstream out(dir_ / "walk.nmea", std::ios::binary);
    // Two fixes, a lost stretch of two epochs, one more fix.
    for (int s = 0; s < 5; ++s) {
      // Seconds 0, 1 and 4 have a position; 2 and 3 do not. Two lost epochs in a row are what
      // tests that a loss is not reported twice.
      const bool lost = s == 2 || s == 3;
      char body[128];
      // Both formats take the same single argument, the second, so the sentences run from 120000
      // to 120004 whichever is chosen.
      std::snprintf(body, sizeof body,
                    lost ? "GPGGA,1200%02d,,,,,0,00,,,,,,,"
                         : "GPGGA,1200%02d,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
                    s);
      out << withChecksum(body) << "\r\n";
    }
  }
  ~ReplayBackend() override {
    // With an error code, remove_all reports a failed removal through it instead of throwing,
    // which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::unique_ptr<zpos::LocationBackend> make() override {
    // At its own pace the log spans four seconds, close to the five that each run allows, and one
    // test plays it from the start twice.
    return zpos::makeLocationBackend("nmea:" + (dir_ / "walk.nmea").string() + "?speed=1000");
  }
  bool endsByItself() const override { return true; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
};

// One flag sets both the script's behaviour and the answer of endsByItself(), so the two cannot
// disagree. The script has four steps, enough for the third report at which a holding backend is
// stopped.
class ScriptedBackend : public BackendUnderTest {
 public:
  explicit ScriptedBackend(bool hold) : hold_(hold) {}
  std::unique_ptr<zpos::LocationBackend> make() override {
    auto fix = std::make_shared<const zpos::Fix>(zpos::FixCoordinate{1, 2}, 0, 5, -1,
                                                 zpos::Fix::Clock::now());
    auto lost = std::make_shared<const zp::Error>(zpos::kLocationErrorDomain, 0, "lost");
    return std::make_unique<zelmora::test::ScriptedLocationBackend>(
        std::vector<zelmora::test::ScriptedLocationBackend::Step>{
            {fix, nullptr}, {nullptr, lost}, {fix, nullptr}, {fix, nullptr}},
        hold_);
  }
  bool endsByItself() const override { return !hold_; }

 private:
  bool hold_;
};

// The returned function runs later, when a test is set up, so it keeps copies of the arguments,
// not references. Each call builds a new object, and no state passes from one test to the next.
template <typename T, typename... Args>
std::function<std::unique_ptr<BackendUnderTest>()> make(Args... args) {
  return [=] { return std::make_unique<T>(args...); };
}

}  // namespace

// A setting that names no known backend and a log that cannot be opened are held to the same
// contract as a working one: the failure comes on the loop's thread, and the loop is then let go.
// They count as ending by themselves.
INSTANTIATE_TEST_SUITE_P(
    Builtin, BackendConformance,
    ::testing::Values(BackendCase{"fixed",
                                  make<SettingBackend>(std::string("fixed:48.5,-2.25"), true)},
                      BackendCase{"unset", make<SettingBackend>(std::string(), true)},
                      BackendCase{"bad_setting", make<SettingBackend>(std::string("bogus:"), true)},
                      BackendCase{"unreadable_log",
                                  make<SettingBackend>(std::string("nmea:/nonexistent/log"), true)},
                      BackendCase{"replay", make<ReplayBackend>()},
                      BackendCase{"scripted", make<ScriptedBackend>(false)},
                      BackendCase{"scripted_holding", make<ScriptedBackend>(true)}),
    zelmora::test::BackendCaseName());
