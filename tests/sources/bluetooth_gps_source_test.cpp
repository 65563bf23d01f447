// The paired devices that bluetoothGPSDevices logs, from BlueZ as python3-dbusmock serves it on
// a private system bus, and the null answer whenever there is no list to be had.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/private_bus.h"
#include "support/require_program.h"
#include "support/scoped_env.h"
#include "zelmora/platform/bluetooth_device.h"
#include "zelmora/sources/bluetooth_gps_source.h"

namespace zp = zelmora::platform;
using zelmora::test::LogCapture;
using zelmora::test::PrivateBus;

namespace {

constexpr const char* kBlueZ = "org.bluez";
constexpr const char* kMock = "org.bluez.Mock";
constexpr const char* kSerialPortProfile = "00001101-0000-1000-8000-00805f9b34fb";

// Logs of one bluetoothGPSDevices() call, and checks what it answered.
std::vector<std::string> logged() {
  LogCapture log;
  auto answer = ZMBluetoothGPSSource::bluetoothGPSDevices();
  EXPECT_NE(answer, nullptr);
  if (answer) {
    EXPECT_TRUE(answer->empty());
  }
  return log.lines();
}

// The log line's device: its address, its alias and whether it was shown with the serial port.
struct Shown {
  std::string address, alias;
  bool serialPort;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
  *os << s.address << " \"" << s.alias << "\"" << (s.serialPort ? " serial-port" : "");
}

std::vector<Shown> devicesIn(const std::vector<std::string>& lines) {
  static const std::regex shape(
      R"re(device: <BluetoothDevice: 0x[0-9a-f]+> ([0-9A-F:]+) "([^"]*)"( serial-port)?)re");
  std::vector<Shown> out;
  for (const auto& line : lines) {
    std::smatch m;
    if (!std::regex_match(line, m, shape)) {
      ADD_FAILURE() << "unexpected log line: " << line;
      continue;
    }
    out.push_back({m[1], m[2], m[3].matched});
  }
  return out;
}

class BlueZTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::privateBusUnavailable());
    bus_ = std::make_unique<PrivateBus>();
  }

  pid_t startBlueZ() { return bus_->startMock("bluez5", kBlueZ); }

  void addDevice(const char* address, const char* alias, bool paired) {
    bus_->callWithStrings(kBlueZ, "/", kMock, "AddDevice", {"hci0", address, alias});
    if (paired) bus_->call(kBlueZ, "/", kMock, "PairDevice", "ssi", "hci0", address, 5898764);
  }

  static std::string pathOf(std::string address) {
    for (char& c : address)
      if (c == ':') c = '_';
    return "/org/bluez/hci0/dev_" + address;
  }

  std::unique_ptr<PrivateBus> bus_;
};

TEST_F(BlueZTest, OneLinePerPairedDeviceInBlueZsOrder) {
  startBlueZ();
  bus_->callWithStrings(kBlueZ, "/", kMock, "AddAdapter", {"hci0", "zelmora-test"});
  addDevice("AA:BB:CC:DD:EE:03", "Phone", true);
  addDevice("AA:BB:CC:DD:EE:01", "GPS Mouse", true);
  addDevice("AA:BB:CC:DD:EE:09", "Stranger", false);
  addDevice("AA:BB:CC:DD:EE:02", "Headset", true);
  // The receiver offers the Serial Port Profile, as GPS receivers on Bluetooth do.
  bus_->call(kBlueZ, pathOf("AA:BB:CC:DD:EE:01"), "org.freedesktop.DBus.Properties", "Set", "ssv",
             "org.bluez.Device1", "UUIDs", "as", 1, kSerialPortProfile);
  // The name the user gave a device is what shows.
  bus_->call(kBlueZ, pathOf("AA:BB:CC:DD:EE:02"), "org.freedesktop.DBus.Properties", "Set", "ssv",
             "org.bluez.Device1", "Alias", "s", "Car");

  const std::vector<Shown> expected = {{"AA:BB:CC:DD:EE:03", "Phone", false},
                                       {"AA:BB:CC:DD:EE:01", "GPS Mouse", true},
                                       {"AA:BB:CC:DD:EE:02", "Car", false}};
  EXPECT_EQ(devicesIn(logged()), expected);

  auto paired = zp::BluetoothDevice::pairedDevices();
  ASSERT_NE(paired, nullptr);
  ASSERT_EQ(paired->size(), 3u);
  EXPECT_TRUE((*paired)[1]->offersSerialPort());
  EXPECT_EQ((*paired)[2]->alias(), zp::Text("Car"));
  // Each call answers a list of its own.
  EXPECT_NE(ZMBluetoothGPSSource::bluetoothGPSDevices(),
            ZMBluetoothGPSSource::bluetoothGPSDevices());
}

TEST_F(BlueZTest, NoAdapterMeansNoDevices) {
  startBlueZ();
  EXPECT_TRUE(logged().empty());
  auto paired = zp::BluetoothDevice::pairedDevices();
  ASSERT_NE(paired, nullptr);  // BlueZ answered: it knows no device
  EXPECT_TRUE(paired->empty());

  // An adapter taken away takes its devices along.
  bus_->callWithStrings(kBlueZ, "/", kMock, "AddAdapter", {"hci0", "zelmora-test"});
  addDevice("AA:BB:CC:DD:EE:01", "GPS Mouse", true);
  EXPECT_EQ(logged().size(), 1u);
  bus_->callWithStrings(kBlueZ, "/", kMock, "RemoveAdapterWithDevices", {"hci0"});
  EXPECT_TRUE(logged().empty());
}

TEST_F(BlueZTest, NoBlueZMeansNoList) {
  EXPECT_EQ(zp::BluetoothDevice::pairedDevices(), nullptr);
  EXPECT_TRUE(logged().empty());
}

TEST_F(BlueZTest, AFrozenBlueZIsNoListWithinTheBound) {
  const pid_t bluez = startBlueZ();
  bus_->callWithStrings(kBlueZ, "/", kMock, "AddAdapter", {"hci0", "zelmora-test"});
  addDevice("AA:BB:CC:DD:EE:01", "GPS Mouse", true);
  ::kill(bluez, SIGSTOP);
  const auto began = std::chrono::steady_clock::now();
  auto paired = zp::BluetoothDevice::pairedDevices();
  const auto took = std::chrono::steady_clock::now() - began;
  ::kill(bluez, SIGCONT);
  EXPECT_EQ(paired, nullptr);
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(3500));
}

// Needs no daemon, so it always runs.
TEST(BlueZWithoutBusTest, NoSystemBusMeansNoList) {
  zelmora::test::ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS",
                                 "unix:path=/nonexistent/zelmora-test/bus");
  EXPECT_EQ(zp::BluetoothDevice::pairedDevices(), nullptr);
  EXPECT_TRUE(logged().empty());
}

}  // namespace
