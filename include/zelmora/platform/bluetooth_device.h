/// \file
/// Bluetooth devices paired with the machine, as the library lists them: on Linux the paired
/// devices that BlueZ (org.bluez on the system D-Bus) knows, each with its address and the
/// name the user sees for it (its alias). A program or a test may install its own way of
/// finding them instead.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

namespace zelmora::platform {

/// One paired Bluetooth device: its address and its name, as the platform reports them.
class ZELMORA_EXPORT BluetoothDevice final : public Object {
 public:
  /// A list of devices, in the platform's order.
  using List = std::vector<std::shared_ptr<BluetoothDevice>>;
  /// A way of finding the paired devices: answers the list, or null when there is no
  /// Bluetooth service to ask. Called on the thread that calls pairedDevices().
  using Finder = std::function<std::shared_ptr<List>()>;

  /// A device known by its address and its alias, kept as given (null too); `serialPort`
  /// tells whether it offers the Serial Port Profile (how GPS receivers on Bluetooth speak).
  BluetoothDevice(Text address, Text alias, bool serialPort = false);
  ~BluetoothDevice() override;

  /// The device's address as text, six hexadecimal bytes: "AA:BB:CC:DD:EE:01".
  const Text& address() const noexcept { return address_; }
  /// The name shown for the device: the one the user gave it, else the device's own (BlueZ's
  /// Alias); may be empty or null.
  const Text& alias() const noexcept { return alias_; }
  /// Whether the device offers the Serial Port Profile (UUID 00001101-…).
  bool offersSerialPort() const noexcept { return serialPort_; }

  /// "<BluetoothDevice: 0x…> AA:BB:CC:DD:EE:01 \"GPS Mouse\"", followed by " serial-port" for
  /// a device that offers the Serial Port Profile.
  std::string description() const override;

  /// The paired devices, in the order BlueZ lists them (its object listing on "/"). Null when
  /// there is no list to be had: no system bus, no BlueZ on it, or any D-Bus failure, a BlueZ
  /// that does not answer within 2 s included. An empty list when BlueZ knows no paired
  /// device (or has no adapter). Blocks the caller for at most those 2 s; safe from any
  /// thread.
  static std::shared_ptr<List> pairedDevices();

  /// Replaces how pairedDevices() finds the devices (an empty finder restores BlueZ) and
  /// answers the finder it replaces.
  static Finder setPairedDevicesFinder(Finder finder);

 private:
  Text address_;
  Text alias_;
  bool serialPort_;
};

}  // namespace zelmora::platform
