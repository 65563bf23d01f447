// The sd-bus wrapper that the system-service backends share, against a private system bus
// with iio-sensor-proxy as dbusmock serves it.
#include <gtest/gtest.h>

#include "support/require_program.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/dbus.h"
#include "support/private_bus.h"

using zelmora::platform::DBusConnection;
using zelmora::platform::DBusError;

namespace {

constexpr const char* kService = "net.hadess.SensorProxy";
constexpr const char* kPath = "/net/hadess/SensorProxy";
constexpr const char* kInterface = "net.hadess.SensorProxy";

class DBusConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::privateBusUnavailable());
    bus_ = std::make_unique<zelmora::test::PrivateBus>();
  }
  std::unique_ptr<zelmora::test::PrivateBus> bus_;
};

TEST_F(DBusConnectionTest, ReadsPropertiesAndCallsMethods) {
  bus_->startMock("iio-sensors-proxy", kService, R"({"has_accelerometer": true})");
  DBusConnection connection = DBusConnection::openSystem();
  EXPECT_EQ(connection.uniqueName().rfind(":", 0), 0u);
  EXPECT_TRUE(connection.getProperty<bool>(kService, kPath, kInterface, "HasAccelerometer"));
  EXPECT_EQ(connection.getProperty<double>(kService, kPath, kInterface, "LightLevel"), 0.0);
  EXPECT_EQ(connection.getStringProperty(kService, kPath, kInterface, "AccelerometerOrientation"),
            "undefined");
  connection.call(kService, kPath, kInterface, "ClaimAccelerometer", "");
  EXPECT_EQ(bus_->callForStrings(kService, kPath, "org.freedesktop.DBus.Mock",
                                 "GetInternalProperty", {"AccelerometerOwners"}),
            std::vector<std::string>{connection.uniqueName()});
}

TEST_F(DBusConnectionTest, NobodyThereIsNoSuchPeer) {
  bus_->startMock("iio-sensors-proxy", kService, R"({"has_accelerometer": true})");
  const DBusConnection connection = DBusConnection::openSystem();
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
      ADD_FAILURE() << c.what << ": no error";
    } catch (const DBusError& e) {
      EXPECT_TRUE(e.isNoSuchPeer()) << c.what << ": " << e.what();
      EXPECT_FALSE(e.name().empty()) << c.what;
    }
  }
}

TEST_F(DBusConnectionTest, APeersErrorKeepsItsNameAndMapsToErrno) {
  bus_->startMock("iio-sensors-proxy", kService, R"({"has_accelerometer": true})");
  bus_->callWithStrings(kService, kPath, "org.freedesktop.DBus.Mock", "AddMethod",
                        {kInterface, "ClaimAccelerometer", "", "",
                         "raise dbus.exceptions.DBusException('not you', "
                         "name='org.freedesktop.DBus.Error.AccessDenied')"});
  const DBusConnection connection = DBusConnection::openSystem();
  try {
    connection.call(kService, kPath, kInterface, "ClaimAccelerometer", "");
    ADD_FAILURE() << "no error";
  } catch (const DBusError& e) {
    EXPECT_EQ(e.name(), "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_EQ(e.errnum(), EACCES);
    EXPECT_FALSE(e.isNoSuchPeer());
    EXPECT_NE(std::string(e.what()).find("not you"), std::string::npos) << e.what();
  }
}

TEST(DBusConnectionWithoutBusTest, NoSystemBusIsALocalError) {
  const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zelmora-test/bus", 1);
  try {
    DBusConnection::openSystem();
    ADD_FAILURE() << "connected to a bus that does not exist";
  } catch (const DBusError& e) {
    EXPECT_TRUE(e.name().empty());
    EXPECT_EQ(e.errnum(), ENOENT);
  }
  if (saved)
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  else
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
