// ZMBluetoothGPSSource: the source named for GPS receivers on Bluetooth. It answers a source's
// questions with fixed values and delivers no position: starting and stopping do nothing and
// it never posts an update. bluetoothGPSDevices() lists the paired devices in the log.
#pragma once

#include <memory>

#include "zelmora/platform/bluetooth_device.h"
#include "zelmora/sources/location_source.h"

class ZELMORA_EXPORT ZMBluetoothGPSSource : public ZMLocationSource {
 public:
  ZMBluetoothGPSSource() = default;
  ~ZMBluetoothGPSSource() override;

  // Logs "device: %@" for each paired device, in the platform's order, and answers a new
  // list, which stays empty: which of the devices are GPS receivers is not told.
  static std::shared_ptr<zelmora::platform::BluetoothDevice::List> bluetoothGPSDevices();

  zelmora::platform::Text sourceName() const override;                // "BluetoothGPS"
  zelmora::platform::Text sourceType() const override;                // "BluetoothGPS"
  virtual double sourceAccuracy() const;                              // 0.1
  bool knowsCurrentCoordinates() const override;                      // false
  std::shared_ptr<ZMCoordinate> currentCoordinates() const override;  // null
  bool providesCoordinateUpdates() const override;                    // true
  void startCoordinateUpdates() override;                             // does nothing
  void stopCoordinateUpdates() override;                              // does nothing
};
