// ZMLocationSource: the abstract base of every provider of the current position, with the
// default answer to every question a source is asked, and the class operations that hand out
// sources by kind. A source that delivers updates posts kZMLocationUpdate for every new
// position: the object is the coordinate it has just stored, the user info maps
// kZMLocationSource to the posting source.
#pragma once

#include <memory>
#include <vector>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

// The update notification's name and its user-info key; each text equals its name.
extern ZELMORA_EXPORT const zelmora::platform::Text kZMLocationUpdate;
extern ZELMORA_EXPORT const zelmora::platform::Text kZMLocationSource;

class ZMLocationSource;
class ZMCoreLocationSource;
class ZMBluetoothGPSSource;

using ZMLocationSourceList = std::vector<std::shared_ptr<ZMLocationSource>>;

class ZELMORA_EXPORT ZMLocationSource : public zelmora::platform::Object {
 public:
  ZMLocationSource() = default;
  ~ZMLocationSource() override;

  // --- Questions, with the base's answers ---

  virtual zelmora::platform::Text sourceName() const;                // ""
  virtual zelmora::platform::Text sourceType() const;                // ""
  virtual double horizontalAccuracy() const;                         // ZMDistanceMax
  virtual double verticalAccuracy() const;                           // ZMDistanceMax
  virtual bool knowsCurrentCoordinates() const;                      // false
  virtual std::shared_ptr<ZMCoordinate> currentCoordinates() const;  // null
  virtual bool canConvertCoordinateString(const zelmora::platform::Text& text) const;  // false
  virtual std::shared_ptr<ZMCoordinate> coordinateForString(
      const zelmora::platform::Text& text) const;  // null
  virtual bool providesCoordinateUpdates() const;  // false

  // --- Delivery of updates. Abstract: the base throws zelmora::platform::Exception named
  // "AbstractMethodNotImplemented", without user info, and changes nothing. ---

  virtual void startCoordinateUpdates();
  virtual void stopCoordinateUpdates();

  // --- The source factory. No source handed out here has its updates started. ---

  // A new list holding only the shared platform source.
  static std::shared_ptr<const ZMLocationSourceList> locationSources();
  // Kinds of source that do not exist: null, whatever the argument.
  static std::shared_ptr<ZMLocationSource> GPSLocationSource(
      const std::shared_ptr<zelmora::platform::Object>& argument);
  static std::shared_ptr<ZMLocationSource> GPSDLocatoinSource(
      const std::shared_ptr<zelmora::platform::Object>& argument);
  static std::shared_ptr<ZMLocationSource> IPLocationSource();
  static std::shared_ptr<ZMLocationSource> CityLocationSource();
  static std::shared_ptr<ZMLocationSource> AddressLocationSource();
  static std::shared_ptr<ZMLocationSource> DNSLocationSource(
      const std::shared_ptr<zelmora::platform::Object>& argument);
  // The shared platform source, made on first use (ZMCoreLocationSource::coreLocationSource).
  static std::shared_ptr<ZMCoreLocationSource> CoreLocationSource();
  // A new Bluetooth GPS source on every call.
  static std::shared_ptr<ZMBluetoothGPSSource> BluetoothGPSSource();
  // Null: no list of available sources is kept.
  static std::shared_ptr<const ZMLocationSourceList> avaliableSources();
};

// Exported classes without members, kept for programs that name them.
class ZELMORA_EXPORT ZMGPSDServer : public zelmora::platform::Object {
 public:
  ~ZMGPSDServer() override;
};
class ZELMORA_EXPORT ZMGPSDClient : public zelmora::platform::Object {
 public:
  ~ZMGPSDClient() override;
};
