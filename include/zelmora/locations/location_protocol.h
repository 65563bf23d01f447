/// \file
/// ZMLocationProtocol: what it takes to be read as a named location. ZMLocation implements it;
/// any other class may, and then serves wherever a location is read (a copy's source, the
/// location formatter).
#pragma once

#include <memory>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/image.h"
#include "zelmora/platform/text.h"

class ZMLocation;

/// The protocol that the class ZMLocation adopts. The two cannot share a name in C++, so the
/// protocol carries the suffix. An implementation is expected to be a zelmora::platform::Object
/// as well, so that it can be posted, formatted with "%@" and handed to a formatter.
class ZELMORA_EXPORT ZMLocationProtocol {
 public:
  virtual ~ZMLocationProtocol();

  /// The position; null when the location has none.
  virtual std::shared_ptr<ZMCoordinate> coordinate() const = 0;
  /// The only writing operation of the protocol.
  virtual void setCoordinate(std::shared_ptr<ZMCoordinate> coordinate) = 0;
  /// The name; null when the location has none.
  virtual zelmora::platform::Text locationName() const = 0;
  /// The URL, held as text.
  virtual zelmora::platform::Text locationURL() const = 0;
  /// The icon; null when the location has none.
  virtual std::shared_ptr<zelmora::platform::Image> locationIcon() const = 0;
  /// The type, free text; null when the location has none.
  virtual zelmora::platform::Text locationType() const = 0;

  /// Copying: a new ZMLocation holding the very five objects this one holds (see
  /// ZMLocation::locationWithCopy).
  virtual std::shared_ptr<ZMLocation> copy() const = 0;

 protected:
  /// For implementations only.
  ZMLocationProtocol() = default;
  /// For implementations only; the protocol itself holds nothing to copy.
  ZMLocationProtocol(const ZMLocationProtocol&) = default;
  /// For implementations only; the protocol itself holds nothing to assign.
  ZMLocationProtocol& operator=(const ZMLocationProtocol&) = default;
};
