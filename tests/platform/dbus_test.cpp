// The D-Bus layer that the system-service backends share, against a private system bus with
// iio-sensor-proxy as dbusmock serves it: blocking calls, and calls, property reads and signals
// driven by an io_context, each bounded in time.
#include <gtest/gtest.h>

#include <signal.h>

#include "support/require_program.h"
#include "support/scoped_env.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <asio/io_context.hpp>

#include "dbus/connection.h"
#include "support/private_bus.h"

using zelmora::platform::DBusConnection;
using zelmora::platform::DBusError;
using zelmora::platform::DBusMessage;
using zelmora::platform::DBusProperties;
using zelmora::platform::DBusResult;
using zelmora::platform::DBusSlot;
using zelmora::platform::DBusValue;
using namespace std::chrono_literals;

namespace {

// The service's bus name and its interface are spelled alike but are used in different argument
// places.
constexpr const char* kService = "net.hadess.SensorProxy";
constexpr const char* kPath = "/net/hadess/SensorProxy";
constexpr const char* kInterface = "net.hadess.SensorProxy";
// Generous for a mock that answers at once, yet shorter than the 10 s that runUntil waits by
// default. An unanswered call on the loop therefore ends with a timeout error in its handler
// before the wait itself gives up.
constexpr DBusConnection::Bound kBound = std::chrono::seconds(5);

// Gives each test a system bus of its own, so that mocks, names and claims left by one test are
// not seen by the next. It starts no service; the tests or the derived fixture do that.
class DBusConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from this function before bus_ is set, so derived fixtures have to check for
    // it before they use the bus.
    ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::privateBusUnavailable());
    bus_ = std::make_unique<zelmora::test::PrivateBus>();
  }
  std::unique_ptr<zelmora::test::PrivateBus> bus_;
};

TEST_F(DBusConnectionTest, ReadsPropertiesAndCallsMethods) {
  bus_->startMock("iio-sensors-proxy", kService, R"({"has_accelerometer": true})");
  DBusConnection connection = DBusConnection::openSystem(kBound);
  // The bus gives each connection a unique name that begins with a colon; finding it at position 0
  // is a test of the prefix.
  EXPECT_EQ(connection.uniqueName().rfind(":", 0), 0u);
  EXPECT_TRUE(connection.getProperty<bool>(kService, kPath, kInterface, "HasAccelerometer"));
  EXPECT_EQ(connection.getProperty<double>(kService, kPath, kInterface, "LightLevel"), 0.0);
  EXPECT_EQ(connection.getStringProperty(kService, kPath, kInterface, "AccelerometerOrientation"),
            "undefined");
  // The empty string is the signature of the arguments: the method takes none.
  connection.call(kService, kPath, kInterface, "ClaimAccelerometer", "");
  // Asks the mock who has claimed the sensor. The answer has to be this connection's unique name,
  // which shows that the call arrived and whom it came from.
  EXPECT_EQ(bus_->callForStrings(kService, kPath, "org.freedesktop.DBus.Mock",
                                 "GetInternalProperty", {"AccelerometerOwners"}),
            std::vector<std::string>{connection.uniqueName()});
}

// The two cases fail in different places: the bus has no owner for the first name, while the mock
// is there but lacks the second method. Both must read as no such peer, so that a caller can treat
// an absent service and an unsuitable one alike. The error name is filled in because the error
// came as a reply over the bus.
TEST_F(DBusConnectionTest, NobodyThereIsNoSuchPeer) {
  bus_->startMock("iio-sensors-proxy", kService, R"({"has_accelerometer": true})");
  const DBusConnection connection = DBusConnection::openSystem(kBound);
  struct Case {
    const char* what;
    const char* destination;
    const char* interface;
    const char* member;
  } cases[] = {
      {"no such name", "org.zelmora.Absent", kInterface, "ClaimAccelerometer"},
      {"no such method", kService, kInterface, "ClaimEverything"},
  };
  for (const Case& c : cases) {
    try {
      connection.call(c.destination, kPath, c.interface, c.member, "");
      // Reached only when the call did not throw; without it a call that succeeds would pass
      // unnoticed.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const DBusError& e) {
      EXPECT_TRUE(e.isNoSuchPeer()) << c.what << ": " << e.what();
      EXPECT_FALSE(e.name().empty()) << c.what;
    }
  }
}

TEST_F(DBusConnectionTest, APeersErrorKeepsItsNameAndMapsToErrno) {
  bus_->startMock("iio-sensors-proxy", kService, R"({"has_accelerometer": true})");
  // The arguments are the interface, the method, its input and output signatures and its Python
  // body. The body raises a D-Bus error by name, which takes the place of the mock's usual answer
  // to this method.
  bus_->callWithStrings(kService, kPath, "org.freedesktop.DBus.Mock", "AddMethod",
                        {kInterface, "ClaimAccelerometer", "", "",
                         "raise dbus.exceptions.DBusException('not you', "
                         "name='org.freedesktop.DBus.Error.AccessDenied')"});
  const DBusConnection connection = DBusConnection::openSystem(kBound);
  try {
    connection.call(kService, kPath, kInterface, "ClaimAccelerometer", "");
    ADD_FAILURE() << "no error";
  } catch (const DBusError& e) {
    EXPECT_EQ(e.name(), "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(e.errnum(), EACCES);
    // Being refused is not being absent: the service exists, so this must stay apart from the case
    // above.
    EXPECT_FALSE(e.isNoSuchPeer());
    EXPECT_NE(std::string(e.what()).find("not you"), std::string::npos) << e.what();
  }
}

// Needs no private bus, hence a plain TEST. The address has to be set before the connection is
// opened. Nothing replied, so the error has no D-Bus name, only the ENOENT of the socket path that
// does not exist.
TEST(DBusConnectionWithoutBusTest, NoSystemBusIsALocalError) {
  zelmora::test::ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS",
                                 "unix:path=/nonexistent/zelmora-test/bus");
  try {
    DBusConnection::openSystem(kBound);
    ADD_FAILURE() << "connected to a bus that does not exist";
  } catch (const DBusError& e) {
    EXPECT_TRUE(e.name().empty());
    EXPECT_EQ(e.errnum(), ENOENT);
  }
}

// --- On an event loop ---

constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

// Runs `io` until `done` answers true, for at most `limit`; answers whether it did.
bool runUntil(asio::io_context& io, const std::function<bool()>& done,
              std::chrono::milliseconds limit = 10s) {
  // The steady clock keeps the limit right when the system time is changed during a test.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so an event handled in the last slice still
  // counts, and a condition that already holds returns without running the loop.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // An io_context that has run out of work stays stopped and would return at once from each
    // later run until it is restarted.
    if (io.stopped()) io.restart();
    // At most one handler runs for each test of the condition. The 20 ms slice bounds the wait for
    // it, and the short sleep keeps an idle loop without work from spinning.
    if (io.run_one_for(20ms) == 0) std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs `io` for `span`, whatever happens (to see that something does not).
void runFor(asio::io_context& io, std::chrono::milliseconds span) {
  // The condition is never met, so runUntil uses the whole span and its false answer means nothing
  // here.
  runUntil(
      io, [] { return false; }, span);
}

// Stops a process where it stands (SIGSTOP) for the guard's life: a service that has frozen.
class Frozen {
 public:
  // A stopped process keeps its bus connection and its name, so calls are still delivered but get
  // no answer. That produces a timeout, where a killed process would produce an error about a
  // missing peer. The destructor resumes it even when an assertion leaves the test early.
  explicit Frozen(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Frozen() { ::kill(pid_, SIGCONT); }
  Frozen(const Frozen&) = delete;
  Frozen& operator=(const Frozen&) = delete;

 private:
  pid_t pid_;
};

// Adds the sensor mock and an event loop. The members are public because the timeout test reaches
// them through a DBusLoopTest reference from its lambdas, which protected access would not allow.
// Connections and slots are locals of the test bodies, so they are gone before io_ is destroyed.
class DBusLoopTest : public DBusConnectionTest {
 public:
  void SetUp() override {
    DBusConnectionTest::SetUp();
    // A skip or fatal failure in the base only returns from the base's function; going on would
    // use a bus_ that may be null.
    if (IsSkipped() || HasFatalFailure()) return;
    proxy_ = bus_->startMock("iio-sensors-proxy", kService, R"({"has_accelerometer": true})");
  }

  // The bound applies to calls that pass 0ms as their own timeout, as the timeout cases below
  // show.
  DBusConnection attached(DBusConnection::Bound bound = kBound) {
    DBusConnection connection = DBusConnection::openSystem(bound);
    connection.attach(io_);
    return connection;
  }

  // Adds a method to the mock's sensor interface, with its Python body.
  void addMethod(const std::string& name, const std::string& outSignature,
                 const std::string& code) {
    bus_->callWithStrings(kService, kPath, kMockInterface, "AddMethod",
                          {kInterface, name, "", outSignature, code});
  }

  // Has the mock emit `member` (one string argument) from its sensor object.
  void emit(const char* member, const char* text) {
    // A separate blocking connection keeps this request out of the one under test. The loop is not
    // run here, so the signal is handled only when the test next runs io_.
    DBusConnection other = DBusConnection::openSystem(kBound);
    // After the interface and member come the signal's own signature and an array of variants,
    // written as its count, 1, then the type and value of its one element.
    other.call(kService, kPath, kMockInterface, "EmitSignal", "sssav", kInterface, member, "s", 1,
               "s", text);
  }

  asio::io_context io_;
  // Kept so that a test can freeze the mock process.
  pid_t proxy_ = 0;
};

// Three calls are started before the loop runs. Their handlers must wait for the loop, run on the
// thread that drives it and come in the order of the calls.
TEST_F(DBusLoopTest, AsynchronousCallsAnswerOnTheLoopInTheirOrder) {
  DBusConnection connection = attached();
  std::vector<std::string> order;
  std::optional<DBusProperties> all;
  std::optional<DBusValue> has;
  const auto loopThread = std::this_thread::get_id();
  bool onLoopThread = true;
  // Collects the order, and clears the flag for good once a handler runs on another thread.
  auto note = [&](const char* what) {
    order.emplace_back(what);
    onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
  };

  DBusSlot claim = connection.callAsync(kService, kPath, kInterface, "ClaimAccelerometer", 0ms,
                                        [&](DBusResult<DBusMessage> reply) {
                                          EXPECT_TRUE(reply.ok());
                                          note("claim");
                                        });
  DBusSlot getAll = connection.getAllAsync(kService, kPath, kInterface, 0ms,
                                           [&](DBusResult<DBusProperties> reply) {
                                             // A failed assertion leaves only this handler, before
                                             // its note is made. The order then stays short of
                                             // three entries and the wait below fails the test.
                                             ASSERT_TRUE(reply.ok()) << reply.error().what();
                                             all = reply.value();
                                             note("getAll");
                                           });
  DBusSlot get = connection.getPropertyAsync(kService, kPath, kInterface, "HasAccelerometer", 0ms,
                                             [&](DBusResult<DBusValue> reply) {
                                               ASSERT_TRUE(reply.ok()) << reply.error().what();
                                               has = reply.value();
                                               note("get");
                                             });
  EXPECT_TRUE(order.empty()) << "a handler ran before the loop did";
  ASSERT_TRUE(runUntil(io_, [&] { return order.size() == 3; })) << order.size() << " answers";
  EXPECT_EQ(order, (std::vector<std::string>{"claim", "getAll", "get"}));
  EXPECT_TRUE(onLoopThread);

  ASSERT_TRUE(all);
  EXPECT_EQ(all->at("HasAccelerometer").boolean(), true);
  EXPECT_EQ(all->at("LightLevel").number(), 0.0);
  // text() answers a pointer, which is checked for null before it is read in the next line.
  ASSERT_NE(all->at("AccelerometerOrientation").text(), nullptr);
  EXPECT_EQ(*all->at("AccelerometerOrientation").text(), "undefined");
  ASSERT_TRUE(has);
  EXPECT_EQ(has->boolean(), true);
  EXPECT_EQ(bus_->callForStrings(kService, kPath, kMockInterface, "GetInternalProperty",
                                 {"AccelerometerOwners"}),
            std::vector<std::string>{connection.uniqueName()});
}

TEST_F(DBusLoopTest, APeersErrorReachesTheHandlerWithItsNameAndText) {
  // Replaces the mock's own method with one that refuses, as in the blocking test of the same
  // error.
  addMethod("ClaimAccelerometer", "",
            "raise dbus.exceptions.DBusException('not you', "
            "name='org.freedesktop.DBus.Error.AccessDenied')");
  DBusConnection connection = attached();
  std::optional<DBusError> error;
  DBusSlot slot = connection.callAsync(kService, kPath, kInterface, "ClaimAccelerometer", 0ms,
                                       [&](DBusResult<DBusMessage> reply) {
                                         ASSERT_FALSE(reply.ok());
                                         error = reply.error();
                                       });
  ASSERT_TRUE(runUntil(io_, [&] { return error.has_value(); }));
  EXPECT_EQ(error->name(), "org.freedesktop.DBus.Error.AccessDenied");
  EXPECT_EQ(error->errnum(), EACCES);
  // The peer's text can be had on its own, while what() also names the method that was called.
  EXPECT_EQ(error->peerMessage(), "not you");
  EXPECT_NE(std::string(error->what()).find("ClaimAccelerometer"), std::string::npos)
      << error->what();
  EXPECT_FALSE(error->isTimeout());
}

TEST_F(DBusLoopTest, ReadsNestedValues) {
  // The reply has three values: a dictionary of variants, a struct of two 64-bit numbers and an
  // array of object paths. variant_level=1 makes each dictionary value a variant.
  addMethod("Nested", "a{sv}(tt)ao",
            "ret = ({'d': dbus.Double(1.5, variant_level=1), "
            "'as': dbus.Array(['x', 'y'], signature='s', variant_level=1)}, "
            "(dbus.UInt64(7), dbus.UInt64(8)), "
            "[dbus.ObjectPath('/a'), dbus.ObjectPath('/b')])");
  const DBusConnection connection = DBusConnection::openSystem(kBound);
  DBusMessage reply = connection.call(kService, kPath, kInterface, "Nested", "");
  // Each read takes the next value of the reply, so the reads must follow the order of the
  // signature.
  const DBusProperties dictionary = reply.readProperties();
  EXPECT_EQ(dictionary.at("d").number(), 1.5);
  EXPECT_EQ(dictionary.at("as").texts(), (std::vector<std::string>{"x", "y"}));
  const DBusValue pair = reply.readValue();
  // 'r' is the D-Bus type code for a struct.
  EXPECT_EQ(pair.type(), 'r');
  ASSERT_NE(pair.members(), nullptr);
  ASSERT_EQ(pair.members()->size(), 2u);
  EXPECT_EQ((*pair.members())[0].number(), 7.0);
  EXPECT_EQ((*pair.members())[1].number(), 8.0);
  // Object paths are read as plain texts; nothing is left after them, so one more read has to
  // throw.
  EXPECT_EQ(reply.readValue().texts(), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_THROW(reply.readValue(), DBusError) << "read past the end";
}

// Only the names asked for are kept, and of those only values of a fixed size: text and arrays
// are known by their type alone, so that a peer's answer cannot make the reader keep much.
TEST_F(DBusLoopTest, ReadsOnlyTheFixedSizePropertiesAskedFor) {
  // The large text and list stand for values that must be skipped, and the number after the
  // dictionary shows whether the reader got past them to the right place.
  addMethod("Mixed", "a{sv}i",
            "ret = ({'d': dbus.Double(1.5, variant_level=1), "
            "'pair': dbus.Struct((dbus.UInt64(7), dbus.UInt64(8)), signature='tt', "
            "variant_level=1), "
            "'text': dbus.String('x' * 100000, variant_level=1), "
            "'list': dbus.Array([dbus.Double(1.0)] * 1000, signature='d', variant_level=1), "
            "'other': dbus.Double(2.5, variant_level=1)}, dbus.Int32(42))");
  const DBusConnection connection = DBusConnection::openSystem(kBound);
  DBusMessage reply = connection.call(kService, kPath, kInterface, "Mixed", "");
  EXPECT_EQ(reply.sender(), bus_->ownerOf(kService)) << "the bus stamps the replier's name";
  // "absent" is wanted but not sent, and "other" is sent but not wanted. Of the five names asked
  // for, four can therefore be kept.
  static constexpr std::string_view kWanted[] = {"d", "pair", "text", "list", "absent"};
  const DBusProperties kept = reply.readProperties(kWanted);
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept.count("other"), 0u) << "a property not asked for was kept";
  EXPECT_EQ(kept.at("d").number(), 1.5);
  // A struct of two numbers has a fixed size, so its members are kept, unlike the text and the
  // list below.
  ASSERT_NE(kept.at("pair").members(), nullptr);
  EXPECT_EQ(kept.at("pair").members()->size(), 2u);
  EXPECT_EQ(kept.at("text").type(), 's');
  // The monostate says that the value was left out while its type is still known.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(kept.at("text").data()));
  EXPECT_EQ(kept.at("list").type(), 'a');
  EXPECT_TRUE(std::holds_alternative<std::monostate>(kept.at("list").data()));
  EXPECT_EQ(reply.readValue().number(), 42.0) << "the dictionary was not read to its end";
}

// A frozen service (stopped with SIGSTOP) answers nothing: each way of calling it gives up
// after the bound, with a timeout, instead of sd-bus's default 25 s.
constexpr DBusConnection::Bound kShort = 300ms;

TEST_F(DBusLoopTest, AFrozenServiceTimesOutWithinTheBound) {
  struct Case {
    const char* what;
    std::function<std::optional<DBusError>(DBusLoopTest&)> run;
  };
  // Each case opens its own connection and answers the error it got, or nothing if the call
  // succeeded or its handler did not run. Opening works although the service is frozen, because
  // the bus daemon is not.
  const Case cases[] = {
      {"blocking call",
       [](DBusLoopTest&) -> std::optional<DBusError> {
         const DBusConnection c = DBusConnection::openSystem(kShort);
         try {
           c.call(kService, kPath, kInterface, "ClaimAccelerometer", "");
         } catch (const DBusError& e) {
           return e;
         }
         return std::nullopt;
       }},
      {"blocking property read",
       [](DBusLoopTest&) -> std::optional<DBusError> {
         const DBusConnection c = DBusConnection::openSystem(kShort);
         try {
           c.getProperty<bool>(kService, kPath, kInterface, "HasAccelerometer");
         } catch (const DBusError& e) {
           return e;
         }
         return std::nullopt;
       }},
      {"asynchronous call with the connection's bound",
       [](DBusLoopTest& t) -> std::optional<DBusError> {
         DBusConnection c = t.attached(kShort);
         std::optional<DBusError> error;
         bool done = false;
         // A timeout of 0ms falls back to the 300 ms given to the connection.
         DBusSlot slot = c.callAsync(kService, kPath, kInterface, "ClaimAccelerometer", 0ms,
                                     [&](DBusResult<DBusMessage> reply) {
                                       if (!reply.ok()) error = reply.error();
                                       done = true;
                                     });
         runUntil(t.io_, [&] { return done; });
         return error;
       }},
      {"asynchronous GetAll with a bound of its own",
       [](DBusLoopTest& t) -> std::optional<DBusError> {
         DBusConnection c = t.attached(kBound);
         std::optional<DBusError> error;
         bool done = false;
         // Here the connection allows 5 s and the call 300 ms. If the call's own bound were
         // ignored, the error would come after 5 s and miss the 3.3 s limit checked below.
         DBusSlot slot = c.getAllAsync(kService, kPath, kInterface, kShort,
                                       [&](DBusResult<DBusProperties> reply) {
                                         if (!reply.ok()) error = reply.error();
                                         done = true;
                                       });
         runUntil(t.io_, [&] { return done; });
         return error;
       }},
  };
  for (const Case& c : cases) {
    // Made anew in each round, so the mock is resumed between cases and frozen again before the
    // next.
    Frozen frozen(proxy_);
    const auto began = std::chrono::steady_clock::now();
    const std::optional<DBusError> error = c.run(*this);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(error) << c.what << ": answered";
    EXPECT_TRUE(error->isTimeout()) << c.what << ": " << error->what();
    // The time must lie between 250 ms and 3.3 s. The lower limit catches a call that fails at
    // once and only calls itself a timeout; the upper one leaves room for a loaded machine.
    EXPECT_GE(took, kShort - 50ms) << c.what;
    EXPECT_LT(took, kShort + 3s) << c.what;
  }
}

TEST_F(DBusLoopTest, ACallsOwnTimeoutLeavesTheConnectionWorking) {
  // The mock sleeps for 1.5 s, longer than the 1 s wait below, so what ends that wait cannot be
  // the mock's late reply.
  addMethod("Slow", "", "time.sleep(1.5)");
  DBusConnection connection = attached();
  std::optional<DBusResult<DBusMessage>> slow;
  std::optional<DBusResult<DBusValue>> next;
  DBusSlot first =
      connection.callAsync(kService, kPath, kInterface, "Slow", 200ms,
                           [&](DBusResult<DBusMessage> r) { slow.emplace(std::move(r)); });
  ASSERT_TRUE(runUntil(
      io_, [&] { return slow.has_value(); }, 1s))
      << "no timeout within 1 s";
  ASSERT_FALSE(slow->ok());
  EXPECT_TRUE(slow->error().isTimeout()) << slow->error().what();
  // Once the service is back, the same connection is answered again (and the late answer of
  // the call that was given up is dropped).
  DBusSlot second =
      connection.getPropertyAsync(kService, kPath, kInterface, "HasAccelerometer", 0ms,
                                  [&](DBusResult<DBusValue> r) { next.emplace(std::move(r)); });
  // The mock is still asleep when this call is sent and reads it only on waking, about 1.3 s
  // later. The connection's 5 s bound covers that delay.
  ASSERT_TRUE(runUntil(io_, [&] { return next.has_value(); }));
  ASSERT_TRUE(next->ok()) << next->error().what();
  EXPECT_EQ(next->value().boolean(), true);
}

// Two matches with the same rule must both get a signal, and dropping one slot must end only that
// one.
TEST_F(DBusLoopTest, SignalsReachTheirMatchUntilTheSlotGoes) {
  DBusConnection connection = attached();
  // Matched by the service's well-known name, as a backend names it.
  const std::string rule = DBusConnection::signalRule(kService, kPath, kInterface, "Ping");
  std::vector<std::string> first, second;
  // Makes a handler that appends to the given vector by reference. The vectors are declared before
  // the slots, so they outlive the handlers that write to them. Both handlers read the signal's
  // first text, although it is one message.
  auto reader = [](std::vector<std::string>& into) {
    return [&into](DBusMessage& signal) { into.push_back(signal.readText()); };
  };
  DBusSlot one = connection.addMatch(rule, reader(first));
  DBusSlot two = connection.addMatch(rule, reader(second));
  // The matches are in force once the bus has read them: a round trip on the same connection
  // makes sure of that.
  bool ready = false;
  DBusSlot sync = connection.getPropertyAsync(kService, kPath, kInterface, "HasAccelerometer", 0ms,
                                              [&](DBusResult<DBusValue>) { ready = true; });
  ASSERT_TRUE(runUntil(io_, [&] { return ready; }));

  emit("Ping", "one");
  ASSERT_TRUE(runUntil(io_, [&] { return first.size() == 1 && second.size() == 1; }));
  EXPECT_EQ(first, std::vector<std::string>{"one"});

  // From here on only the second match is left; "two" must reach it alone.
  one.reset();
  emit("Ping", "two");
  emit("Other", "not matched");
  // The second vector filling up shows that the signal was handled. The further 100 ms give a
  // wrong delivery, to the dropped match or of "Other", time to show itself.
  ASSERT_TRUE(runUntil(io_, [&] { return second.size() == 2; }));
  runFor(io_, 100ms);
  EXPECT_EQ(first, std::vector<std::string>{"one"});
  EXPECT_EQ(second, (std::vector<std::string>{"one", "two"}));
}

TEST_F(DBusLoopTest, NameOwnerChangedFollowsAServiceComingAndGoing) {
  DBusConnection connection = attached();
  std::vector<std::string> owners;
  // The last argument of the rule narrows it to signals about this one name; otherwise each
  // connection that comes or goes on the bus would be counted.
  DBusSlot match = connection.addMatch(
      DBusConnection::signalRule("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "NameOwnerChanged", "org.zelmora.Watched"),
      [&](DBusMessage& signal) {
        EXPECT_EQ(signal.readText(), "org.zelmora.Watched");
        // Arguments can only be read in turn, so the old owner has to be read and dropped to get
        // to the new one.
        signal.readText();  // the old owner
        owners.push_back(signal.readText());
      });
  bool ready = false;
  DBusSlot sync = connection.getPropertyAsync(kService, kPath, kInterface, "HasAccelerometer", 0ms,
                                              [&](DBusResult<DBusValue>) { ready = true; });
  ASSERT_TRUE(runUntil(io_, [&] { return ready; }));

  // A second sensor service, under the watched name, comes and goes; the first one's own name
  // changes nothing.
  DBusConnection other = DBusConnection::openSystem(kBound);
  // The bus itself is asked for the name: a string and an unsigned number of flags, here 0.
  other.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
             "su", "org.zelmora.Watched", 0u);
  ASSERT_TRUE(runUntil(io_, [&] { return owners.size() == 1; }));
  EXPECT_EQ(owners[0], other.uniqueName());
  // Assigning a new connection closes the old one, and the bus then releases its name. An empty
  // new owner is how the signal says that nobody holds it.
  other = DBusConnection::openSystem(kBound);  // the first one closes
  ASSERT_TRUE(runUntil(io_, [&] { return owners.size() == 2; }));
  EXPECT_EQ(owners[1], "");
}

TEST_F(DBusLoopTest, AHandlerMayCloseItsOwnConnection) {
  // Held in an optional so that the handler can destroy the connection while that connection is
  // still delivering the answer to it.
  std::optional<DBusConnection> connection = attached();
  int answered = 0;
  bool second = false;
  DBusSlot one = connection->getPropertyAsync(kService, kPath, kInterface, "HasAccelerometer", 0ms,
                                              [&](DBusResult<DBusValue>) {
                                                ++answered;
                                                connection.reset();
                                              });
  // Sent before the loop runs, so this call is still waiting for its handler when the first one
  // closes the connection.
  DBusSlot two = connection->getPropertyAsync(kService, kPath, kInterface, "LightLevel", 0ms,
                                              [&](DBusResult<DBusValue>) { second = true; });
  ASSERT_TRUE(runUntil(io_, [&] { return answered == 1; }));
  // With the connection closed, its other handler never runs and the loop has nothing to do.
  one.reset();
  two.reset();
  // Clears the stopped state, so that stopped() below speaks of the next run alone. run_for leaves
  // the loop stopped only if it ran out of work; when the 200 ms simply pass, it does not.
  io_.restart();
  io_.run_for(200ms);
  EXPECT_TRUE(io_.stopped()) << "the closed connection still keeps the loop busy";
  EXPECT_FALSE(second);
}

TEST_F(DBusLoopTest, AnExceptionInAHandlerReachesWhoRunsTheLoop) {
  DBusConnection connection = attached();
  DBusSlot failing = connection.getPropertyAsync(
      kService, kPath, kInterface, "HasAccelerometer", 0ms,
      [](DBusResult<DBusValue>) { throw std::runtime_error("handler failed"); });
  bool next = false;
  DBusSlot other = connection.getPropertyAsync(kService, kPath, kInterface, "LightLevel", 0ms,
                                               [&](DBusResult<DBusValue>) { next = true; });
  // The condition stays false, so apart from the exception only the 5 s limit could end this wait.
  EXPECT_THROW(runUntil(
                   io_, [] { return false; }, 5s),
               std::runtime_error);
  // The connection goes on when the loop is run again.
  EXPECT_TRUE(runUntil(io_, [&] { return next; }));
}

TEST_F(DBusLoopTest, TheBusGoingAwayIsReportedOnceAndFailsWhatIsPending) {
  DBusConnection connection = DBusConnection::openSystem(kBound);
  int disconnects = 0;
  // Attached by hand, as the helper passes no handler for a lost connection.
  connection.attach(io_, [&](const DBusError&) { ++disconnects; });
  addMethod("Slow", "", "time.sleep(3)");
  std::optional<DBusResult<DBusMessage>> pending;
  DBusSlot slot =
      connection.callAsync(kService, kPath, kInterface, "Slow", 0ms,
                           [&](DBusResult<DBusMessage> r) { pending.emplace(std::move(r)); });
  // Lets the loop send the call and settle before the daemon goes, so that a call in flight is
  // what gets tested.
  runFor(io_, 100ms);
  bus_->stopDaemon();
  // The 2 s limit is below both the mock's 3 s sleep and the 5 s bound. The pending call must
  // therefore fail because the bus is gone, not by waiting for its timeout.
  ASSERT_TRUE(runUntil(
      io_, [&] { return disconnects == 1 && pending.has_value(); }, 2s));
  EXPECT_FALSE(pending->ok());
  // Gives a second report of the same loss time to arrive before the count is checked again.
  runFor(io_, 100ms);
  EXPECT_EQ(disconnects, 1);
}

}  // namespace
