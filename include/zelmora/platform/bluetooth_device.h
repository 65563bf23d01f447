/// \file
/// Bluetooth devices paired with the machine, as the library lists them. This build has no
/// Bluetooth service behind it: pairedDevices() answers null (no list) unless a program or a
/// test installs its own way of finding them.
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

  /// A device known by its address and its name, kept as given (null too).
  BluetoothDevice(Text address, Text name);
  ~BluetoothDevice() override;

  /// The device's address as text, six hexadecimal bytes: "AA:BB:CC:DD:EE:01".
  const Text& address() const noexcept { return address_; }
  /// The name the device gives itself; may be empty or null.
  const Text& name() const noexcept { return name_; }

  /// "<BluetoothDevice: 0x…> AA:BB:CC:DD:EE:01 \"Name\""
  std::string description() const override;

  /// The paired devices in the platform's order; null when the machine has no Bluetooth
  /// service to ask.
  static std::shared_ptr<List> pairedDevices();

  /// Replaces how pairedDevices() finds the devices (an empty finder restores the platform's
  /// own) and answers the finder it replaces.
  static Finder setPairedDevicesFinder(Finder finder);

 private:
  Text address_;
  Text name_;
};

}  // namespace zelmora::platform
