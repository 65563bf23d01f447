/*
 * Describes a Bluetooth GPS source through fixed answers for its name, type and accuracy, and
 * writes the paired devices to the log when asked for the device list.
 */
#include "zelmora/sources/bluetooth_gps_source.h"

#include "zelmora/platform/log.h"

using zelmora::platform::BluetoothDevice;
using zelmora::platform::Text;

ZMBluetoothGPSSource::~ZMBluetoothGPSSource() = default;

std::shared_ptr<BluetoothDevice::List> ZMBluetoothGPSSource::bluetoothGPSDevices() {
  auto paired = BluetoothDevice::pairedDevices();  // null: no devices
  // Made before the null check below, so the caller gets a list of its own and never null, even
  // without paired devices.
  auto answer = std::make_shared<BluetoothDevice::List>();
  if (paired) {
    for (const auto& device : *paired) zelmora::platform::log("device: %@", device);
  }
  return answer;
}

Text ZMBluetoothGPSSource::sourceName() const {
  return "BluetoothGPS";
}
Text ZMBluetoothGPSSource::sourceType() const {
  return "BluetoothGPS";
}
double ZMBluetoothGPSSource::sourceAccuracy() const {
  return 0.1;
}
bool ZMBluetoothGPSSource::knowsCurrentCoordinates() const {
  return false;
}
std::shared_ptr<ZMCoordinate> ZMBluetoothGPSSource::currentCoordinates() const {
  return nullptr;
}
bool ZMBluetoothGPSSource::providesCoordinateUpdates() const {
  return true;
}
void ZMBluetoothGPSSource::startCoordinateUpdates() {}
void ZMBluetoothGPSSource::stopCoordinateUpdates() {}
