#include "zelmora/platform/bluetooth_device.h"

#include <mutex>

#include <fmt/format.h>

namespace zelmora::platform {

namespace {
struct FinderState {
  std::mutex mutex;
  BluetoothDevice::Finder finder;
};
FinderState& finderState() {
  static auto* s = new FinderState;
  return *s;
}
}  // namespace

BluetoothDevice::BluetoothDevice(Text address, Text name)
    : address_(std::move(address)), name_(std::move(name)) {}

BluetoothDevice::~BluetoothDevice() = default;

std::string BluetoothDevice::description() const {
  return fmt::format("{} {} \"{}\"", Object::description(), address_.view(), name_.view());
}

std::shared_ptr<BluetoothDevice::List> BluetoothDevice::pairedDevices() {
  Finder finder;
  {
    std::lock_guard lock(finderState().mutex);
    finder = finderState().finder;
  }
  // No Bluetooth service is reached from this build: without a finder there is no list.
  return finder ? finder() : nullptr;
}

BluetoothDevice::Finder BluetoothDevice::setPairedDevicesFinder(Finder finder) {
  std::lock_guard lock(finderState().mutex);
  std::swap(finderState().finder, finder);
  return finder;
}

}  // namespace zelmora::platform
