// The gpsd backend against a real gpsd, started by each test on its own loopback ports and fed
// NMEA sentences over UDP: the fixes that sentences give, stretches without a fix, silence, a
// gpsd without receiver, a gpsd that is absent, killed and started again; the probe of the
// automatic choice; and the backend contract of the conformance suite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/gpsd.h"
#include "positioning/backend_conformance.h"
#include "positioning/registry.h"
#include "support/epoll_watch.h"
#include "support/gpsd_instance.h"
#include "support/log_capture.h"
#include "support/nmea_text.h"
#include "support/require_program.h"
#include "support/scoped_env.h"
#include "support/watchdog.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/location_manager.h"

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using namespace std::chrono_literals;
using zelmora::test::BackendConformance;
using zelmora::test::Epoch;
using zelmora::test::epochAt;
using zelmora::test::GpsdInstance;
using zelmora::test::withChecksum;
using Clock = std::chrono::steady_clock;

namespace {

// Every wait on gpsd is bounded by this; fixes usually arrive within a millisecond.
constexpr auto kPatience = 3s;

std::size_t openDescriptors() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

struct Seen {
  bool fix = false;
  long code = -1;
  std::string text;
  std::shared_ptr<const zpos::Fix> location;
  Clock::time_point at;
  bool onLoopThread = false;
};

// One backend on a loop of its own, started on the loop; the test's script runs on another
// thread and looks at the reports as they come.
class Session : public zpos::LocationBackendListener {
 public:
  explicit Session(const std::string& setting) : backend_(zpos::makeLocationBackend(setting)) {}

  void backendDidUpdate(std::shared_ptr<const zpos::Fix> location) override {
    add({true, -1, "", std::move(location), Clock::now(), loop_.isCurrentThread()});
  }
  void backendDidFail(std::shared_ptr<const zp::Error> error) override {
    add({false, error->code(), std::string(error->localizedDescription().view()), nullptr,
         Clock::now(), loop_.isCurrentThread()});
  }
  void backendDidUpdateSky(std::shared_ptr<const zpos::Sky> sky) override {
    {
      std::lock_guard lock(mutex_);
      skies_.push_back(std::move(sky));
    }
    changed_.notify_all();
  }
  std::vector<std::shared_ptr<const zpos::Sky>> skies() const {
    std::lock_guard lock(mutex_);
    return skies_;
  }
  // From the script: waits until `ready` holds for the skies so far.
  bool waitForSkies(
      const std::function<bool(const std::vector<std::shared_ptr<const zpos::Sky>>&)>& ready,
      std::chrono::milliseconds bound, const std::string& what) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, bound, [&] { return ready(skies_); })) return true;
    ADD_FAILURE() << "waited " << bound.count() << " ms for " << what << "; " << skies_.size()
                  << " skies came";
    return false;
  }

  // Starts the backend, runs the loop on this thread while `script` runs on another, and stops
  // the backend when the script is done.
  void run(const std::function<void()>& script, std::chrono::milliseconds bound) {
    loop_.post([this] { backend_->start(loop_, *this); });
    std::thread driver([&] {
      script();
      loop_.post([this] { backend_->stop(); });
    });
    zelmora::test::runWithin(loop_, bound, "the script to finish and the backend to stop");
    driver.join();
  }

  std::string name() const { return backend_->name(); }

  // From the script: waits until `ready` holds for the reports so far.
  bool waitFor(const std::function<bool(const std::vector<Seen>&)>& ready,
               std::chrono::milliseconds bound, const std::string& what) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, bound, [&] { return ready(seen_); })) return true;
    ADD_FAILURE() << "waited " << bound.count() << " ms for " << what
                  << "; reports so far: " << summaryLocked();
    return false;
  }
  bool waitForCount(std::size_t count, std::chrono::milliseconds bound) {
    return waitFor([count](const auto& s) { return s.size() >= count; }, bound,
                   std::to_string(count) + " reports");
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  // "F" for a fix, the code for a failure: "F0FF2F".
  std::string summary() const {
    std::lock_guard lock(mutex_);
    return summaryLocked();
  }

 private:
  void add(Seen s) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(s));
    }
    changed_.notify_all();
  }
  std::string summaryLocked() const {
    std::string text;
    for (const Seen& s : seen_) text += s.fix ? "F" : std::to_string(s.code);
    return text;
  }

  zp::RunLoop loop_;
  std::unique_ptr<zpos::LocationBackend> backend_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  std::vector<std::shared_ptr<const zpos::Sky>> skies_;
};

// Sends an epoch every 20 ms, stamped with the wall clock, until destroyed.
class Feeder {
 public:
  Feeder(const GpsdInstance& gpsd, double latitude = 48.1173, double longitude = 11.5166667)
      : thread_([this, &gpsd, latitude, longitude] {
          while (!done_) {
            const Epoch e = epochAt(std::chrono::system_clock::now(), latitude, longitude);
            gpsd.send(e.gga);
            gpsd.send(e.rmc);
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~Feeder() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

#define NEEDS_GPSD() ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::gpsdUnavailable())

// --- Settings ---

struct SettingCase {
  const char* setting;
  const char* complaint;  // a part of the message
};

void PrintTo(const SettingCase& c, std::ostream* os) {
  *os << c.setting;
}

class GpsdBadSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(GpsdBadSetting, IsRefusedWithAReason) {
  zp::RunLoop loop;
  struct Listener : zpos::LocationBackendListener {
    std::vector<std::pair<long, std::string>> failures;
    void backendDidUpdate(std::shared_ptr<const zpos::Fix>) override {
      failures.emplace_back(-1, "a fix");
    }
    void backendDidFail(std::shared_ptr<const zp::Error> e) override {
      failures.emplace_back(e->code(), std::string(e->localizedDescription().view()));
    }
  } seen;
  auto backend = zpos::makeLocationBackend(GetParam().setting);
  loop.post([&] { backend->start(loop, seen); });
  ASSERT_TRUE(zelmora::test::runWithin(loop, 2s, "the refusal"));
  ASSERT_EQ(seen.failures.size(), 1u);
  EXPECT_EQ(seen.failures[0].first, zpos::kLocationBadSetting);
  EXPECT_NE(seen.failures[0].second.find(GetParam().complaint), std::string::npos)
      << seen.failures[0].second;
}

INSTANTIATE_TEST_SUITE_P(
    Gpsd, GpsdBadSetting,
    ::testing::Values(SettingCase{"gpsd:", "expected gpsd[://HOST[:PORT]]"},
                      SettingCase{"gpsd://", "expected gpsd[://HOST[:PORT]]"},
                      SettingCase{"gpsd:127.0.0.1", "expected gpsd[://HOST[:PORT]]"},
                      SettingCase{"gpsd://:2947", "expected gpsd[://HOST[:PORT]]"},
                      SettingCase{"gpsd://host:", "the port is missing"},
                      SettingCase{"gpsd://host:0", "from 1 to 65535"},
                      SettingCase{"gpsd://host:65536", "from 1 to 65535"},
                      SettingCase{"gpsd://host:29x7", "from 1 to 65535"},
                      SettingCase{"gpsd://host:99999999999999999999", "from 1 to 65535"},
                      SettingCase{"gpsd://::1", "in brackets"},
                      SettingCase{"gpsd://[::1", "expected gpsd[://HOST[:PORT]]"},
                      SettingCase{"gpsd://[]:2947", "expected gpsd[://HOST[:PORT]]"},
                      SettingCase{"gpsd://[::1]2947", "expected gpsd[://HOST[:PORT]]"},
                      SettingCase{"gpsd://host/path", "is not a host name"},
                      SettingCase{"gpsd://user@host", "is not a host name"},
                      SettingCase{"gpsd://host?speed=2", "unknown parameter \"speed\""},
                      SettingCase{"gpsd://host?timeout=1&x=2", "unknown parameter \"x\""},
                      SettingCase{"gpsd://host?timeout=0", "the timeout must be"},
                      SettingCase{"gpsd://host?timeout=-1", "the timeout must be"},
                      SettingCase{"gpsd://host?timeout=soon", "the timeout must be"},
                      SettingCase{"gpsd?timeout=0", "the timeout must be"},
                      SettingCase{"gpsd?port=2947", "unknown parameter \"port\""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Each accepted form reaches the test's gpsd (which listens on 127.0.0.1 and ::1).
TEST(GpsdSetting, EveryFormOfTheAddressReachesGpsd) {
  NEEDS_GPSD();
  GpsdInstance gpsd;
  Feeder feeder(gpsd);
  const std::string port = std::to_string(gpsd.port());
  for (const std::string& setting :
       {"gpsd://127.0.0.1:" + port, "gpsd://[::1]:" + port, "gpsd://localhost:" + port,
        "gpsd://127.0.0.1:" + port + "?timeout=2.5"}) {
    SCOPED_TRACE(setting);
    Session session(setting);
    session.run([&] { session.waitForCount(1, kPatience); }, 10s);
    auto seen = session.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen[0].fix) << session.summary();
  }
}

// Plain "gpsd" is the usual address, which every failure names (a gpsd of the machine's own
// may answer there instead, with a fix).
TEST(GpsdSetting, PlainGpsdIsTheUsualAddress) {
  Session session("gpsd");
  EXPECT_EQ(session.name(), "gpsd");
  session.run([&] { session.waitForCount(1, kPatience); }, 10s);
  auto seen = session.seen();
  ASSERT_FALSE(seen.empty());
  if (!seen[0].fix) {
    EXPECT_EQ(seen[0].text.rfind("gpsd at 127.0.0.1:2947", 0), 0u) << seen[0].text;
  }
}

// --- Fixes from sentences ---

// What every fix of a case must carry.
struct FixValues {
  double latitude, longitude, altitude, horizontal, vertical, speed, course;
};

struct FixCase {
  const char* name;
  // Sentence bodies of each cycle; "{T}" becomes the cycle's time, "{D}" its date. The first
  // cycle is also fed, with earlier times, until the backend has said something: gpsd keeps
  // nothing for a client that connects later, so the test cannot know sooner that it listens.
  std::vector<std::vector<std::string>> cycles;
  const char* reports;         // after that: "F" a fix, "0" location unknown
  std::vector<int> fixCycles;  // the cycle whose time each fix carries
  std::optional<FixValues> values;
};

std::string stamped(std::string body, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> t(duration_cast<milliseconds>(when - day));
  char hms[16], dmy[8];
  std::snprintf(hms, sizeof hms, "%02d%02d%02d.%02d", static_cast<int>(t.hours().count()),
                static_cast<int>(t.minutes().count()), static_cast<int>(t.seconds().count()),
                static_cast<int>(t.subseconds().count() / 10));
  std::snprintf(dmy, sizeof dmy, "%02u%02u%02d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()) % 100);
  for (auto [key, value] : {std::pair{"{T}", hms}, std::pair{"{D}", dmy}}) {
    for (std::size_t at; (at = body.find(key)) != std::string::npos;) body.replace(at, 3, value);
  }
  return withChecksum(body);
}

const std::vector<std::string> kFixNorthEast = {
    "GPGGA,{T},4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
    "GPRMC,{T},A,4807.0380,N,01131.0000,E,022.4,084.4,{D},003.1,W"};
const std::vector<std::string> kNoFix = {"GPGGA,{T},,,,,0,00,,,,,,,", "GPRMC,{T},V,,,,,,,{D},,"};

void PrintTo(const FixCase& c, std::ostream* os) {
  *os << c.name;
}

class GpsdFixes : public ::testing::TestWithParam<FixCase> {};

TEST_P(GpsdFixes, SentencesGiveTheseReports) {
  NEEDS_GPSD();
  const FixCase& c = GetParam();
  GpsdInstance gpsd;
  Session session(gpsd.setting());
  using namespace std::chrono;
  const auto base = floor<seconds>(system_clock::now()) + 60s;
  std::size_t primed = 0;
  session.run(
      [&] {
        // Until the backend speaks, the first cycle with earlier times, every 20 ms.
        for (int k = 0; session.count() == 0 && k < 150; ++k) {
          for (const auto& body : c.cycles[0]) gpsd.send(stamped(body, base - 30s + k * 100ms));
          std::this_thread::sleep_for(20ms);
        }
        primed = session.count();
        ASSERT_GT(primed, 0u) << "no report while priming";
        for (std::size_t i = 0; i < c.cycles.size(); ++i) {
          for (const auto& body : c.cycles[i]) gpsd.send(stamped(body, base + seconds(i)));
          std::this_thread::sleep_for(30ms);
        }
        const std::size_t want = primed + std::string(c.reports).size();
        session.waitForCount(want, kPatience);
        std::this_thread::sleep_for(200ms);  // time for a report too many
      },
      15s);
  auto seen = session.seen();
  ASSERT_GE(seen.size(), primed);
  seen.erase(seen.begin(), seen.begin() + static_cast<long>(primed));
  std::string kinds;
  for (const Seen& s : seen) kinds += s.fix ? "F" : std::to_string(s.code);
  EXPECT_EQ(kinds, c.reports);
  std::size_t fix = 0;
  for (const Seen& s : seen) {
    EXPECT_TRUE(s.onLoopThread);
    if (!s.fix) continue;
    ASSERT_LT(fix, c.fixCycles.size());
    const zpos::Fix& l = *s.location;
    EXPECT_EQ(l.timestamp(), base + seconds(c.fixCycles[fix])) << "fix " << fix;
    if (c.values) {
      const FixValues& v = *c.values;
      EXPECT_NEAR(l.coordinate().latitude, v.latitude, 1e-7);
      EXPECT_NEAR(l.coordinate().longitude, v.longitude, 1e-7);
      EXPECT_NEAR(l.altitude(), v.altitude, 1e-6);
      EXPECT_NEAR(l.horizontalAccuracy(), v.horizontal, 1e-6);
      EXPECT_NEAR(l.verticalAccuracy(), v.vertical, 1e-6);
      EXPECT_NEAR(l.speed(), v.speed, 1e-3);
      EXPECT_NEAR(l.course(), v.course, 1e-6);
    }
    ++fix;
  }
}

// gpsd 3.22's figures: eph is 19 m per unit of HDOP, epv 23 m per unit of VDOP (only with a
// GSA); speed arrives in m/s (22.4 knots = 11.524 m/s).
INSTANTIATE_TEST_SUITE_P(
    Gpsd, GpsdFixes,
    ::testing::Values(
        FixCase{"three_d_north_east",
                {kFixNorthEast, kFixNorthEast, kFixNorthEast},
                "FFF",
                {0, 1, 2},
                FixValues{48.1173, 11.516666667, 545.4, 17.1, -1.0, 11.524, 84.4}},
        FixCase{"south_west_with_vertical_accuracy",
                {{"GPGGA,{T},3351.0000,S,15112.0000,W,1,08,0.9,12.5,M,46.9,M,,",
                  "GPGSA,A,3,04,05,09,12,24,25,,,,,,,1.8,0.9,1.5",
                  "GPRMC,{T},A,3351.0000,S,15112.0000,W,010.0,271.5,{D},003.1,W"}},
                "F",
                {0},
                FixValues{-33.85, -151.2, 12.5, 17.1, 34.5, 5.144, 271.5}},
        FixCase{"rmc_alone_is_two_d_without_accuracy",
                {{"GPRMC,{T},A,4807.0380,N,01131.0000,E,000.0,,{D},,"},
                 {"GPRMC,{T},A,4807.0380,N,01131.0000,E,000.0,,{D},,"}},
                "FF",
                {0, 1},
                FixValues{48.1173, 11.516666667, 0.0, -1.0, -1.0, 0.0, -1.0}},
        FixCase{"no_altitude_is_two_d",
                {{"GPGGA,{T},4807.0380,N,01131.0000,E,1,08,0.9,,,,,,",
                  "GPRMC,{T},A,4807.0380,N,01131.0000,E,005.0,045.0,{D},,"}},
                "F",
                {0},
                FixValues{48.1173, 11.516666667, 0.0, 17.1, -1.0, 2.572, 45.0}},
        // A lost fix is said once per stretch; after it gpsd sends a TPV per sentence for a
        // while, two with each time stamp, and each time stamp still gives one fix.
        FixCase{"fix_lost_and_found_twice",
                {kFixNorthEast, kNoFix, kNoFix, kNoFix, kFixNorthEast, kFixNorthEast, kFixNorthEast,
                 kNoFix, kNoFix, kNoFix, kFixNorthEast},
                "F0FFF0F",
                {0, 4, 5, 6, 10},
                std::nullopt},
        // The first cycle with a fix after a start without one brings gpsd's TPVs no time.
        FixCase{"no_fix_from_the_start",
                {kNoFix, kNoFix, kNoFix, kFixNorthEast, kFixNorthEast, kFixNorthEast},
                "FF",
                {4, 5},
                std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The members beyond the position, as gpsd reads them from the test's own sentences: its
// TPV's status, mode and climb (from the altitudes of successive cycles), and its GST, which it
// reports before the TPV of the same time and which then gives the accuracies.
TEST(GpsdFixDetails, TpvAndGstGiveModeQualityClimbAndErrors) {
  NEEDS_GPSD();
  GpsdInstance gpsd;
  Session session(gpsd.setting());
  using namespace std::chrono;
  const auto base = floor<seconds>(system_clock::now()) + 60s;
  const auto cycle = [&](int i) {
    const std::string altitude = std::to_string(545 + i) + ".0";
    for (const std::string& body :
         {std::string("GNRMC,{T},A,4807.038,N,01131.000,E,2.72,20.0,{D},,,D"),
          "GNGGA,{T},4807.038,N,01131.000,E,2,14,0.8," + altitude + ",M,46.9,M,,",
          std::string("GNGSA,A,3,04,05,09,12,,,,,,,,,1.6,0.8,1.4,1"),
          std::string("GPGST,{T},13,,,,1.8,2.4,3.1"),
          std::string("GNGLL,4807.038,N,01131.000,E,{T},A,D")}) {
      gpsd.send(stamped(body, base + seconds(i)));
    }
  };
  session.run(
      [&] {
        // gpsd learns the receiver's cycle over the first few; then each gives one fix.
        for (int i = 0; i < 40 && session.count() < 4; ++i) {
          cycle(i);
          std::this_thread::sleep_for(50ms);
        }
        session.waitForCount(4, kPatience);
      },
      15s);
  const auto seen = session.seen();
  ASSERT_GE(seen.size(), 4u) << session.summary();
  const Seen& last = seen.back();
  ASSERT_TRUE(last.fix) << session.summary();
  const zpos::Fix& f = *last.location;
  EXPECT_EQ(f.source(), "gpsd at 127.0.0.1:" + std::to_string(gpsd.port()));
  EXPECT_EQ(f.mode(), zpos::FixMode::ThreeD);
  EXPECT_EQ(f.quality(), zpos::FixQuality::Dgps);
  ASSERT_TRUE(f.climb());
  EXPECT_NEAR(*f.climb(), 1.0, 1e-6);  // a metre a second
  EXPECT_NEAR(f.speed(), 2.72 * 1852.0 / 3600.0, 1e-3);
  EXPECT_NEAR(f.course(), 20.0, 1e-6);
  EXPECT_EQ(f.details().latitudeError, 1.8);
  EXPECT_EQ(f.details().longitudeError, 2.4);
  EXPECT_EQ(f.details().altitudeError, 3.1);
  EXPECT_NEAR(f.horizontalAccuracy(), 3.0, 1e-9);  // the GST's, not gpsd's eph
  EXPECT_NEAR(f.verticalAccuracy(), 3.1, 1e-9);
  // gpsd gives the dilutions and the satellites in its SKY, which a cycle without GSV lacks.
  EXPECT_FALSE(f.hdop());
  EXPECT_FALSE(f.satellitesUsed());
}

// --- The sky ---

// "GPS 12 45 210 38 used"; "-" for an unknown value.
std::string textOf(const zpos::Satellite& s) {
  const auto value = [](const std::optional<double>& v) {
    return v ? std::to_string(static_cast<int>(*v)) : std::string("-");
  };
  return std::string(zpos::satelliteSystemName(s.system)) + " " + std::to_string(s.id) + " " +
         value(s.elevation) + " " + value(s.azimuth) + " " + value(s.snr) + (s.used ? " used" : "");
}

// gpsd writes a SKY after each talker's GSV set, each with the satellites so far (here 7, 8, 9
// of them); the backend gives one sky a cycle, the last, which is what `gpspipe -w` shows for
// these sentences before the next TPV.
TEST(GpsdSky, EachCycleGivesOneSkyWithWhatGpsdLastReported) {
  NEEDS_GPSD();
  GpsdInstance gpsd;
  Session session(gpsd.setting());
  using namespace std::chrono;
  const auto base = floor<seconds>(system_clock::now()) + 60s;
  const std::vector<std::string> cycle = {
      "GPGGA,{T},4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GPRMC,{T},A,4807.0380,N,01131.0000,E,022.4,084.4,{D},003.1,W",
      "GNGSA,A,3,12,14,,,,,,,,,,,1.8,0.9,1.5,1",
      "GNGSA,A,3,65,,,,,,,,,,,,1.8,0.9,1.5,2",
      "GPGSV,2,1,05,12,45,210,38,14,20,100,,33,30,200,31,25,05,010,20,1",
      "GPGSV,2,2,05,193,50,150,42,1",
      "GLGSV,1,1,02,65,10,300,25,70,40,100,33,1",
      "GAGSV,1,1,01,11,60,010,40,7",
      "GBGSV,1,1,01,19,65,120,40,1"};
  session.run(
      [&] {
        for (int k = 0; session.count() == 0 && k < 150; ++k) {
          for (const auto& body : cycle) gpsd.send(stamped(body, base - 30s + k * 100ms));
          std::this_thread::sleep_for(20ms);
        }
        ASSERT_GT(session.count(), 0u) << "no report while priming";
        for (int i = 0; i < 4; ++i) {
          for (const auto& body : cycle) gpsd.send(stamped(body, base + seconds(i)));
          std::this_thread::sleep_for(30ms);
        }
        // The fourth cycle's is held until a fifth begins.
        session.waitForSkies(
            [&](const auto& skies) { return !skies.empty() && skies.back()->time() == base + 2s; },
            kPatience, "the third cycle's sky");
      },
      15s);
  auto skies = session.skies();
  // The primer's, stamped before the base, are left out.
  std::erase_if(skies, [&](const auto& sky) { return sky->time() < base; });
  ASSERT_EQ(skies.size(), 3u);
  const std::vector<std::string> expected = {
      "GPS 12 45 210 38 used", "GPS 14 20 100 -",     "SBAS 120 30 200 31",
      "GPS 25 5 10 20",        "QZSS 1 50 150 42",    "GLONASS 1 10 300 25 used",
      "GLONASS 6 40 100 33",   "Galileo 11 60 10 40", "BeiDou 19 65 120 40"};
  for (std::size_t i = 0; i < skies.size(); ++i) {
    const zpos::Sky& sky = *skies[i];
    std::vector<std::string> satellites;
    for (const auto& s : sky.satellites()) satellites.push_back(textOf(s));
    EXPECT_EQ(satellites, expected) << "sky " << i;
    EXPECT_EQ(sky.visible(), 9u) << "sky " << i;
    EXPECT_EQ(sky.used(), 2u) << "sky " << i;
    EXPECT_TRUE(sky.usedKnown());
    EXPECT_EQ(sky.hdop(), 0.9);
    EXPECT_EQ(sky.time(), base + seconds(i)) << "sky " << i;  // the cycle it belongs to
  }
}

// --- Fix unknown: silence, no receiver, a receiver that gives no time ---

// Commands are written without waiting, so the loop waits on the connection for reports alone:
// one that went on watching for writability after the connect would end each wait for a report
// a second time at once.
TEST(GpsdWake, TheConnectionIsWatchedForReportsOnly) {
  NEEDS_GPSD();
  GpsdInstance gpsd;
  Session session(gpsd.setting());
  std::optional<std::uint32_t> events;
  session.run(
      [&] {
        Feeder feeder(gpsd);
        if (!session.waitForCount(1, kPatience)) return;
        zelmora::test::waitUntil(
            [&] {
              events = zelmora::test::watchedEventsOfConnectionTo(gpsd.port());
              return events.has_value();
            },
            kPatience);
      },
      15s);
  ASSERT_TRUE(events) << "the connection to gpsd was not found watched by the loop";
  EXPECT_TRUE(*events & EPOLLIN) << std::hex << *events;
  EXPECT_FALSE(*events & EPOLLOUT) << std::hex << *events;
}

TEST(GpsdUnknown, SilenceForTheBoundIsSaidOnceAndFixesEndIt) {
  NEEDS_GPSD();
  zelmora::test::LogCapture log;
  GpsdInstance gpsd;
  Session session(gpsd.setting() + "?timeout=0.3");
  Clock::time_point lastFed;
  session.run(
      [&] {
        {
          Feeder feeder(gpsd);
          session.waitForCount(1, kPatience);
        }
        lastFed = Clock::now();
        session.waitFor([](const auto& s) { return !s.back().fix; }, kPatience,
                        "location unknown after the feed stopped");
        std::this_thread::sleep_for(700ms);  // more than twice the bound: no second report
        const std::size_t quiet = session.count();
        Feeder again(gpsd);
        session.waitForCount(quiet + 1, kPatience);
      },
      15s);
  auto seen = session.seen();
  const auto unknown = std::find_if(seen.begin(), seen.end(), [](auto& s) { return !s.fix; });
  ASSERT_NE(unknown, seen.end()) << session.summary();
  EXPECT_EQ(unknown->code, zpos::kLocationUnknown);
  EXPECT_GE(unknown->at - lastFed, 250ms);  // not before the bound (less one feed interval)
  EXPECT_LT(unknown->at - lastFed, 1500ms);
  ASSERT_TRUE(std::next(unknown) != seen.end()) << session.summary();
  EXPECT_TRUE(std::next(unknown)->fix) << "silence was said more than once: " << session.summary();
  bool logged = false;
  for (const auto& line : log.lines()) {
    logged = logged || line.find("no position for 0.3 s") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// The bound counts from the latest report, however long the fixes have been coming: a stream
// of fixes five bounds long says nothing of silence, and its end is said one bound later.
TEST(GpsdUnknown, TheBoundCountsFromTheLatestFix) {
  NEEDS_GPSD();
  GpsdInstance gpsd;
  Session session(gpsd.setting() + "?timeout=0.2");
  Clock::time_point feedBegan, lastFed;
  session.run(
      [&] {
        {
          Feeder feeder(gpsd);
          session.waitForCount(1, kPatience);
          feedBegan = Clock::now();
          std::this_thread::sleep_for(1s);
        }
        lastFed = Clock::now();
        session.waitFor([](const auto& s) { return !s.back().fix; }, kPatience,
                        "location unknown after the feed stopped");
      },
      15s);
  auto seen = session.seen();
  const auto unknown = std::find_if(seen.begin(), seen.end(), [](auto& s) { return !s.fix; });
  ASSERT_NE(unknown, seen.end()) << session.summary();
  EXPECT_EQ(unknown->code, zpos::kLocationUnknown);
  EXPECT_GE(unknown->at - feedBegan, 1s) << "silence said while fixes came: " << session.summary();
  EXPECT_GE(unknown->at - lastFed, 150ms);  // not before the bound (less one feed interval)
  EXPECT_LT(unknown->at - lastFed, 1s);
}

TEST(GpsdUnknown, AGpsdWithoutReceiverIsSaidOnceAtOnce) {
  NEEDS_GPSD();
  zelmora::test::LogCapture log;
  GpsdInstance gpsd(false);
  Session session(gpsd.setting() + "?timeout=0.2");
  const auto began = Clock::now();
  session.run(
      [&] {
        session.waitForCount(1, kPatience);
        std::this_thread::sleep_for(600ms);  // past the silence bound: nothing more to say
      },
      10s);
  auto seen = session.seen();
  ASSERT_EQ(seen.size(), 1u) << session.summary();
  EXPECT_EQ(seen[0].code, zpos::kLocationUnknown);
  EXPECT_NE(seen[0].text.find("has no receiver"), std::string::npos) << seen[0].text;
  EXPECT_LT(seen[0].at - began, 150ms) << "it should not wait for the silence bound";
  bool logged = false;
  for (const auto& line : log.lines()) logged = logged || line.find("has no receiver") != line.npos;
  EXPECT_TRUE(logged);
}

// A receiver that sends GGA alone gives gpsd no date, so its TPVs carry no time: no fix, and
// the silence bound says so.
TEST(GpsdUnknown, PositionsWithoutTimeAreNoFixes) {
  NEEDS_GPSD();
  GpsdInstance gpsd;
  Session session(gpsd.setting() + "?timeout=0.3");
  session.run(
      [&] {
        for (int i = 0; i < 40; ++i) {
          gpsd.send(stamped("GPGGA,{T},4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,",
                            std::chrono::system_clock::now()));
          std::this_thread::sleep_for(20ms);
        }
      },
      10s);
  EXPECT_EQ(session.summary(), "0");
  auto seen = session.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen[0].text.find("no position for 0.3 s"), std::string::npos) << seen[0].text;
}

// --- gpsd absent, killed, restarted ---

TEST(GpsdOutage, AbsentThenStartedSaysSoOnceAndThenGivesFixes) {
  NEEDS_GPSD();
  GpsdInstance gpsd;
  gpsd.kill(SIGTERM);
  Session session(gpsd.setting());
  Feeder feeder(gpsd);
  session.run(
      [&] {
        session.waitForCount(1, kPatience);
        std::this_thread::sleep_for(800ms);  // several attempts, all refused
        gpsd.start();
        session.waitFor([](const auto& s) { return s.back().fix; }, kPatience,
                        "a fix from the gpsd started late");
      },
      15s);
  auto seen = session.seen();
  ASSERT_GE(seen.size(), 2u) << session.summary();
  EXPECT_EQ(seen[0].code, zpos::kLocationServiceFailed) << session.summary();
  EXPECT_EQ(seen[0].text, "gpsd at 127.0.0.1:" + std::to_string(gpsd.port()) +
                              ": can't connect to host/port pair (Connection refused)");
  EXPECT_TRUE(seen[1].fix) << "the outage was said more than once: " << session.summary();
}

TEST(GpsdOutage, KilledAndRestartedTwentyTimesMidStream) {
  NEEDS_GPSD();
  constexpr int kRestarts = 20;
  GpsdInstance gpsd;
  Session session(gpsd.setting());
  Feeder feeder(gpsd);
  std::size_t descriptorsBefore = 0, descriptorsAfter = 0;
  std::vector<double> noticeMs, backMs;
  session.run(
      [&] {
        if (!session.waitFor([](const auto& s) { return !s.empty() && s.back().fix; }, kPatience,
                             "the first fix")) {
          return;
        }
        descriptorsBefore = openDescriptors();
        for (int i = 0; i < kRestarts; ++i) {
          const std::size_t before = session.count();
          const auto killed = Clock::now();
          gpsd.kill(SIGKILL);
          if (!session.waitFor(
                  [before](const auto& s) {
                    return std::any_of(s.begin() + static_cast<long>(before), s.end(),
                                       [](const Seen& x) { return !x.fix; });
                  },
                  kPatience, "the outage " + std::to_string(i + 1))) {
            return;
          }
          noticeMs.push_back(
              std::chrono::duration<double, std::milli>(session.seen().back().at - killed).count());
          const std::size_t failed = session.count();
          gpsd.start();
          const auto ready = Clock::now();
          if (!session.waitFor([failed](const auto& s) { return s.size() > failed; }, 1s,
                               "a fix within 1 s of restart " + std::to_string(i + 1))) {
            return;
          }
          backMs.push_back(
              std::chrono::duration<double, std::milli>(session.seen()[failed].at - ready).count());
        }
        descriptorsAfter = openDescriptors();
      },
      120s);
  // One "service failed" per outage, each followed by fixes; nothing else.
  const std::string summary = session.summary();
  std::string expected = "F";
  for (int i = 0; i < kRestarts; ++i) expected += "2F";
  std::string squeezed;
  for (char c : summary) {
    if (!(c == 'F' && !squeezed.empty() && squeezed.back() == 'F')) squeezed += c;
  }
  EXPECT_EQ(squeezed, expected) << summary;
  ASSERT_EQ(backMs.size(), static_cast<std::size_t>(kRestarts));
  EXPECT_EQ(descriptorsAfter, descriptorsBefore);
  for (const Seen& s : session.seen()) {
    EXPECT_TRUE(s.onLoopThread);
    if (!s.fix) {
      EXPECT_NE(s.text.find("went away"), std::string::npos) << s.text;
    }
  }
  std::sort(noticeMs.begin(), noticeMs.end());
  std::sort(backMs.begin(), backMs.end());
  std::printf(
      "gpsd restarts: outage noticed after %.1f ms median, %.1f ms at most; fixes again "
      "%.1f ms median, %.1f ms at most after gpsd accepted\n",
      noticeMs[noticeMs.size() / 2], noticeMs.back(), backMs[backMs.size() / 2], backMs.back());
  RecordProperty("restart_median_ms", std::to_string(backMs[backMs.size() / 2]));
  RecordProperty("restart_max_ms", std::to_string(backMs.back()));
}

// stop() gives back the socket (and every other descriptor) and says nothing more; a second
// run leaves as many descriptors open as the first (the loop keeps its own from then on).
TEST(GpsdStop, LeavesNoDescriptorAndNoReport) {
  NEEDS_GPSD();
  GpsdInstance gpsd;
  Feeder feeder(gpsd);
  zp::RunLoop loop;
  struct Counter : zpos::LocationBackendListener {
    std::atomic<int> fixes{0}, failures{0};
    void backendDidUpdate(std::shared_ptr<const zpos::Fix>) override { ++fixes; }
    void backendDidFail(std::shared_ptr<const zp::Error>) override { ++failures; }
  } counter;
  auto backend = zpos::makeLocationBackend(gpsd.setting());
  std::size_t whileRunning[2] = {0, 0}, afterStop[2] = {0, 0};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    counter.fixes = 0;
    int atStop = -1;
    loop.post([&] { backend->start(loop, counter); });
    std::thread driver([&] {
      zelmora::test::waitUntil([&] { return counter.fixes >= 3; }, kPatience);
      loop.post([&] {
        whileRunning[round] = openDescriptors();
        backend->stop();
        afterStop[round] = openDescriptors();
        atStop = counter.fixes + counter.failures;
        zelmora::test::lingerAfter(loop, 300ms);
      });
    });
    EXPECT_TRUE(zelmora::test::runWithin(loop, 10s, "three fixes, the stop and the pause"));
    driver.join();
    EXPECT_EQ(counter.fixes + counter.failures, atStop);
    EXPECT_EQ(counter.failures, 0);
  }
  EXPECT_EQ(whileRunning[1], afterStop[1] + 1) << "one socket to gpsd while it runs";
  EXPECT_EQ(afterStop[1], afterStop[0]);
  EXPECT_EQ(openDescriptors(), afterStop[0]);
}

// --- The probe of the automatic choice ---

struct ProbeCase {
  const char* name;
  int receivers;        // -1: no gpsd at all
  const char* setting;  // "{P}" is the test gpsd's port
  zpos::ProbeAnswer answer;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

std::string withPort(std::string text, int port) {
  if (const std::size_t at = text.find("{P}"); at != std::string::npos) {
    text.replace(at, 3, std::to_string(port));
  }
  return text;
}

class GpsdProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(GpsdProbe, AnswersOnceOnTheLoopWithinTheBound) {
  NEEDS_GPSD();
  GpsdInstance gpsd(GetParam().receivers > 0);
  if (GetParam().receivers < 0) gpsd.kill(SIGTERM);
  const std::string text = withPort(GetParam().setting, gpsd.port());
  const zpos::LocationSetting setting = zpos::LocationSetting::split(text);
  zp::RunLoop loop;
  std::vector<zpos::ProbeAnswer> answers;
  bool onLoop = false;
  Clock::time_point asked, answered;
  loop.post([&] {
    asked = Clock::now();
    zpos::probeGpsd(loop, setting, 500ms, [&](zpos::ProbeAnswer a) {
      answered = Clock::now();
      onLoop = loop.isCurrentThread();
      answers.push_back(a);
    });
    EXPECT_TRUE(answers.empty()) << "answered before returning";
  });
  ASSERT_TRUE(zelmora::test::runWithin(loop, 3s, "the probe's answer"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], GetParam().answer);
  EXPECT_TRUE(onLoop);
  EXPECT_LT(answered - asked, 500ms);
}

INSTANTIATE_TEST_SUITE_P(
    Gpsd, GpsdProbe,
    ::testing::Values(
        ProbeCase{"with_receiver", 1, "gpsd://127.0.0.1:{P}", zpos::ProbeAnswer::Positions},
        ProbeCase{"with_receiver_over_ipv6", 1, "gpsd://[::1]:{P}", zpos::ProbeAnswer::Positions},
        ProbeCase{"without_receiver", 0, "gpsd://127.0.0.1:{P}", zpos::ProbeAnswer::Present},
        ProbeCase{"absent", -1, "gpsd://127.0.0.1:{P}", zpos::ProbeAnswer::Absent},
        ProbeCase{"unusable_setting", 1, "gpsd://127.0.0.1:0", zpos::ProbeAnswer::Absent}),
    [](const auto& info) { return std::string(info.param.name); });

// The automatic choice, given the test's gpsd to probe, takes it when it is there.
struct ChoiceCase {
  const char* name;
  int receivers;       // -1: no gpsd at all
  const char* logged;  // a part of the choice's log line, "{P}" the port
  bool fix;            // the first report: a fix, else location unknown
  const char* text;    // a part of the failure's text
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class GpsdChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(GpsdChoice, TheAutomaticChoiceTakesGpsdWhenItIsThere) {
  NEEDS_GPSD();
  const ChoiceCase& c = GetParam();
  zelmora::test::LogCapture log;
  // No system bus, so that a GeoClue2 of the machine's own cannot be chosen instead.
  zelmora::test::ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  GpsdInstance gpsd(c.receivers > 0);
  if (c.receivers < 0) gpsd.kill(SIGTERM);
  Feeder feeder(gpsd);
  Session session("auto?gpsd=" + gpsd.setting());
  session.run([&] { session.waitForCount(1, kPatience); }, 10s);
  auto seen = session.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].fix, c.fix) << session.summary();
  if (!c.fix) {
    EXPECT_EQ(seen[0].code, zpos::kLocationUnknown);
    EXPECT_NE(seen[0].text.find(withPort(c.text, gpsd.port())), std::string::npos) << seen[0].text;
  }
  const std::string wanted = withPort(c.logged, gpsd.port());
  bool logged = false;
  for (const auto& line : log.lines()) logged = logged || line.find(wanted) != std::string::npos;
  EXPECT_TRUE(logged) << "no log line with: " << wanted;
}

INSTANTIATE_TEST_SUITE_P(
    Gpsd, GpsdChoice,
    ::testing::Values(
        ChoiceCase{"with_receiver", 1, "location: using gpsd://127.0.0.1:{P} (it gives positions)",
                   true, ""},
        ChoiceCase{"without_receiver", 0,
                   "location: using gpsd://127.0.0.1:{P} (it is running, without a position "
                   "source)",
                   false, "has no receiver"},
        ChoiceCase{"absent", -1, "tried gpsd://127.0.0.1:{P} (not found)", false,
                   "tried gpsd://127.0.0.1:{P} (not found)"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The backend contract ---

using zelmora::test::BackendCase;
using zelmora::test::BackendUnderTest;

// A gpsd of its own, fed an epoch every 20 ms once the backend is asked to start.
class GpsdUnderTest : public BackendUnderTest {
 public:
  GpsdUnderTest() : gpsd_(std::make_unique<GpsdInstance>()) {}
  std::unique_ptr<zpos::LocationBackend> make() override {
    return zpos::makeLocationBackend(gpsd_->setting());
  }
  void startFeeding() override {
    if (!feeder_) feeder_ = std::make_unique<Feeder>(*gpsd_);
  }
  bool endsByItself() const override { return false; }

 private:
  std::unique_ptr<GpsdInstance> gpsd_;
  std::unique_ptr<Feeder> feeder_;  // destroyed first: it feeds gpsd_
};

// Stands in when gpsd is missing: the skip (or, under ZELMORA_NO_SKIP, the failure) is
// recorded in SetUp, so the test body never runs.
class Missing : public BackendUnderTest {
 public:
  std::unique_ptr<zpos::LocationBackend> make() override { return nullptr; }
  bool endsByItself() const override { return false; }
};

void skipWithoutGpsd() {
  NEEDS_GPSD();
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Gpsd, BackendConformance,
                         ::testing::Values(BackendCase{
                             "gpsd",
                             []() -> std::unique_ptr<BackendUnderTest> {
                               if (!zelmora::test::gpsdUnavailable().empty()) {
                                 skipWithoutGpsd();
                                 return std::make_unique<Missing>();
                               }
                               return std::make_unique<GpsdUnderTest>();
                             }}),
                         zelmora::test::BackendCaseName());
