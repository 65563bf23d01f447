/// \file
/// ZMLocationSource: the abstract base of every provider of the current position, with the
/// default answer to every question a source is asked, and the class operations that hand out
/// sources by kind. A source that delivers updates posts kZMLocationUpdate for every new
/// position: the object is the coordinate it has just stored, the user info maps
/// kZMLocationSource to the posting source.
#pragma once

#include <memory>
#include <vector>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

/// The update notification's name, the text "kZMLocationUpdate". Its object is the new
/// coordinate (a `nowhere` coordinate when the position is lost), and its user info maps
/// kZMLocationSource to the posting source.
extern ZELMORA_EXPORT const zelmora::platform::Text kZMLocationUpdate;
/// The update notification's user-info key for the posting source, the text
/// "kZMLocationSource".
extern ZELMORA_EXPORT const zelmora::platform::Text kZMLocationSource;

class ZMLocationSource;
class ZMCoreLocationSource;
class ZMBluetoothGPSSource;

/// A list of sources, as the source factory hands them out.
using ZMLocationSourceList = std::vector<std::shared_ptr<ZMLocationSource>>;

/// The base of every position source: default answers, abstract start and stop, and the
/// source factory.
class ZELMORA_EXPORT ZMLocationSource : public zelmora::platform::Object {
 public:
  /// A source with the base's answers; it delivers nothing.
  ZMLocationSource() = default;
  ~ZMLocationSource() override;

  /// \name Questions, with the base's answers
  ///@{

  /// The source's name for people; the base answers "".
  virtual zelmora::platform::Text sourceName() const;
  /// The kind of source ("WiGPS", "BluetoothGPS"); the base answers "".
  virtual zelmora::platform::Text sourceType() const;
  /// How far off a position may be across the ground, in the unit of the source's
  /// coordinates; the base answers ZMDistanceMax, "unknown".
  virtual double horizontalAccuracy() const;
  /// How far off an altitude may be, in the unit of the source's coordinates; the base
  /// answers ZMDistanceMax, "unknown".
  virtual double verticalAccuracy() const;
  /// Whether the source has a position now; the base answers false.
  virtual bool knowsCurrentCoordinates() const;
  /// The latest position, or null; the base answers null.
  virtual std::shared_ptr<ZMCoordinate> currentCoordinates() const;
  /// Whether coordinateForString() can read text (an address, a place name); the base
  /// answers false, whatever the text.
  virtual bool canConvertCoordinateString(const zelmora::platform::Text& text) const;
  /// The position text names, or null when it cannot tell; the base answers null.
  virtual std::shared_ptr<ZMCoordinate> coordinateForString(
      const zelmora::platform::Text& text) const;
  /// Whether the source posts kZMLocationUpdate once started; the base answers false.
  virtual bool providesCoordinateUpdates() const;
  ///@}

  /// \name Delivery of updates
  /// Abstract: the base throws zelmora::platform::Exception named
  /// "AbstractMethodNotImplemented", without user info, and changes nothing.
  ///@{

  /// Starts posting kZMLocationUpdate for every new position.
  virtual void startCoordinateUpdates();
  /// Stops posting updates.
  virtual void stopCoordinateUpdates();
  ///@}

  /// \name The source factory
  /// No source handed out here has its updates started. The kinds of source that do not
  /// exist answer null, whatever the argument.
  ///@{

  /// A new list holding only the shared platform source.
  static std::shared_ptr<const ZMLocationSourceList> locationSources();
  /// A GPS receiver's source: none exists, so null.
  static std::shared_ptr<ZMLocationSource> GPSLocationSource(
      const std::shared_ptr<zelmora::platform::Object>& argument);
  /// A gpsd client's source: none exists, so null. (The name's spelling is the library's
  /// interface.)
  static std::shared_ptr<ZMLocationSource> GPSDLocatoinSource(
      const std::shared_ptr<zelmora::platform::Object>& argument);
  /// A source from the network address: none exists, so null.
  static std::shared_ptr<ZMLocationSource> IPLocationSource();
  /// A source from a city name: none exists, so null.
  static std::shared_ptr<ZMLocationSource> CityLocationSource();
  /// A source from a postal address: none exists, so null.
  static std::shared_ptr<ZMLocationSource> AddressLocationSource();
  /// A source from DNS location records: none exists, so null.
  static std::shared_ptr<ZMLocationSource> DNSLocationSource(
      const std::shared_ptr<zelmora::platform::Object>& argument);
  /// The shared platform source, made on first use (ZMCoreLocationSource::coreLocationSource).
  static std::shared_ptr<ZMCoreLocationSource> CoreLocationSource();
  /// A new Bluetooth GPS source on every call.
  static std::shared_ptr<ZMBluetoothGPSSource> BluetoothGPSSource();
  /// Null: no list of available sources is kept.
  static std::shared_ptr<const ZMLocationSourceList> avaliableSources();
  ///@}
};

/// An exported class without members, kept for programs that name it.
class ZELMORA_EXPORT ZMGPSDServer : public zelmora::platform::Object {
 public:
  ~ZMGPSDServer() override;
};
/// An exported class without members, kept for programs that name it.
class ZELMORA_EXPORT ZMGPSDClient : public zelmora::platform::Object {
 public:
  ~ZMGPSDClient() override;
};
