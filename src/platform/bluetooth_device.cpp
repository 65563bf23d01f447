/*
 * Lists the paired Bluetooth devices, from an installed finder if there is one and otherwise from
 * BlueZ over the system D-Bus. The BlueZ path fetches all managed objects in one call and keeps
 * those that have the device interface and are marked as paired. It answers null when the bus or
 * the call fails, and an empty list when no device qualifies.
 */
#include "zelmora/platform/bluetooth_device.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "dbus/connection.h"

namespace zelmora::platform {

namespace {

struct FinderState {
  std::mutex mutex;
  BluetoothDevice::Finder finder;
};
// Never destroyed, so the finder can still be asked for while other static objects are being torn
// down.
FinderState& finderState() {
  static auto* s = new FinderState;
  return *s;
}

constexpr const char* kBlueZ = "org.bluez";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
// Must stay in lower case: the comparison in askBlueZ lowers only the device's UUID.
constexpr const char* kSerialPortProfile = "00001101-0000-1000-8000-00805f9b34fb";
// pairedDevices() answers synchronously: a frozen BlueZ must not hold its caller for long.
constexpr DBusConnection::Bound kListingBound = std::chrono::seconds(2);

// A missing property and one that yields no text both give an empty string, so callers cannot tell
// them apart.
std::string textOf(const DBusProperties& properties, const char* name) {
  auto it = properties.find(name);
  const std::string* text = it == properties.end() ? nullptr : it->second.text();
  return text ? *text : std::string();
}

std::shared_ptr<BluetoothDevice::List> askBlueZ() {
  std::vector<DBusManagedObject> objects;
  try {
    // Connecting, calling and reading the reply share one try block, so a D-Bus error in any of
    // them gives null, never a partial list.
    DBusConnection bus = DBusConnection::openSystem(kListingBound);
    DBusMessage reply =
        bus.call(kBlueZ, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", "");
    objects = reply.readManagedObjects();
  } catch (const DBusError&) {
    return nullptr;
  }
  auto devices = std::make_shared<BluetoothDevice::List>();
  for (const DBusManagedObject& object : objects) {
    auto device = object.interfaces.find(kDeviceInterface);
    if (device == object.interfaces.end()) continue;
    const DBusProperties& properties = device->second;
    auto paired = properties.find("Paired");
    if (paired == properties.end() || paired->second.boolean() != true) continue;
    const std::string address = textOf(properties, "Address");
    // BlueZ always gives an alias (the device's own name when the user gave none); should a
    // peer leave it out, the address still names the device.
    std::string alias = textOf(properties, "Alias");
    if (alias.empty()) alias = address;
    std::vector<std::string> uuids;
    if (auto it = properties.find("UUIDs"); it != properties.end()) uuids = it->second.texts();
    const bool serialPort = std::any_of(uuids.begin(), uuids.end(), [](const std::string& u) {
      // The lengths must agree first, because std::equal reads as many characters from the
      // constant as the UUID has.
      return u.size() == std::char_traits<char>::length(kSerialPortProfile) &&
             std::equal(u.begin(), u.end(), kSerialPortProfile, [](char a, char b) {
               // Hex digits may arrive in either case, so 00805F9B34FB matches 00805f9b34fb. The
               // cast is needed because std::tolower is undefined for negative char values other
               // than EOF.
               return std::tolower(static_cast<unsigned char>(a)) == b;
             });
    });
    devices->push_back(std::make_shared<BluetoothDevice>(address, alias, serialPort));
  }
  return devices;
}

}  // namespace

BluetoothDevice::BluetoothDevice(Text address, Text alias, bool serialPort)
    : address_(std::move(address)), alias_(std::move(alias)), serialPort_(serialPort) {}

BluetoothDevice::~BluetoothDevice() = default;

std::string BluetoothDevice::description() const {
  return fmt::format("{} {} \"{}\"{}", Object::description(), address_.view(), alias_.view(),
                     serialPort_ ? " serial-port" : "");
}

std::shared_ptr<BluetoothDevice::List> BluetoothDevice::pairedDevices() {
  Finder finder;
  {
    // The finder is copied under the lock but called after its release: it may take long, and if
    // it called setPairedDevicesFinder with the mutex held, it would deadlock.
    std::lock_guard lock(finderState().mutex);
    finder = finderState().finder;
  }
  return finder ? finder() : askBlueZ();
}

BluetoothDevice::Finder BluetoothDevice::setPairedDevicesFinder(Finder finder) {
  std::lock_guard lock(finderState().mutex);
  // The swap leaves the previous finder in the parameter, which is returned so that the caller can
  // put it back. Installing an empty finder makes pairedDevices() ask BlueZ again.
  std::swap(finderState().finder, finder);
  return finder;
}

}  // namespace zelmora::platform
