/// \file
/// ZMBluetoothGPSSource: the source named for GPS receivers on Bluetooth. It answers a source's
/// questions with fixed values and delivers no position: starting and stopping do nothing and
/// it never posts an update. bluetoothGPSDevices() lists the paired devices in the log.
#pragma once

#include <memory>

#include "zelmora/platform/bluetooth_device.h"
#include "zelmora/sources/location_source.h"

/// The source named for Bluetooth GPS receivers; it delivers no position.
class ZELMORA_EXPORT ZMBluetoothGPSSource : public ZMLocationSource {
 public:
  /// A source; nothing is opened.
  ZMBluetoothGPSSource() = default;
  ~ZMBluetoothGPSSource() override;

  /// Logs "device: %@" for each paired device, in the platform's order, and answers a new
  /// list, which stays empty: which of the devices are GPS receivers is not told.
  static std::shared_ptr<zelmora::platform::BluetoothDevice::List> bluetoothGPSDevices();

  /// "BluetoothGPS".
  zelmora::platform::Text sourceName() const override;
  /// "BluetoothGPS".
  zelmora::platform::Text sourceType() const override;
  /// 0.1, a fixed figure of merit; no measurement stands behind it.
  virtual double sourceAccuracy() const;
  /// false: the source never has a position.
  bool knowsCurrentCoordinates() const override;
  /// null: the source never has a position.
  std::shared_ptr<ZMCoordinate> currentCoordinates() const override;
  /// true, though no update is ever posted.
  bool providesCoordinateUpdates() const override;
  /// Does nothing (it does not throw, unlike the base).
  void startCoordinateUpdates() override;
  /// Does nothing (it does not throw, unlike the base).
  void stopCoordinateUpdates() override;
};
