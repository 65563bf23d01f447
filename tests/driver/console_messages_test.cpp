// What the console program says about its service: what it opened, once; each outage and the
// delay to the next attempt, once for each stretch; and, with --quiet, nothing but the fixes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "console_process.h"
#include "support/fake_gpsd.h"
#include "support/geoclue_service.h"
#include "support/private_bus.h"
#include "support/require_program.h"

namespace {

using namespace std::chrono_literals;
using zelmora::test::ChildProcess;
using zelmora::test::FakeGpsd;
using zelmora::test::kGpsdGreeting;
using zelmora::test::linesOf;

constexpr auto kBound = 15s;

// The log lines of a text, without their date and program prefix.
std::vector<std::string> messagesOf(const std::string& err) {
  std::vector<std::string> messages;
  for (const auto& line : linesOf(err)) {
    const std::size_t prefix = line.find("] ");
    messages.push_back(prefix == std::string::npos ? line : line.substr(prefix + 2));
  }
  return messages;
}

// The messages that tell what was opened or retried. How a peer's close reads (an end, or a
// reset when it closed with our command unread) is the kernel's: it reads as REASON.
std::vector<std::string> serviceMessages(const std::string& err) {
  std::vector<std::string> said;
  for (std::string m : messagesOf(err)) {
    const std::size_t retry = m.find("; trying again in ");
    if (m.rfind("using ", 0) != 0 && retry == std::string::npos) continue;
    if (const std::size_t away = m.find(" went away: ");
        away != std::string::npos && away < retry) {
      m.replace(away + 12, retry - away - 12, "REASON");
    }
    said.push_back(m);
  }
  return said;
}

// A gpsd TPV of a 3D fix at `latitude` degrees north, `second` seconds into a minute.
std::string tpvAt(int latitude, int second) {
  return "{\"class\":\"TPV\",\"device\":\"/dev/ttyACM0\",\"mode\":3,\"time\":\"2026-12-22T16:30:" +
         std::string(second < 10 ? "0" : "") + std::to_string(second) +
         ".000Z\",\"lat\":" + std::to_string(latitude) + ",\"lon\":2.0,\"eph\":5.0}\r\n";
}

ChildProcess console(const std::vector<std::string>& arguments, const std::string& location) {
  return ChildProcess(
      ZELMORA_CONSOLE, arguments,
      {{"ZELMORA_LOCATION", location}, {"LC_ALL", "C"}, {"LANGUAGE", std::nullopt}});
}

TEST(ConsoleMessages, WhatWasOpenedOnceAndEachOutageOnceWithItsDelay) {
  // A fix and away; away at once (the same outage, 0.2 s later); a fix and away (a new
  // outage); a fix that stays.
  FakeGpsd gpsd([&](int index, int fd) {
    if (index == 1) return false;
    if (index <= 3) gpsd.write(fd, kGpsdGreeting + tpvAt(10 + index, index));
    return index >= 3;
  });
  ChildProcess child = console({}, gpsd.setting());
  ASSERT_TRUE(child.waitForError("N13°", kBound));
  child.sendSignal(SIGINT);
  ASSERT_NE(child.finish(kBound, "the program to honour SIGINT"), -1);
  const std::string at = "gpsd at 127.0.0.1:" + std::to_string(gpsd.port());
  const std::string away = at + " went away: REASON; trying again in 0.1 s";
  EXPECT_EQ(serviceMessages(child.err()), (std::vector<std::string>{"using " + at, away, away}))
      << child.err();
}

TEST(ConsoleMessages, AListSaysWhatTookOverAndTheRetryOfTheBetterOne) {
  FakeGpsd gpsd([](int, int) { return false; });  // never a working gpsd
  ChildProcess child = console({}, gpsd.setting() + ",fixed:48.85,2.35");
  ASSERT_TRUE(child.waitForError("onLocationUpdate:", kBound));
  std::this_thread::sleep_for(500ms);  // several more retries of gpsd, none of them told
  child.sendSignal(SIGINT);
  ASSERT_NE(child.finish(kBound, "the program to honour SIGINT"), -1);
  EXPECT_EQ(serviceMessages(child.err()),
            (std::vector<std::string>{"gpsd at 127.0.0.1:" + std::to_string(gpsd.port()) +
                                          " went away: REASON; trying again in 0.1 s",
                                      "using the fixed position 48.85,2.35"}))
      << child.err();
}

TEST(ConsoleMessages, AReceiverThatIsNotThereIsToldOnceThoughTriedEverySecond) {
  const std::string path = "/dev/zelmora-test-absent-" + std::to_string(::getpid());
  ChildProcess child = console({}, "nmea:" + path);
  ASSERT_TRUE(child.waitForError("trying again", kBound));
  std::this_thread::sleep_for(2500ms);  // two more attempts
  child.sendSignal(SIGINT);
  ASSERT_NE(child.finish(kBound, "the program to honour SIGINT"), -1);
  EXPECT_EQ(serviceMessages(child.err()),
            (std::vector<std::string>{"cannot open the NMEA receiver " + path +
                                      ": No such file or directory; trying again in 1 s"}))
      << child.err();
}

TEST(ConsoleMessages, AReceiverIsToldByItsPath) {
  const std::string fifo = "/tmp/zelmora-messages-" + std::to_string(::getpid()) + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ChildProcess child = console({}, "nmea:" + fifo);
  const bool told = child.waitForError("using ", kBound);
  child.sendSignal(SIGINT);
  child.finish(kBound, "the program to honour SIGINT");
  ::unlink(fifo.c_str());
  ASSERT_TRUE(told);
  EXPECT_EQ(serviceMessages(child.err()),
            (std::vector<std::string>{"using the NMEA receiver " + fifo}))
      << child.err();
}

TEST(ConsoleMessages, GeoClueIsToldOnceItHasStartedTheClient) {
  ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::geoclueUnavailable());
  // While the bus lives, DBUS_SYSTEM_BUS_ADDRESS names it, for the program too.
  zelmora::test::PrivateBus bus;
  zelmora::test::GeoClueService geoclue(bus);
  geoclue.start();
  geoclue.startAgent();
  ChildProcess child = console({}, "geoclue:org.example.Console");
  ASSERT_TRUE(child.waitForError("onLocationUpdate:", kBound));
  child.sendSignal(SIGINT);
  ASSERT_NE(child.finish(kBound, "the program to honour SIGINT"), -1);
  EXPECT_EQ(serviceMessages(child.err()),
            (std::vector<std::string>{
                "using GeoClue2 on the system bus, as desktop id \"org.example.Console\""}))
      << child.err();
}

struct QuietCase {
  const char* name;
  std::vector<std::string> arguments;
  bool quiet;
};

std::ostream& operator<<(std::ostream& out, const QuietCase& c) {
  return out << c.name;
}

class Quiet : public ::testing::TestWithParam<QuietCase> {};

TEST_P(Quiet, LeavesOnlyTheFixesLinesAndTheirJson) {
  FakeGpsd gpsd([](int, int) { return false; });
  ChildProcess child = console(GetParam().arguments, gpsd.setting() + ",fixed:48.85,2.35");
  ASSERT_TRUE(child.waitForError("onLocationUpdate:", kBound));
  child.sendSignal(SIGINT);
  const int status = child.finish(kBound, "the program to honour SIGINT");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  const std::vector<std::string> messages = messagesOf(child.err());
  std::size_t updates = 0;
  for (const auto& m : messages) updates += m.rfind("onLocationUpdate:", 0) == 0 ? 1 : 0;
  EXPECT_EQ(updates, 1u) << child.err();
  if (GetParam().quiet) {
    EXPECT_EQ(messages.size(), 1u) << child.err();
    // The line keeps the log's own format.
    EXPECT_NE(linesOf(child.err()).at(0).find(" zelmora["), std::string::npos) << child.err();
  } else {
    EXPECT_GT(messages.size(), 4u) << child.err();  // the greeting, what was used, the stop
  }
  EXPECT_EQ(linesOf(child.out()).size(), 1u) << child.out();  // the JSON line, either way
}

INSTANTIATE_TEST_SUITE_P(Cases, Quiet,
                         ::testing::Values(QuietCase{"Quiet", {"--json", "--quiet"}, true},
                                           QuietCase{"ShortOption", {"-q", "--json"}, true},
                                           QuietCase{"NotQuiet", {"--json"}, false}),
                         [](const ::testing::TestParamInfo<QuietCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ConsoleMessages, QuietSaysNothingOfABadSettingButItsStatus) {
  ChildProcess child = console({"--quiet"}, "gpsd,fixed:1");
  const int status = child.finish(kBound, "the program to end by itself");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(child.err(), "");
}

}  // namespace
