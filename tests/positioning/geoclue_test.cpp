// The GeoClue2 backend against the real GeoClue 2.6 on a private system bus: its fixes, each of
// its refusals as a program sees them, GeoClue going away and coming back, activation by the
// bus, and a stop that ends it all.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/geoclue_service.h"
#include "support/log_capture.h"
#include "support/private_bus.h"
#include "support/process.h"
#include "support/require_program.h"
#include "support/scoped_env.h"
#include "support/watchdog.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/location_manager.h"

// AddressSanitizer keeps freed memory in quarantine: resident memory says nothing there.
#if defined(__SANITIZE_ADDRESS__)
#define ZELMORA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELMORA_TEST_ASAN 1
#endif
#endif

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using namespace std::chrono_literals;
using zelmora::test::GeoClueConfig;
using zelmora::test::GeoClueService;
using zelmora::test::PrivateBus;
using zelmora::test::ScopedEnv;

namespace {

using Clock = std::chrono::steady_clock;

// The process's resident memory, kB (VmRSS), or -1 when it cannot be read.
long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// What the backend reported, and when.
struct Event {
  std::shared_ptr<const zpos::Fix> fix;
  long code = -1;
  std::string description;
  Clock::time_point at;
};

struct Recorder : zpos::LocationBackendListener {
  zp::RunLoop* loop = nullptr;
  std::vector<Event> events;
  bool offLoopThread = false;

  void backendDidUpdate(std::shared_ptr<const zpos::Fix> fix) override {
    record({std::move(fix), -1, {}, Clock::now()});
  }
  void backendDidFail(std::shared_ptr<const zp::Error> error) override {
    record(
        {nullptr, error->code(), std::string(error->localizedDescription().view()), Clock::now()});
  }
  void record(Event e) {
    offLoopThread = offLoopThread || !loop->isCurrentThread();
    events.push_back(std::move(e));
  }
  std::size_t fixes() const {
    std::size_t n = 0;
    for (const Event& e : events) n += e.fix != nullptr;
    return n;
  }
  std::vector<long> failures() const {
    std::vector<long> codes;
    for (const Event& e : events)
      if (!e.fix) codes.push_back(e.code);
    return codes;
  }
};

// Runs a backend on a loop of the test's own and records what it says.
class GeoClueBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { recorder_.loop = &loop_; }
  void TearDown() override {
    if (backend_) {
      loop_.post([this] { backend_.reset(); });
      zelmora::test::runWithin(loop_, 5s, "the backend to let the run loop go when destroyed");
    }
  }

  // Starts the backend of `setting` from inside the loop, as the manager does.
  void start(const std::string& setting) {
    backend_ = zpos::makeLocationBackend(setting);
    loop_.post([this] { backend_->start(loop_, recorder_); });
  }

  // Runs the loop until `done` holds (asked on the loop's thread every 10 ms), or fails after
  // `bound` naming `what`.
  bool runUntil(std::function<bool()> done, std::chrono::milliseconds bound,
                const std::string& what) {
    struct Check {
      std::function<bool()> done;
      std::atomic<bool> active{true};
    };
    auto check = std::make_shared<Check>();
    check->done = std::move(done);
    if (check->done()) return true;
    auto hold = loop_.hold();  // a backend that lets the loop go does not end the wait
    std::thread poller([this, check] {
      while (check->active) {
        std::this_thread::sleep_for(10ms);
        loop_.post([this, check] {
          if (check->active && check->done()) loop_.stop();
        });
      }
    });
    zelmora::test::runWithin(loop_, bound, what);
    const bool held = check->done();
    check->active = false;
    poller.join();
    return held;
  }

  // Runs the loop for `span`, to see that nothing (more) is reported.
  void runFor(std::chrono::milliseconds span) {
    auto hold = loop_.hold();
    std::thread stopper([this, span] {
      std::this_thread::sleep_for(span);
      loop_.stop();
    });
    zelmora::test::runWithin(loop_, span + 5s, "the pause to end");
    stopper.join();
  }

  zp::RunLoop loop_;
  Recorder recorder_;
  std::unique_ptr<zpos::LocationBackend> backend_;
};

// The same against a real GeoClue on a private bus.
class GeoClueTest : public GeoClueBackendTest {
 protected:
  void SetUp() override {
    GeoClueBackendTest::SetUp();
    ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::geoclueUnavailable());
    bus_ = std::make_unique<PrivateBus>();
  }
  void TearDown() override {
    GeoClueBackendTest::TearDown();
    geoclue_.reset();
    bus_.reset();
  }

  GeoClueService& geoclue(GeoClueConfig config = {}) {
    geoclue_ = std::make_unique<GeoClueService>(*bus_, std::move(config));
    return *geoclue_;
  }

  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<GeoClueService> geoclue_;
};

constexpr double kDegree = 1e-5;  // what survives NMEA's ten-thousandths of a minute

TEST_F(GeoClueTest, GivesGeoCluesFixes) {
  GeoClueService& service = geoclue();
  service.setFix({48.1173, 11.5167, 545.4, 1.5});
  service.start();
  service.startAgent();
  start("geoclue:zelmora-test");
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 2; }, 10s, "two fixes"));
  EXPECT_TRUE(recorder_.failures().empty()) << recorder_.events.front().description;
  EXPECT_FALSE(recorder_.offLoopThread);

  const auto& fix = *recorder_.events.back().fix;
  EXPECT_NEAR(fix.coordinate().latitude, 48.1173, kDegree);
  EXPECT_NEAR(fix.coordinate().longitude, 11.5167, kDegree);
  EXPECT_DOUBLE_EQ(fix.altitude(), 545.4);
  EXPECT_EQ(fix.horizontalAccuracy(), 1.0);  // GeoClue's step for an HDOP of 1.5
  EXPECT_GE(fix.verticalAccuracy(), 0.0) << "a known altitude has a vertical accuracy";
  // Standing still: GeoClue gives a speed of 0 across a second, and none (-1, kept as the
  // unknown speed and heading) between two sentences of one second.
  ASSERT_TRUE(runUntil(
      [&] {
        for (const Event& e : recorder_.events)
          if (e.fix && e.fix->speed() == -1.0) return true;
        return false;
      },
      10s, "a fix without a speed"));
  for (const Event& e : recorder_.events) {
    EXPECT_TRUE(e.fix->speed() == -1.0 || e.fix->speed() == 0.0) << e.fix->speed();
    if (e.fix->speed() == -1.0) {
      EXPECT_EQ(e.fix->course(), -1.0);
    }
  }
  // GeoClue stamps a fix with the sentence's time, in whole seconds.
  const auto now = zpos::Fix::Clock::now();
  EXPECT_LE(fix.timestamp(), now + 1s);
  EXPECT_GE(fix.timestamp(), now - 10s);
  EXPECT_EQ(fix.timestamp().time_since_epoch() % std::chrono::seconds(1),
            zpos::Fix::Clock::duration::zero());
}

TEST_F(GeoClueTest, AMovingReceiverGivesSpeedAndHeading) {
  GeoClueService& service = geoclue();
  service.setFix({48.1173, 11.5167, 545.4, 1.5, 20.0});  // due north at 20 m/s
  service.start();
  service.startAgent();
  start("geoclue:zelmora-test");
  // GeoClue works the speed and heading out from the fix before; sentences of one second give
  // none.
  ASSERT_TRUE(runUntil(
      [&] {
        if (recorder_.events.empty()) return false;
        const auto& last = recorder_.events.back();
        return last.fix && last.fix->speed() > 0;
      },
      10s, "a fix with a speed"));
  const auto& fix = *recorder_.events.back().fix;
  EXPECT_NEAR(fix.speed(), 20.0, 1.0);
  EXPECT_NEAR(fix.course(), 0.0, 1.0);
  // Named as GeoClue's, and with nothing GeoClue does not tell: its Location has no mode,
  // quality, dilutions, satellites or climb.
  EXPECT_EQ(fix.source(), "geoclue");
  EXPECT_FALSE(fix.mode());
  EXPECT_FALSE(fix.quality());
  EXPECT_FALSE(fix.hdop());
  EXPECT_FALSE(fix.satellitesUsed());
  EXPECT_FALSE(fix.climb());
  for (const Event& e : recorder_.events) {
    ASSERT_NE(e.fix, nullptr) << e.description;
    EXPECT_TRUE(e.fix->speed() == -1.0 || e.fix->speed() >= 0.0);
    EXPECT_TRUE(e.fix->course() == -1.0 || (e.fix->course() >= 0.0 && e.fix->course() < 360.0));
  }
}

TEST_F(GeoClueTest, ADeniedDesktopIdIsRefusedInGeoCluesWords) {
  GeoClueService& service = geoclue({true, {{"zelmora-denied", false}}});
  service.start();
  service.startAgent();
  zelmora::test::LogCapture log;
  start("geoclue:zelmora-denied");
  ASSERT_TRUE(runUntil([&] { return !recorder_.events.empty(); }, 10s, "the refusal"));
  runFor(500ms);
  ASSERT_EQ(recorder_.failures(), std::vector<long>{zpos::kLocationDenied});
  EXPECT_EQ(recorder_.fixes(), 0u);
  const std::string& why = recorder_.events.front().description;
  EXPECT_NE(why.find("'zelmora-denied' disallowed by configuration for UID"), std::string::npos)
      << why;
  bool logged = false;
  for (const auto& line : log.lines()) logged = logged || line == "geoclue: " + why;
  EXPECT_TRUE(logged) << "the refusal is not in the log";
}

TEST_F(GeoClueTest, ADesktopIdSetByTheProgramIsTheOneGeoClueSees) {
  GeoClueService& service = geoclue({true, {{"org.example.Denied", false}}});
  service.start();
  service.startAgent();
  zpos::setLocationDesktopId("org.example.Denied");
  start("geoclue");
  const bool refused = runUntil([&] { return !recorder_.events.empty(); }, 10s, "the refusal");
  zpos::setLocationDesktopId("");
  ASSERT_TRUE(refused);
  EXPECT_EQ(recorder_.failures(), std::vector<long>{zpos::kLocationDenied});
  EXPECT_NE(recorder_.events.front().description.find("org.example.Denied"), std::string::npos);
}

struct NoAgentCase {
  const char* name;
  bool runAgent;  // running, but not in the [agent] whitelist
};

void PrintTo(const NoAgentCase& c, std::ostream* os) {
  *os << c.name;
}

class GeoClueWithoutAgent : public GeoClueTest,
                            public ::testing::WithParamInterface<NoAgentCase> {};

TEST_P(GeoClueWithoutAgent, NoClientWithinTheBoundNamesTheAgentAndTheWhitelist) {
  ScopedEnv bound("ZELMORA_GEOCLUE_TIMEOUT_MS", "800");
  GeoClueService& service = geoclue({GetParam().runAgent ? false : true, {}});
  service.start();
  if (GetParam().runAgent) service.startAgent();
  const auto began = Clock::now();
  start("geoclue:zelmora-test");
  ASSERT_TRUE(runUntil([&] { return !recorder_.events.empty(); }, 10s, "the failure"));
  const auto took = recorder_.events.front().at - began;
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 3s);
  const std::string& why = recorder_.events.front().description;
  EXPECT_EQ(recorder_.events.front().code, zpos::kLocationServiceFailed);
  EXPECT_NE(why.find("agent"), std::string::npos) << why;
  EXPECT_NE(why.find("[agent] whitelist of /etc/geoclue/geoclue.conf"), std::string::npos) << why;
  // The backend keeps asking, without saying so again.
  runFor(2s);
  EXPECT_EQ(recorder_.failures(), std::vector<long>{zpos::kLocationServiceFailed});
  EXPECT_EQ(recorder_.fixes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, GeoClueWithoutAgent,
                         ::testing::Values(NoAgentCase{"no_agent", false},
                                           NoAgentCase{"agent_not_whitelisted", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GeoClueTest, AnAgentThatComesLateIsSeen) {
  ScopedEnv bound("ZELMORA_GEOCLUE_TIMEOUT_MS", "800");
  GeoClueService& service = geoclue();
  service.start();
  start("geoclue:zelmora-test");
  ASSERT_TRUE(runUntil([&] { return !recorder_.events.empty(); }, 10s, "the failure"));
  service.startAgent();
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 1; }, 10s, "a fix"));
  EXPECT_EQ(recorder_.failures(), std::vector<long>{zpos::kLocationServiceFailed});
}

TEST_F(GeoClueTest, AbsentIsSaidAtOnceAndItsArrivalIsFollowed) {
  GeoClueService& service = geoclue();
  const auto began = Clock::now();
  start("geoclue:zelmora-test");
  ASSERT_TRUE(runUntil([&] { return !recorder_.events.empty(); }, 10s, "the failure"));
  EXPECT_LT(recorder_.events.front().at - began, 1s) << "not at once";
  EXPECT_EQ(recorder_.events.front().code, zpos::kLocationServiceFailed);
  const std::string& why = recorder_.events.front().description;
  EXPECT_NE(why.find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << why;

  service.start();
  service.startAgent();
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 1; }, 10s, "a fix once GeoClue runs"));
  EXPECT_EQ(recorder_.failures(), std::vector<long>{zpos::kLocationServiceFailed});
}

// --- Against a stand-in GeoClue (dbusmock), for what the real one cannot be made to do ---

constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationPath = "/org/freedesktop/GeoClue2/Client/1/Location/0";

// GetClient makes one client. Its Start refuses, as GeoClue does, a client whose properties
// were not all set before it (desktop id, city accuracy, thresholds 0); then it makes the client
// active and, at once, sends the first update: only a match made before Start sees it. The one
// location has no altitude, speed or heading. @OMIT@ names a client property left out (its Set
// is then refused, as dbusmock refuses an unknown property), @START_ERROR@ an error that Start
// raises first ('' for none).
constexpr const char* kGetClient = R"(
C = 'org.freedesktop.GeoClue2.Client'
path = '/org/freedesktop/GeoClue2/Client/1'
start = """
C = 'org.freedesktop.GeoClue2.Client'
failure = @START_ERROR@
if failure:
    raise dbus.exceptions.DBusException(failure[1], name=failure[0])
p = self.props[C]
got = (p.get('DesktopId'), p.get('RequestedAccuracyLevel'), p['DistanceThreshold'],
       p['TimeThreshold'])
if got != ('zelmora-mock', 4, 0, 0):
    raise dbus.exceptions.DBusException('not set before Start: %r' % (got,),
                                        name='org.freedesktop.DBus.Error.AccessDenied')
self.Set(C, 'Active', dbus.Boolean(True))
self.EmitSignal(C, 'LocationUpdated', 'oo', [dbus.ObjectPath('/'),
                dbus.ObjectPath(self.path + '/Location/0')])
"""
props = {'Active': dbus.Boolean(False), 'DesktopId': dbus.String(''),
         'RequestedAccuracyLevel': dbus.UInt32(0), 'DistanceThreshold': dbus.UInt32(99),
         'TimeThreshold': dbus.UInt32(99), 'Fix': dbus.ObjectPath('/')}
props.pop('@OMIT@', None)
if path not in objects:
    self.AddObject(path, C, props, [('Start', '', '', start), ('Stop', '', '', '')])
    self.AddObject(path + '/Location/0', 'org.freedesktop.GeoClue2.Location',
        {'Latitude': dbus.Double(48.5), 'Longitude': dbus.Double(-2.25),
         'Accuracy': dbus.Double(30.0), 'Altitude': dbus.Double(-1.7976931348623157e308),
         'Speed': dbus.Double(-1.0), 'Heading': dbus.Double(-1.0), 'Description': '',
         'Timestamp': dbus.Struct((dbus.UInt64(1700000000), dbus.UInt64(250000)),
                                  signature='tt')},
        [])
ret = dbus.ObjectPath(path)
)";

// AddLocation(path, changes): a Location object at `path`, GeoClue's good one with `changes`
// (a Python dictionary; a value None leaves that property out).
constexpr const char* kAddLocation = R"(
props = {'Latitude': dbus.Double(48.5), 'Longitude': dbus.Double(-2.25),
         'Accuracy': dbus.Double(30.0), 'Altitude': dbus.Double(-1.7976931348623157e308),
         'Speed': dbus.Double(-1.0), 'Heading': dbus.Double(-1.0), 'Description': '',
         'Timestamp': dbus.Struct((dbus.UInt64(1700000000), dbus.UInt64(250000)),
                                  signature='tt')}
changes = eval(args[1])
for key in list(changes.keys()):
    if changes[key] is None:
        props.pop(key)
    else:
        props[key] = changes[key]
self.AddObject(args[0], 'org.freedesktop.GeoClue2.Location', props, [])
)";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";

// How the stand-in's client behaves: a property it lacks (whose Set it refuses), an error its
// Start raises.
struct StandIn {
  std::string omit;
  std::string startErrorName;
  std::string startErrorMessage;
};

class GeoClueStandInTest : public GeoClueBackendTest {
 protected:
  void SetUp() override {
    GeoClueBackendTest::SetUp();
    ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::privateBusUnavailable());
    bus_ = std::make_unique<PrivateBus>();
    serve();
  }
  void TearDown() override {
    GeoClueBackendTest::TearDown();
    bus_.reset();
  }

  // Starts the stand-in GeoClue on the bus.
  void serve(const StandIn& standIn = {}) {
    bus_->startBareMock(kService, kManagerPath, "org.freedesktop.GeoClue2.Manager");
    const std::string error =
        standIn.startErrorName.empty()
            ? "''"
            : "('" + standIn.startErrorName + "', '" + standIn.startErrorMessage + "')";
    const std::string script =
        replaced(replaced(kGetClient, "@OMIT@", standIn.omit.empty() ? "none" : standIn.omit),
                 "@START_ERROR@", error);
    bus_->callWithStrings(kService, kManagerPath, "org.freedesktop.DBus.Mock", "AddMethod",
                          {"org.freedesktop.GeoClue2.Manager", "GetClient", "", "o", script});
    bus_->callWithStrings(kService, kManagerPath, "org.freedesktop.DBus.Mock", "AddMethod",
                          {"org.example.ZelmoraTest", "AddLocation", "ss", "", kAddLocation});
  }

  void emitUpdate(const char* location = kLocationPath) {
    bus_->call(kService, kClientPath, "org.freedesktop.DBus.Mock", "EmitSignal", "sssav",
               kClientInterface, "LocationUpdated", "oo", 2, "o", "/", "o", location);
  }
  void setActive(bool active) {
    bus_->call(kService, kClientPath, "org.freedesktop.DBus.Properties", "Set", "ssv",
               kClientInterface, "Active", "b", active ? 1 : 0);
  }
  void addLocation(const std::string& path, const std::string& changes) {
    bus_->callWithStrings(kService, kManagerPath, "org.example.ZelmoraTest", "AddLocation",
                          {path, changes});
  }
  // The unique names on the bus.
  std::vector<std::string> connections() const {
    std::vector<std::string> out;
    for (const std::string& name : bus_->listNames())
      if (name.rfind(':', 0) == 0) out.push_back(name);
    return out;
  }
  std::size_t clientsAsked() const {
    return bus_->methodCallCount(kService, kManagerPath, "GetClient");
  }
  // Whether every fix so far is the stand-in's own location.
  bool onlyGeoCluesFixes() const {
    for (const Event& e : recorder_.events)
      if (e.fix && (e.fix->coordinate().latitude != 48.5 || e.fix->coordinate().longitude != -2.25))
        return false;
    return true;
  }

  std::unique_ptr<PrivateBus> bus_;
};

TEST_F(GeoClueStandInTest, SetsTheClientUpBeforeStartAndReadsEachUpdate) {
  start("geoclue:zelmora-mock?accuracy=city");
  ASSERT_TRUE(runUntil([&] { return !recorder_.events.empty(); }, 5s, "the first fix"));
  ASSERT_NE(recorder_.events.front().fix, nullptr) << recorder_.events.front().description;
  const auto& fix = *recorder_.events.front().fix;
  EXPECT_EQ(fix.coordinate().latitude, 48.5);
  EXPECT_EQ(fix.coordinate().longitude, -2.25);
  EXPECT_EQ(fix.horizontalAccuracy(), 30.0);
  EXPECT_LT(fix.verticalAccuracy(), 0.0) << "no altitude: no vertical accuracy";
  EXPECT_EQ(fix.speed(), -1.0);
  EXPECT_EQ(fix.course(), -1.0);
  EXPECT_EQ(fix.timestamp(),
            zpos::Fix::Clock::time_point(std::chrono::seconds(1700000000) + 250ms));
  emitUpdate();
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 2; }, 5s, "the second fix"));
}

TEST_F(GeoClueStandInTest, AnInactiveClientIsLocationUnknownOnceUntilActiveAgain) {
  start("geoclue:zelmora-mock?accuracy=city");
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 1; }, 5s, "the first fix"));
  setActive(false);
  ASSERT_TRUE(runUntil([&] { return recorder_.events.size() == 2; }, 5s, "the stop to be said"));
  setActive(false);  // said already
  emitUpdate();      // a fix ends the stretch without a position
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 2; }, 5s, "the second fix"));
  setActive(false);
  ASSERT_TRUE(runUntil([&] { return recorder_.events.size() == 4; }, 5s, "the second stop"));
  setActive(true);
  setActive(false);
  ASSERT_TRUE(runUntil([&] { return recorder_.events.size() == 5; }, 5s, "the third stop"));
  runFor(300ms);
  ASSERT_EQ(recorder_.events.size(), 5u);
  EXPECT_EQ(recorder_.failures(), (std::vector<long>{0, 0, 0}));
  EXPECT_NE(recorder_.events[1].description.find("no longer active"), std::string::npos)
      << recorder_.events[1].description;
}

// --- Another peer on the bus, sending straight to the backend's connection ---

struct DirectedCase {
  const char* name;
  // Sends the signal to `target` (the backend's unique name); `geoclue` is GeoClue's.
  void (*send)(PrivateBus& bus, const std::string& target, const std::string& geoclue);
};

void PrintTo(const DirectedCase& c, std::ostream* os) {
  *os << c.name;
}

// Another program's location, which GeoClue serves as well.
constexpr const char* kOtherLocation = "/org/freedesktop/GeoClue2/Client/2/Location/0";

const DirectedCase kDirected[] = {
    {"location_updated",
     [](PrivateBus& bus, const std::string& target, const std::string&) {
       bus.sendDirectedSignal(target, kClientPath, kClientInterface, "LocationUpdated", "oo", "/",
                              kOtherLocation);
     }},
    {"client_inactive",
     [](PrivateBus& bus, const std::string& target, const std::string&) {
       bus.sendDirectedSignal(target, kClientPath, "org.freedesktop.DBus.Properties",
                              "PropertiesChanged", "sa{sv}as", kClientInterface, 1, "Active", "b",
                              0, 0);
     }},
    {"geoclue_left",
     [](PrivateBus& bus, const std::string& target, const std::string& geoclue) {
       bus.sendDirectedSignal(target, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameOwnerChanged", "sss", kService, geoclue.c_str(), "");
     }},
};

class GeoClueDirectedSignal : public GeoClueStandInTest,
                              public ::testing::WithParamInterface<DirectedCase> {};

// The rules name GeoClue (and the bus) as sender, but a signal sent to one connection reaches
// it whatever the rules say: only the sender the bus stamped tells who sent it.
TEST_P(GeoClueDirectedSignal, IsIgnored) {
  addLocation(kOtherLocation, "{'Latitude': dbus.Double(-33.9), 'Longitude': dbus.Double(18.4)}");
  const std::vector<std::string> before = connections();
  start("geoclue:zelmora-mock?accuracy=city");
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 1; }, 5s, "the first fix"));
  std::string target;
  for (const std::string& name : connections())
    if (std::find(before.begin(), before.end(), name) == before.end()) target = name;
  ASSERT_FALSE(target.empty()) << "the backend's connection is not on the bus";

  GetParam().send(*bus_, target, bus_->ownerOf(kService));
  emitUpdate();  // GeoClue's own, sent after the other peer's
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 2; }, 5s, "GeoClue's next fix"));
  runFor(1500ms);  // longer than the first retry, had the client been dropped
  EXPECT_TRUE(recorder_.failures().empty()) << recorder_.events.back().description;
  EXPECT_EQ(recorder_.fixes(), 2u);
  EXPECT_TRUE(onlyGeoCluesFixes()) << "a fix of another program's location";
  EXPECT_EQ(clientsAsked(), 1u) << "the client was dropped and asked for again";
}

INSTANTIATE_TEST_SUITE_P(Table, GeoClueDirectedSignal, ::testing::ValuesIn(kDirected),
                         [](const auto& info) { return std::string(info.param.name); });

// Sends five PropertiesChanged of 24 MB each (24 000 entries of 1000 bytes, Active false among
// them) from a process of its own, straight to argv[2] on the bus at argv[1].
constexpr const char* kFlood = R"(
import sys
import dbus
bus = dbus.bus.BusConnection(sys.argv[1])
padding = dbus.Dictionary({'Padding%05d' % n: dbus.String('x' * 1000) for n in range(24000)},
                          signature='sv')
padding['Active'] = dbus.Boolean(False)
for _ in range(5):
    m = dbus.lowlevel.SignalMessage('/org/freedesktop/GeoClue2/Client/1',
                                    'org.freedesktop.DBus.Properties', 'PropertiesChanged')
    m.set_destination(sys.argv[2])
    m.append('org.freedesktop.GeoClue2.Client', padding, dbus.Array([], signature='s'),
             signature='sa{sv}as')
    bus.send_message(m)
bus.flush()
)";

// Five signals of 24 MB each from another peer, in a process of its own so that only the
// backend's memory is measured: each is dropped by its sender before it is read.
TEST_F(GeoClueStandInTest, AFloodOfLargeDirectedSignalsIsNotKept) {
  const std::vector<std::string> before = connections();
  start("geoclue:zelmora-mock?accuracy=city");
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 1; }, 5s, "the first fix"));
  std::string target;
  for (const std::string& name : connections())
    if (std::find(before.begin(), before.end(), name) == before.end()) target = name;
  ASSERT_FALSE(target.empty());
  const long rssBefore = residentKilobytes();
  const pid_t flood =
      zelmora::test::spawnProcess({zelmora::test::kPython, "-c", kFlood, bus_->address(), target},
                                  bus_->directory() + "/flood.log");
  bool exited = false;  // reaped once: asked again, waitpid would not know it
  const bool sent = runUntil([&] { return exited = exited || zelmora::test::childExited(flood); },
                             20s, "the five signals to be sent");
  if (!sent) zelmora::test::stopChild(flood, SIGKILL);
  ASSERT_TRUE(sent) << zelmora::test::readFileText(bus_->directory() + "/flood.log");
  emitUpdate();  // after the flood: the backend has read it all once this fix comes
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 2; }, 20s, "GeoClue's next fix"));
  [[maybe_unused]] const long rssAfter = residentKilobytes();
  EXPECT_TRUE(recorder_.failures().empty()) << recorder_.events.back().description;
  // What the allocator may keep of the messages sd-bus reads (one or two at a time, however
  // many come: 24 to 48 MB here), not what the backend made of five: reading them took 80 MB
  // and more.
  ASSERT_GT(rssBefore, 0) << "no VmRSS in /proc/self/status";
#ifndef ZELMORA_TEST_ASAN
  EXPECT_LT(rssAfter - rssBefore, 60 * 1024)
      << "resident before the flood " << rssBefore << " kB, after " << rssAfter << " kB";
#endif
}

// --- GeoClue's own values, each unusable ---

struct ValueCase {
  const char* name;
  const char* changes;  // to the good location, as AddLocation takes them
  const char* reason;   // what the log names
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

const ValueCase kValues[] = {
    {"latitude_string", "{'Latitude': dbus.String('48.5')}", "Latitude"},
    {"latitude_array", "{'Latitude': dbus.Array([dbus.Double(48.5)], signature='d')}", "Latitude"},
    {"latitude_missing", "{'Latitude': None}", "Latitude"},
    {"latitude_nan", "{'Latitude': dbus.Double(float('nan'))}", "Latitude"},
    {"latitude_past_the_pole", "{'Latitude': dbus.Double(91.0)}", "Latitude"},
    {"latitude_huge", "{'Latitude': dbus.Double(1e308)}", "Latitude"},
    {"longitude_infinite", "{'Longitude': dbus.Double(float('-inf'))}", "Longitude"},
    {"longitude_out_of_range", "{'Longitude': dbus.Double(-540.0)}", "Longitude"},
    {"longitude_integer", "{'Longitude': dbus.Int32(2)}", "Longitude"},
    {"accuracy_string", "{'Accuracy': dbus.String('30')}", "Accuracy"},
    {"accuracy_nan", "{'Accuracy': dbus.Double(float('nan'))}", "Accuracy"},
    {"altitude_infinite", "{'Altitude': dbus.Double(float('inf'))}", "Altitude"},
    {"altitude_missing", "{'Altitude': None}", "Altitude"},
    {"speed_nan", "{'Speed': dbus.Double(float('nan'))}", "Speed"},
    {"heading_past_a_turn", "{'Heading': dbus.Double(400.0)}", "Heading"},
    {"timestamp_largest",
     "{'Timestamp': dbus.Struct((dbus.UInt64(2**64 - 1), dbus.UInt64(2**64 - 1)), "
     "signature='tt')}",
     "Timestamp"},
    {"timestamp_a_million_microseconds",
     "{'Timestamp': dbus.Struct((dbus.UInt64(1700000000), dbus.UInt64(1000000)), "
     "signature='tt')}",
     "Timestamp"},
    {"timestamp_signed",
     "{'Timestamp': dbus.Struct((dbus.Int64(1700000000), dbus.Int64(0)), signature='xx')}",
     "Timestamp"},
    {"timestamp_string", "{'Timestamp': dbus.String('1700000000')}", "Timestamp"},
    {"timestamp_missing", "{'Timestamp': None}", "Timestamp"},
};

class GeoClueValue : public GeoClueStandInTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(GeoClueValue, GivesNoFixAndALoggedReasonOncePerStretch) {
  constexpr const char* kBad = "/org/freedesktop/GeoClue2/Client/1/Location/1";
  addLocation(kBad, GetParam().changes);
  zelmora::test::LogCapture log;
  start("geoclue:zelmora-mock?accuracy=city");
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 1; }, 5s, "the first fix"));
  emitUpdate(kBad);
  emitUpdate(kBad);  // the same stretch: not said again
  emitUpdate();
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 2; }, 5s, "the second good fix"));
  emitUpdate(kBad);  // after a fix: news again
  emitUpdate();
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 3; }, 5s, "the third good fix"));
  EXPECT_EQ(recorder_.events.size(), 3u) << recorder_.events.back().description;
  EXPECT_TRUE(onlyGeoCluesFixes()) << "a fix made of the unusable location";
  std::vector<std::string> reasons;
  for (const std::string& line : log.lines())
    if (line.rfind("geoclue: ", 0) == 0) reasons.push_back(line);
  ASSERT_EQ(reasons.size(), 2u) << (reasons.empty() ? "none" : reasons.front());
  EXPECT_NE(reasons[0].find(GetParam().reason), std::string::npos) << reasons[0];
}

INSTANTIATE_TEST_SUITE_P(Table, GeoClueValue, ::testing::ValuesIn(kValues),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GeoClueStandInTest, ALocationOutsideGeoCluesTreeIsNotRead) {
  addLocation("/org/example/Elsewhere",
              "{'Latitude': dbus.Double(-33.9), 'Longitude': dbus.Double(18.4)}");
  zelmora::test::LogCapture log;
  start("geoclue:zelmora-mock?accuracy=city");
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 1; }, 5s, "the first fix"));
  emitUpdate("/org/example/Elsewhere");
  emitUpdate();
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 2; }, 5s, "the second fix"));
  EXPECT_EQ(recorder_.events.size(), 2u);
  EXPECT_TRUE(onlyGeoCluesFixes()) << "a fix read outside GeoClue's objects";
  bool logged = false;
  for (const std::string& line : log.lines())
    logged = logged || line.find("/org/example/Elsewhere") != std::string::npos;
  EXPECT_TRUE(logged) << "the path is not in the log";
}

// --- Failures of GeoClue's that only the stand-in can be made to show ---

struct RefusalCase {
  const char* name;
  StandIn standIn;
  const char* said;  // in what the program is told
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class GeoClueRefusal : public GeoClueStandInTest,
                       public ::testing::WithParamInterface<RefusalCase> {
 protected:
  void SetUp() override {
    GeoClueBackendTest::SetUp();
    ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::privateBusUnavailable());
    bus_ = std::make_unique<PrivateBus>();
    serve(GetParam().standIn);
  }
};

TEST_P(GeoClueRefusal, IsSaidOnceInGeoCluesWords) {
  start("geoclue:zelmora-mock?accuracy=city");
  ASSERT_TRUE(runUntil([&] { return !recorder_.events.empty(); }, 5s, "the refusal"));
  runFor(1500ms);  // nothing more: no retry that says it again
  ASSERT_EQ(recorder_.failures(), std::vector<long>{zpos::kLocationServiceFailed});
  EXPECT_EQ(recorder_.fixes(), 0u);
  const std::string& why = recorder_.events.front().description;
  EXPECT_NE(why.find(GetParam().said), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeoClueRefusal,
    ::testing::Values(
        RefusalCase{"desktop_id",
                    {"DesktopId", "", ""},
                    "refused the client's DesktopId (org.freedesktop.GeoClue2.Client."
                    "UnknownProperty: no such property DesktopId)"},
        RefusalCase{"accuracy_level",
                    {"RequestedAccuracyLevel", "", ""},
                    "refused the client's RequestedAccuracyLevel"},
        RefusalCase{"start_failed",
                    {"", "org.freedesktop.DBus.Error.Failed", "no location source is enabled"},
                    "GeoClue2 did not start (org.freedesktop.DBus.Error.Failed: no location "
                    "source is enabled)"},
        RefusalCase{"start_not_supported",
                    {"", "org.freedesktop.DBus.Error.NotSupported", "not on this machine"},
                    "GeoClue2 did not start (org.freedesktop.DBus.Error.NotSupported: not on "
                    "this machine)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The system bus stopped and, a while later, started again with GeoClue on it: the outage is
// said once, and the backend's own retry (no signal tells it the bus is back) finds GeoClue.
TEST_F(GeoClueStandInTest, TheSystemBusGoingAwayIsSaidOnceAndItsReturnIsFound) {
  start("geoclue:zelmora-mock?accuracy=city");
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 1; }, 5s, "the first fix"));
  bus_->stopDaemon();
  ASSERT_TRUE(runUntil([&] { return recorder_.events.size() == 2; }, 5s, "the outage"));
  // The bus may tell GeoClue's leaving before it closes the backend's connection: either is
  // the one failure of the outage.
  EXPECT_EQ(recorder_.events.back().code, zpos::kLocationServiceFailed);
  runFor(1500ms);  // the first retry finds no bus, and does not say so again
  ASSERT_EQ(recorder_.events.size(), 2u) << recorder_.events.back().description;
  bus_->restartDaemon();
  serve();
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 2; }, 10s, "a fix on the new bus"));
  EXPECT_EQ(recorder_.failures(), std::vector<long>{zpos::kLocationServiceFailed});
}

// --- The automatic choice (ZELMORA_LOCATION unset) ---

struct ChoiceCase {
  const char* name;
  enum { Running, Activatable, Absent } geoclue;
  const char* logged;  // the line the choice logs
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class GeoClueChoice : public GeoClueBackendTest, public ::testing::WithParamInterface<ChoiceCase> {
 protected:
  void SetUp() override {
    GeoClueBackendTest::SetUp();
    ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::privateBusUnavailable());
    bus_ = std::make_unique<PrivateBus>();
  }
  void TearDown() override {
    GeoClueBackendTest::TearDown();
    bus_.reset();
  }
  std::unique_ptr<PrivateBus> bus_;
};

TEST_P(GeoClueChoice, IsTakenWhenItsNameIsOwnedOrActivatable) {
  switch (GetParam().geoclue) {
    case ChoiceCase::Running:
      bus_->startBareMock("org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager",
                          "org.freedesktop.GeoClue2.Manager");
      break;
    case ChoiceCase::Activatable: {
      // Its Exec fails: the choice is made on the name alone, before anything is started.
      std::ofstream(bus_->serviceDirectory() + "/org.freedesktop.GeoClue2.service")
          << "[D-BUS Service]\nName=org.freedesktop.GeoClue2\nExec=/bin/false\nUser=root\n";
      bus_->reloadConfig();
      break;
    }
    case ChoiceCase::Absent:
      break;
  }
  zelmora::test::LogCapture log;
  start("");
  ASSERT_TRUE(runUntil(
      [&] {
        for (const auto& line : log.lines())
          if (line.rfind("location: ", 0) == 0) return true;
        return false;
      },
      5s, "the choice to be logged"));
  std::vector<std::string> choices;
  for (const auto& line : log.lines())
    if (line.rfind("location: ", 0) == 0) choices.push_back(line);
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_NE(choices[0].find(GetParam().logged), std::string::npos) << choices[0];
}

INSTANTIATE_TEST_SUITE_P(
    Table, GeoClueChoice,
    ::testing::Values(ChoiceCase{"running", ChoiceCase::Running, "location: using geoclue"},
                      ChoiceCase{"activatable", ChoiceCase::Activatable, "location: using geoclue"},
                      ChoiceCase{"absent", ChoiceCase::Absent, "geoclue (not found)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GeoClueBackendTest, NoSystemBusIsAFailureAtOnce) {
  ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zelmora-test/bus");
  start("geoclue");
  ASSERT_TRUE(runUntil([&] { return !recorder_.events.empty(); }, 5s, "the failure"));
  EXPECT_EQ(recorder_.failures(), std::vector<long>{zpos::kLocationServiceFailed});
}

// GeoClue killed (SIGKILL) mid-stream and started again, ten times: each outage is said once,
// and the fixes come back by themselves each time.
TEST_F(GeoClueTest, SurvivesTenRestartsMidStream) {
  GeoClueService& service = geoclue();
  service.start();
  service.startAgent();
  const std::size_t connectionsBefore = bus_->listNames().size();
  start("geoclue:zelmora-test");
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 1; }, 10s, "the first fix"));
  for (int outage = 1; outage <= 10; ++outage) {
    const std::size_t before = recorder_.events.size();
    service.kill(SIGKILL);
    ASSERT_TRUE(
        runUntil([&] { return recorder_.events.size() > before; }, 5s, "the outage to be said"))
        << "outage " << outage;
    EXPECT_EQ(recorder_.events.back().code, zpos::kLocationServiceFailed) << "outage " << outage;
    service.start();
    ASSERT_TRUE(runUntil([&] { return recorder_.events.back().fix != nullptr; }, 10s,
                         "fixes after the restart"))
        << "outage " << outage;
    std::size_t failures = 0;
    for (std::size_t i = before; i < recorder_.events.size(); ++i)
      failures += recorder_.events[i].fix == nullptr;
    EXPECT_EQ(failures, 1u) << "outage " << outage;
  }
  EXPECT_EQ(recorder_.failures().size(), 10u);
  // One connection of the backend's own, then as before: none is left behind.
  EXPECT_EQ(bus_->listNames().size(), connectionsBefore + 1);
}

TEST_F(GeoClueTest, StartedByTheBusOnTheFirstCall) {
  GeoClueService& service = geoclue();
  service.makeActivatable();
  ASSERT_FALSE(service.running());
  start("geoclue:zelmora-test");
  // The backend's GetClient starts GeoClue, which holds the call until an agent comes.
  ASSERT_TRUE(runUntil([&] { return service.running(); }, 5s, "the bus to start GeoClue"));
  service.startAgent();
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 1; }, 10s, "a fix"));
  EXPECT_TRUE(recorder_.failures().empty()) << recorder_.events.front().description;
}

TEST_F(GeoClueTest, StopEndsTheClientAndAllReports) {
  GeoClueService& service = geoclue();
  service.start();
  service.startAgent();
  const std::size_t connectionsBefore = bus_->listNames().size();
  start("geoclue:zelmora-test");
  ASSERT_TRUE(runUntil([&] { return recorder_.fixes() >= 1; }, 10s, "a fix"));
  ASSERT_EQ(service.feedsOpen(), 1);
  const std::size_t reports = recorder_.events.size();
  loop_.post([this] { backend_->stop(); });
  runFor(1s);
  EXPECT_EQ(recorder_.events.size(), reports) << "a report after stop()";
  // GeoClue let its source go (it does at Stop, or when the client's connection closes), and
  // the backend's connection is gone from the bus.
  EXPECT_TRUE(zelmora::test::waitUntil([&] { return service.feedsOpen() == 0; }, 5s));
  EXPECT_TRUE(
      zelmora::test::waitUntil([&] { return bus_->listNames().size() == connectionsBefore; }, 5s));
}

TEST_F(GeoClueBackendTest, BadSettingsAreRefused) {
  for (const char* setting : {"geoclue:", "geoclue?accuracy=precise", "geoclue?colour=red"}) {
    Recorder recorder;
    recorder.loop = &loop_;
    auto backend = zpos::makeLocationBackend(setting);
    loop_.post([&] { backend->start(loop_, recorder); });
    ASSERT_TRUE(zelmora::test::runWithin(loop_, 5s, std::string("the refusal of ") + setting));
    EXPECT_EQ(recorder.failures(), std::vector<long>{zpos::kLocationBadSetting}) << setting;
  }
}

}  // namespace
