// The gpsd backend against a gpsd of the tests' own making (tests/support/fake_gpsd.h) that
// sends what no working gpsd sends: reports that once froze the program, values out of range
// or not numbers at all, broken times, lines too long, floods, and connections that close at
// once. The program itself runs against it: no fix may come from a bad report, and SIGINT is
// honoured within a second. The failure paths of connecting (the dial bound, a name that does
// not resolve) and a burst of more than one turn's lines run in-process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/console_process.h"
#include "support/fake_gpsd.h"
#include "support/log_capture.h"
#include "support/watchdog.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/location_manager.h"

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using namespace std::chrono_literals;
using zelmora::test::ChildProcess;
using zelmora::test::FakeGpsd;
using zelmora::test::kGpsdGreeting;
using Clock = std::chrono::steady_clock;

namespace {

// The fix that ends every hostile script: the program prints it, so everything before it has
// been read, and it must be the only fix.
const std::string kSentinel =
    "{\"class\":\"TPV\",\"device\":\"/dev/"
    "ttyACM0\",\"mode\":3,\"time\":\"2026-12-22T16:31:29.000Z\","
    "\"lat\":10.5,\"lon\":20.5,\"altMSL\":12.0,\"eph\":5.0}\r\n";
const char* const kSentinelText = "N10° 30.0000' E20° 30.0000'";

// A TPV of a good 3D fix at 40.25,30.25, with one field's JSON replaced: `field` (without its
// quotes) given `value` as written.
std::string tpvWith(const std::string& field, const std::string& value) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"class", "\"TPV\""}, {"device", "\"/dev/ttyACM0\""},
      {"mode", "3"},        {"time", "\"2026-12-22T16:30:00.000Z\""},
      {"lat", "40.25"},     {"lon", "30.25"},
      {"altMSL", "100.0"},  {"eph", "3.0"},
      {"speed", "1.5"},     {"track", "90.0"}};
  std::string line = "{";
  for (auto& [name, text] : fields) {
    if (line.size() > 1) line += ",";
    line += "\"" + name + "\":" + (name == field ? value : text);
  }
  return line + "}\r\n";
}

std::size_t fixLines(const std::string& out) {
  std::size_t n = 0;
  for (std::size_t at = 0;
       (at = out.find("{\"class\":\"fix\",\"fix\":true", at)) != std::string::npos; ++at)
    ++n;
  return n;
}

// Runs the program against `gpsd` until it has printed the sentinel fix (or for `forAWhile`
// when no sentinel is coming), then sends SIGINT; the program must end by it within a second.
struct ProgramRun {
  std::string out, err;
  bool sawSentinel = false;
  int status = -1;
};

ProgramRun runProgram(const FakeGpsd& gpsd, bool expectSentinel,
                      std::chrono::milliseconds forAWhile = 300ms) {
  ChildProcess child(ZELMORA_CONSOLE, {"--json"}, {{"ZELMORA_LOCATION", gpsd.setting()}});
  ProgramRun run;
  if (expectSentinel) {
    run.sawSentinel = child.waitForError(kSentinelText, 5s);
  } else {
    std::this_thread::sleep_for(forAWhile);
  }
  child.sendSignal(SIGINT);
  run.status = child.finish(1s, "the program to honour SIGINT");
  run.out = child.out();
  run.err = child.err();
  return run;
}

void expectEndedBySigint(const ProgramRun& run) {
  ASSERT_NE(run.status, -1) << "SIGINT not honoured within a second";
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT)
      << "status " << run.status << "\n"
      << run.err;
}

// --- Hostile reports: each case's lines, then the sentinel, on one connection ---

struct HostileCase {
  const char* name;
  std::vector<std::string> lines;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::string> badTimes() {
  std::vector<std::string> lines;
  for (const char* t : {"\"2026-12-22T16:31:29\"",
                        "\"2026-12-22 16:31:29Z\"",
                        "\"2026-13-22T16:31:29Z\"",
                        "\"2026-02-30T16:31:29Z\"",
                        "\"2026-02-29T12:00:00Z\"",
                        "\"2026-12-32T16:31:29Z\"",
                        "\"2026-12-22T24:00:00Z\"",
                        "\"2026-12-22T16:60:00Z\"",
                        "\"2026-12-22T16:31:61Z\"",
                        "\"2026-12-22T16:31:29.Z\"",
                        "\"2026-12-22T16:31:29.0000000000Z\"",
                        "\"26-12-22T16:31:29Z\"",
                        "\"+2026-12-22T16:31:29Z\"",
                        "\"2026-12-22T16:31:29+01:00\"",
                        "\"2026-12-22T16:31:29.000z\"",
                        "\"2026-12-22t16:31:29Z\"",
                        "\"2026-1-22T16:31:29Z\"",
                        "\"2026-12-22T16:31:29.-1Z\"",
                        "\"2026-12-22T16:31:29.000ZZ\"",
                        "\"\"",
                        "1766421089",
                        "\"1752-09-14T00:00:00Z\"",
                        "\"1979-12-31T23:59:59Z\"",
                        "\"2201-01-01T00:00:00Z\"",
                        "\"1676-12-31T23:59:59Z\"",
                        "\"2263-01-01T00:00:00Z\"",
                        "\"99999-01-01T00:00:00Z\"",
                        "\"-0001-01-01T00:00:00Z\"",
                        "\"292278994-08-17T07:12:55Z\""}) {
    lines.push_back(tpvWith("time", t));
  }
  return lines;
}

std::string devices(int count, bool lastEmpty) {
  std::string line = "{\"class\":\"DEVICES\",\"devices\":[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) line += ",";
    line += "{\"class\":\"DEVICE\",\"path\":\"/dev/ttyUSB" + std::to_string(i) +
            "\",\"driver\":\"NMEA0183\",\"activated\":\"2026-12-22T16:31:29.000Z\"}";
  }
  if (lastEmpty) line += ",{}";
  return line + "]}\r\n";
}

class GpsdHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(GpsdHostile, NoFixAndSigintHonoured) {
  const HostileCase& c = GetParam();
  FakeGpsd gpsd([&](int, int fd) {
    std::string all = kGpsdGreeting;
    for (const auto& line : c.lines) all += line;
    gpsd.write(fd, all);
    gpsd.write(fd, kSentinel);
    return true;
  });
  const ProgramRun run = runProgram(gpsd, true);
  EXPECT_TRUE(run.sawSentinel);
  expectEndedBySigint(run);
  EXPECT_EQ(fixLines(run.out), 1u) << "a fix from a bad report:\n" << run.out;
  EXPECT_NE(run.out.find("\"latitude\":10.5"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Gpsd, GpsdHostile,
    ::testing::Values(
        HostileCase{"five_devices", {devices(5, false)}},
        HostileCase{"eight_devices", {devices(8, false)}},
        HostileCase{"a_device_and_an_empty_one", {devices(1, true)}},
        HostileCase{
            "unterminated_tpv",
            {tpvWith("track", "90.0").substr(0, tpvWith("track", "90.0").size() - 3) + "\r\n"}},
        HostileCase{"mode_99", {tpvWith("mode", "99")}},
        HostileCase{"minus_infinity", {tpvWith("lat", "-Infinity")}},
        HostileCase{"hexadecimal", {tpvWith("lat", "0x10")}},
        HostileCase{"two_exponents", {tpvWith("lat", "4.8e1.5")}},
        HostileCase{"latitude_1e308", {tpvWith("lat", "1e308")}},
        HostileCase{"latitude_91", {tpvWith("lat", "91")}},
        HostileCase{"latitude_1_2e19", {tpvWith("lat", "1.2e19")}},
        HostileCase{"longitude_181", {tpvWith("lon", "181")}},
        HostileCase{"longitude_minus_540", {tpvWith("lon", "-540")}},
        HostileCase{"speed_negative", {tpvWith("speed", "-3")}},
        HostileCase{"track_720", {tpvWith("track", "720")}}, HostileCase{"bad_times", badTimes()},
        HostileCase{"trailing_garbage",
                    {tpvWith("mode", "3").substr(0, tpvWith("mode", "3").size() - 2) + " x\r\n"}},
        HostileCase{
            "two_objects_on_a_line",
            {tpvWith("lat", "1").substr(0, tpvWith("lat", "1").size() - 2) + tpvWith("lat", "2")}},
        HostileCase{"an_over_long_line",
                    {tpvWith("device", "\"" + std::string(100000, 'x') + "\"")}},
        HostileCase{"an_over_long_line_of_tpvs", {[] {
                      std::string line;
                      while (line.size() < 20000) {
                        std::string one = tpvWith("lat", "33.0");
                        line += one.substr(0, one.size() - 2);
                      }
                      return line + "\r\n";
                    }()}}),
    [](const auto& info) { return std::string(info.param.name); });

// An unterminated line at the end of a connection never becomes a fix: the next connection's
// sentinel is the only one.
TEST(GpsdHostileStream, AnUnterminatedLineAtTheEndIsNoFix) {
  FakeGpsd gpsd([&](int index, int fd) {
    if (index == 0) {
      const std::string tpv = tpvWith("mode", "3");
      gpsd.write(fd, kGpsdGreeting + tpv.substr(0, tpv.size() - 2));
      return false;
    }
    gpsd.write(fd, kGpsdGreeting + kSentinel);
    return true;
  });
  const ProgramRun run = runProgram(gpsd, true);
  EXPECT_TRUE(run.sawSentinel);
  expectEndedBySigint(run);
  EXPECT_EQ(fixLines(run.out), 1u) << run.out;
  EXPECT_GE(gpsd.connections(), 2);
}

// A gpsd that sends without end, good reports mixed with bad and over-long ones: the program
// keeps reading and SIGINT still ends it within a second.
TEST(GpsdHostileStream, AFloodNeverHoldsTheLoop) {
  std::atomic<long> bytes{0};
  FakeGpsd gpsd([&](int, int fd) {
    gpsd.write(fd, kGpsdGreeting);
    std::string block;
    for (int i = 0; i < 200; ++i) {
      block += tpvWith("lat", i % 3 == 0 ? "91" : "45.5");
      block += "{\"class\":\"SKY\",\"satellites\":[{\"PRN\":1,\"used\":true}]}\r\n";
    }
    block += std::string(20000, '{') + "\r\n";
    while (!gpsd.ending() && gpsd.write(fd, block)) bytes += static_cast<long>(block.size());
    return false;
  });
  const ProgramRun run = runProgram(gpsd, false, 1500ms);
  expectEndedBySigint(run);
  EXPECT_GT(bytes.load(), 1'000'000) << "the program did not keep reading";
  // Every TPV of the flood carries the same time: one fix at most.
  EXPECT_LE(fixLines(run.out), 1u);
}

// --- A gpsd that accepts and closes at once ---

TEST(GpsdHostileStream, APeerThatClosesAtOnceIsRedialledWithBackOff) {
  FakeGpsd gpsd([](int, int) { return false; });
  ChildProcess child(ZELMORA_CONSOLE, {"--json"}, {{"ZELMORA_LOCATION", gpsd.setting()}});
  std::this_thread::sleep_for(2s);
  const int connections = gpsd.connections();
  child.sendSignal(SIGINT);
  ASSERT_NE(child.finish(1s, "the program to honour SIGINT"), -1);
  // 100, 200, 400 and 800 ms apart: five connections in two seconds (seven allow for a slow
  // start), where a redial every 100 ms would make twenty.
  EXPECT_GE(connections, 2);
  EXPECT_LE(connections, 7);
  std::size_t lines = 0;
  for (char ch : child.err()) lines += ch == '\n' ? 1 : 0;
  EXPECT_LE(lines, 8u) << child.err();
}

// --- Failure paths of connecting, and a burst, in-process ---

struct Report {
  bool fix = false;
  long code = -1;
  std::string text;
  double latitude = 0.0;
  Clock::time_point at;
};

// One backend on a loop on this thread; `script` runs on another thread, and the backend is
// stopped when it returns.
class Session : public zpos::LocationBackendListener {
 public:
  explicit Session(const std::string& setting) : backend_(zpos::makeLocationBackend(setting)) {}
  void backendDidUpdate(std::shared_ptr<const zpos::Fix> fix) override {
    add({true, -1, "", fix->coordinate().latitude, Clock::now()});
    if (onFix) onFix();
  }
  void backendDidFail(std::shared_ptr<const zp::Error> error) override {
    add({false, error->code(), std::string(error->localizedDescription().view()), 0.0,
         Clock::now()});
  }
  void run(const std::function<void()>& script, std::chrono::milliseconds bound) {
    loop.post([this] { backend_->start(loop, *this); });
    std::thread driver([&] {
      script();
      loop.post([this] { backend_->stop(); });
    });
    zelmora::test::runWithin(loop, bound, "the script to finish and the backend to stop");
    driver.join();
  }
  bool waitForCount(std::size_t n, std::chrono::milliseconds bound) {
    return zelmora::test::waitUntil([&] { return reports().size() >= n; }, bound);
  }
  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  zp::RunLoop loop;
  std::function<void()> onFix;  // on the loop's thread, after each fix

 private:
  void add(Report r) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(r));
  }
  std::unique_ptr<zpos::LocationBackend> backend_;
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

// On loopback a connect hangs only when the listener's queue is full: the kernel then drops
// the handshake's SYN and the client keeps retrying. A listener with a backlog of 0 that never
// accepts, its queue filled by the test's own connections, is such a gpsd.
TEST(GpsdDial, AnUnansweredConnectIsGivenUpAfterThreeSeconds) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(50ms);  // the fillers' handshakes are done, or dropped
  const std::string port = std::to_string(ntohs(address.sin_port));
  Session session("gpsd://127.0.0.1:" + port);
  const auto began = Clock::now();
  session.run([&] { session.waitForCount(1, 6s); }, 10s);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  const auto reports = session.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, zpos::kLocationServiceFailed);
  EXPECT_EQ(reports[0].text, "gpsd at 127.0.0.1:" + port +
                                 ": can't connect to host/port pair (no answer within 3 s)");
  EXPECT_GE(reports[0].at - began, 2900ms);
}

TEST(GpsdDial, AHostNameThatDoesNotResolveIsAServiceFailure) {
  Session session("gpsd://nonexistent.invalid");
  session.run([&] { session.waitForCount(1, 3s); }, 10s);
  const auto reports = session.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, zpos::kLocationServiceFailed);
  EXPECT_EQ(reports[0].text.rfind("gpsd at nonexistent.invalid:2947: can't get host entry (", 0),
            0u)
      << reports[0].text;
}

// 200 fixes in one write: all arrive, and the loop runs other work before the last of them,
// since one turn handles at most 64 lines.
TEST(GpsdBurst, MoreThanOneTurnOfLinesLetsTheLoopRunBetween) {
  constexpr int kFixes = 200;
  FakeGpsd gpsd([&](int, int fd) {
    std::string all = kGpsdGreeting;
    for (int i = 0; i < kFixes; ++i) {
      char time[32];
      std::snprintf(time, sizeof time, "\"2026-12-22T16:%02d:%02d.000Z\"", i / 60, i % 60);
      all += tpvWith("time", time);
    }
    gpsd.write(fd, all);
    return true;
  });
  Session session(gpsd.setting());
  std::atomic<int> fixesWhenPostedRan{-1};
  std::atomic<int> fixes{0};
  session.onFix = [&] {
    if (++fixes == 1) {
      session.loop.post([&] { fixesWhenPostedRan = fixes.load(); });
    }
  };
  session.run([&] { session.waitForCount(kFixes, 5s); }, 10s);
  EXPECT_EQ(fixes.load(), kFixes);
  EXPECT_GE(fixesWhenPostedRan.load(), 1);
  EXPECT_LE(fixesWhenPostedRan.load(), 64) << "the loop ran nothing else during the burst";
}

// Bad reports are skipped quietly after the first of each stretch, and counted: the count is
// logged when a fix ends the stretch.
TEST(GpsdSkipped, TheFirstOfAStretchIsLoggedAndTheRestCounted) {
  zelmora::test::LogCapture log;
  FakeGpsd gpsd([&](int, int fd) {
    std::string all = kGpsdGreeting;
    for (int i = 0; i < 50; ++i) all += tpvWith("lat", "91");
    all += kSentinel;
    for (int i = 0; i < 3; ++i) all += "not json\r\n";
    all += tpvWith("time", "\"2026-12-22T16:31:30.000Z\"");
    gpsd.write(fd, all);
    return true;
  });
  Session session(gpsd.setting());
  session.run([&] { session.waitForCount(2, 5s); }, 10s);
  const auto reports = session.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].latitude, 10.5);
  EXPECT_EQ(reports[1].latitude, 40.25);
  std::vector<std::string> skipped;
  for (const auto& line : log.lines()) {
    if (line.find("skipped") != std::string::npos) skipped.push_back(line);
  }
  const std::string where = "gpsd at 127.0.0.1:" + std::to_string(gpsd.port()) + ": ";
  ASSERT_EQ(skipped.size(), 4u) << ::testing::PrintToString(skipped);
  EXPECT_EQ(skipped[0], where + "a report skipped: TPV: \"lat\" out of range");
  EXPECT_EQ(skipped[1], where + "50 reports skipped in all");
  EXPECT_EQ(skipped[2].rfind(where + "a report skipped: not JSON (", 0), 0u) << skipped[2];
  EXPECT_EQ(skipped[3], where + "3 reports skipped in all");
}

}  // namespace
