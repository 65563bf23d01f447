// The motion sensor against iio-sensor-proxy as python3-dbusmock serves it, on a private system
// bus that each test starts and stops itself.
#include <gtest/gtest.h>

#include <signal.h>

#include "support/require_program.h"
#include "support/scoped_env.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/private_bus.h"
#include "zelmora/reckoning/dead_reckoning.h"
#include "zelmora/reckoning/sms.h"

using zelmora::test::LogCapture;
using zelmora::test::PrivateBus;

namespace {

constexpr const char* kService = "net.hadess.SensorProxy";
constexpr const char* kPath = "/net/hadess/SensorProxy";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

// How the log's "%p" prints the handle 0.
constexpr const char* kNoHandle = "(nil)";

// What startReckoning logged: its result and the handle, as "%p" printed it.
struct Opened {
  int result;
  std::string handle;
};

Opened parse(const std::string& line) {
  static const std::regex shape(R"(initReturn: (-?[0-9]+) dataPort: (0x[0-9a-f]+|\(nil\)))");
  std::smatch m;
  if (!std::regex_match(line, m, shape)) {
    ADD_FAILURE() << "unexpected log line: " << line;
    return {-1000, ""};
  }
  return {std::stoi(m[1]), m[2]};
}

// Runs startReckoning on the tracker and answers the one line it logged.
Opened start(ZMDeadReckoning& tracker) {
  LogCapture log;
  tracker.startReckoning();
  if (log.lines().size() != 1) {
    ADD_FAILURE() << "startReckoning logged " << log.lines().size() << " lines";
    return {-1000, ""};
  }
  return parse(log.lines()[0]);
}

// Waits, within a generous bound, for something that the bus does on its own time (a closed
// connection leaving the bus).
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class MotionSensorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::privateBusUnavailable());
    bus_ = std::make_unique<PrivateBus>();
  }

  void TearDown() override {
    ZMDeadReckoning().stopReckoning();  // the connection belongs to the process
    bus_.reset();
  }

  void startSensorProxy(bool hasAccelerometer) {
    bus_->startMock(
        "iio-sensors-proxy", kService,
        hasAccelerometer ? R"({"has_accelerometer": true})" : R"({"has_accelerometer": false})");
  }

  // The connections that hold a claim, as the service itself sees them.
  std::vector<std::string> owners() const {
    return bus_->callForStrings(kService, kPath, kMockInterface, "GetInternalProperty",
                                {"AccelerometerOwners"});
  }

  // The connections on the bus (unique names).
  std::vector<std::string> connections() const {
    auto names = bus_->listNames();
    std::erase_if(names, [](const std::string& n) { return n.empty() || n[0] != ':'; });
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<PrivateBus> bus_;
};

TEST_F(MotionSensorTest, StartClaimsTheAccelerometerAndStopReleasesIt) {
  startSensorProxy(true);
  ZMDeadReckoning tracker;
  const Opened opened = start(tracker);
  EXPECT_EQ(opened.result, 0);
  EXPECT_NE(opened.handle, kNoHandle);

  const auto claimed = owners();
  ASSERT_EQ(claimed.size(), 1u);
  const std::string owner = claimed[0];
  EXPECT_TRUE(bus_->nameHasOwner(owner));

  EXPECT_EQ(bus_->methodCallCount(kService, kPath, "ReleaseAccelerometer"), 0u);
  tracker.stopReckoning();
  // Released by its own call, not only by the connection going away.
  EXPECT_EQ(bus_->methodCallCount(kService, kPath, "ReleaseAccelerometer"), 1u);
  EXPECT_TRUE(owners().empty());
  // The claim's own connection is closed too.
  EXPECT_TRUE(eventually([&] { return !bus_->nameHasOwner(owner); }));
}

TEST_F(MotionSensorTest, NotFoundWithoutTheService) {
  const auto before = connections();
  ZMDeadReckoning tracker;
  const Opened opened = start(tracker);
  EXPECT_EQ(opened.result, 5);
  EXPECT_EQ(opened.handle, kNoHandle);
  EXPECT_TRUE(eventually([&] { return connections() == before; }));
}

TEST_F(MotionSensorTest, NotFoundWithoutAnAccelerometer) {
  startSensorProxy(false);
  const auto before = connections();
  EXPECT_EQ(sms_initialize(), 5);
  EXPECT_TRUE(owners().empty());
  EXPECT_TRUE(eventually([&] { return connections() == before; }));
  ZMDeadReckoning tracker;
  EXPECT_EQ(start(tracker).handle, kNoHandle);
}

TEST_F(MotionSensorTest, StopWorksAfterTheServiceHasGone) {
  const pid_t proxy =
      bus_->startMock("iio-sensors-proxy", kService, R"({"has_accelerometer": true})");
  const auto before = connections();
  ZMDeadReckoning tracker;
  ASSERT_EQ(start(tracker).result, 0);
  bus_->stopMock(proxy);

  // The release cannot reach the service, but the connection is closed and the handle cleared.
  tracker.stopReckoning();
  EXPECT_TRUE(eventually([&] {
    auto now = connections();
    return std::includes(before.begin(), before.end(), now.begin(), now.end());
  }));
  const Opened again = start(tracker);
  EXPECT_EQ(again.result, 5);
  EXPECT_EQ(again.handle, kNoHandle);
}

struct Refusal {
  const char* errorName;
  int expected;  // -errno
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.errorName;
}

class MotionSensorRefusalTest : public MotionSensorTest,
                                public ::testing::WithParamInterface<Refusal> {};

TEST_P(MotionSensorRefusalTest, ARefusedClaimAnswersItsOwnCodeAndLeavesNothingOpen) {
  startSensorProxy(true);
  bus_->callWithStrings(kService, kPath, kMockInterface, "AddMethod",
                        {"net.hadess.SensorProxy", "ClaimAccelerometer", "", "",
                         std::string("raise dbus.exceptions.DBusException('refused', name='") +
                             GetParam().errorName + "')"});
  const auto before = connections();
  ZMDeadReckoning tracker;
  const Opened opened = start(tracker);
  EXPECT_EQ(opened.result, GetParam().expected);
  EXPECT_NE(opened.result, 5);
  EXPECT_EQ(opened.handle, kNoHandle);
  EXPECT_TRUE(owners().empty());
  EXPECT_TRUE(eventually([&] { return connections() == before; }));
}

INSTANTIATE_TEST_SUITE_P(Table, MotionSensorRefusalTest,
                         ::testing::Values(Refusal{"org.freedesktop.DBus.Error.AccessDenied", -13},
                                           Refusal{"org.freedesktop.DBus.Error.Failed", -13},
                                           Refusal{"org.freedesktop.DBus.Error.NoReply", -110},
                                           Refusal{"net.hadess.SensorProxy.Error.Busy", -5}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A service that stops answering holds startReckoning and stopReckoning for at most the 2 s
// bound of each call, never sd-bus's default 25 s, and a timeout at any step of the start
// answers -110 (ETIMEDOUT) with nothing left open.
constexpr auto kCallBound = std::chrono::seconds(2);
constexpr auto kSlack = std::chrono::milliseconds(1500);

// Stops a process where it stands (SIGSTOP) for the guard's life: a service that has frozen.
class Frozen {
 public:
  explicit Frozen(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Frozen() { ::kill(pid_, SIGCONT); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;

 private:
  pid_t pid_;
};

TEST_F(MotionSensorTest, AFrozenServiceTimesOutAtEveryStepOfTheStart) {
  const pid_t proxy =
      bus_->startMock("iio-sensors-proxy", kService, R"({"has_accelerometer": true})");
  const auto before = connections();
  struct Case {
    const char* step;
    bool freezeAll;  // else only the claim takes too long
  } cases[] = {{"HasAccelerometer read", true}, {"ClaimAccelerometer", false}};
  for (const Case& c : cases) {
    std::optional<Frozen> frozen;
    if (c.freezeAll) {
      frozen.emplace(proxy);
    } else {
      bus_->callWithStrings(
          kService, kPath, kMockInterface, "AddMethod",
          {"net.hadess.SensorProxy", "ClaimAccelerometer", "", "", "time.sleep(2.6)"});
    }
    ZMDeadReckoning tracker;
    const auto began = std::chrono::steady_clock::now();
    const Opened opened = start(tracker);
    const auto took = std::chrono::steady_clock::now() - began;
    frozen.reset();
    EXPECT_EQ(opened.result, -110) << c.step;
    EXPECT_EQ(opened.handle, kNoHandle) << c.step;
    EXPECT_GE(took, kCallBound - std::chrono::milliseconds(100)) << c.step;
    EXPECT_LT(took, kCallBound + kSlack) << c.step;
    EXPECT_TRUE(eventually([&] { return connections() == before; })) << c.step;
  }
  EXPECT_TRUE(owners().empty());
}

TEST_F(MotionSensorTest, AFrozenReleaseStillClosesWithinTheBound) {
  startSensorProxy(true);
  ZMDeadReckoning tracker;
  ASSERT_EQ(start(tracker).result, 0);
  const std::string owner = owners().at(0);
  bus_->callWithStrings(
      kService, kPath, kMockInterface, "AddMethod",
      {"net.hadess.SensorProxy", "ReleaseAccelerometer", "", "", "time.sleep(2.6)"});
  const auto began = std::chrono::steady_clock::now();
  tracker.stopReckoning();
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, kCallBound - std::chrono::milliseconds(100));
  EXPECT_LT(took, kCallBound + kSlack);
  // The connection went all the same, and with it the claim.
  EXPECT_TRUE(eventually([&] { return !bus_->nameHasOwner(owner); }));
  EXPECT_EQ(start(tracker).result, 0);
}

TEST_F(MotionSensorTest, TwoTrackersShareOneConnection) {
  startSensorProxy(true);
  ZMDeadReckoning first;
  ZMDeadReckoning second;
  const Opened one = start(first);
  ASSERT_EQ(one.result, 0);
  // Already open: the connection is kept, not replaced by a second one.
  const Opened two = start(second);
  EXPECT_EQ(two.result, 0);
  EXPECT_EQ(two.handle, one.handle);
  EXPECT_EQ(owners().size(), 1u);

  // Stopping on either tracker closes the process's connection for both.
  second.stopReckoning();
  EXPECT_TRUE(owners().empty());
  first.stopReckoning();  // nothing open any more: nothing happens

  const Opened again = start(first);
  EXPECT_EQ(again.result, 0);
  EXPECT_NE(again.handle, one.handle);
  EXPECT_EQ(owners().size(), 1u);
}

TEST_F(MotionSensorTest, AnOutsideCallerOpensTheSameConnection) {
  startSensorProxy(true);
  EXPECT_EQ(sms_initialize(), 0);
  EXPECT_EQ(owners().size(), 1u);
  EXPECT_EQ(sms_initialize(), 0);
  EXPECT_EQ(owners().size(), 1u);
  ZMDeadReckoning().stopReckoning();
  EXPECT_TRUE(owners().empty());
}

// Without any system bus the service is not found. Needs no daemon, so it always runs.
TEST(MotionSensorWithoutBusTest, NotFoundWithoutASystemBus) {
  zelmora::test::ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS",
                                 "unix:path=/nonexistent/zelmora-test/bus");

  ZMDeadReckoning tracker;
  tracker.stopReckoning();  // with nothing open: releases nothing, the handle stays 0
  const Opened opened = start(tracker);
  EXPECT_EQ(opened.result, 5);
  EXPECT_EQ(opened.handle, kNoHandle);
  EXPECT_EQ(sms_initialize(), 5);
}

}  // namespace
