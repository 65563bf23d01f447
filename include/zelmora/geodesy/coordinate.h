// ZMCoordinate: the position value of the whole library, and its three special kinds.
//
// A coordinate is a latitude and a longitude in decimal degrees (north and east positive), an
// altitude above mean sea level and a horizontal precision, both in the unit of whoever made
// the coordinate (metres from the location services). No value is checked, clamped or
// normalised: latitudes beyond 90, negative zero and NaN are stored and handed back as given.
//
// Coordinates are shared by std::shared_ptr and compare by identity only. The special kinds
// (ZMCoordinateNowhere, ZMCoordinateAnywhere, ZMCordinateRestricted) differ from a plain
// coordinate only in their text; a copy of any coordinate is a plain ZMCoordinate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

// Hemisphere letters.
extern ZELMORA_EXPORT const char ZMNorth;  // 'N'
extern ZELMORA_EXPORT const char ZMSouth;  // 'S'
extern ZELMORA_EXPORT const char ZMEast;   // 'E'
extern ZELMORA_EXPORT const char ZMWest;   // 'W'

// 2^31 - 1: the accuracy, in metres, that a source reports when it has none.
extern ZELMORA_EXPORT const double ZMDistanceMax;
extern ZELMORA_EXPORT const double ZMSpeedMax;      // 2^31 - 1, for callers
extern ZELMORA_EXPORT const double ZMDirectionMax;  // 2^31 - 1, for callers

class ZELMORA_EXPORT ZMCoordinate : public zelmora::platform::Object {
 public:
  // All four fields 0.0.
  ZMCoordinate() = default;
  ZMCoordinate(double longitude, double latitude, double altitude, double precision)
      : latitude_(latitude), longitude_(longitude), altitude_(altitude), precision_(precision) {}
  ~ZMCoordinate() override;

  // --- Making coordinates. Each answers a new object of the class it names. ---

  static std::shared_ptr<ZMCoordinate> coordinate();
  static std::shared_ptr<ZMCoordinate> nowhere();
  static std::shared_ptr<ZMCoordinate> anywhere();
  static std::shared_ptr<ZMCoordinate> restricted();
  // A plain copy of `other`'s four fields; all 0.0 for null.
  static std::shared_ptr<ZMCoordinate> coordinateWithCoordinate(const ZMCoordinate* other);
  static std::shared_ptr<ZMCoordinate> coordinateWithCoordinate(
      const std::shared_ptr<const ZMCoordinate>& other) {
    return coordinateWithCoordinate(other.get());
  }
  // Note the argument order: longitude first.
  static std::shared_ptr<ZMCoordinate> coordinateWithLongitude(double longitude, double latitude,
                                                               double altitude, double precision);
  // Degrees and minutes of each axis with a hemisphere letter; see initWithLongitudeHemisphere.
  static std::shared_ptr<ZMCoordinate> coordinateWithLongitudeHemisphere(
      char longitudeHemisphere, double longitudeDegrees, double longitudeMinutes,
      char latitudeHemisphere, double latitudeDegrees, double latitudeMinutes, double altitude,
      double precision);
  // Reads the parse form (see initWithString); null when the text is not a coordinate.
  static std::shared_ptr<ZMCoordinate> coordinateWithString(const zelmora::platform::Text& text);

  // --- Initialisers: they set every field of an existing object, which keeps its class. ---

  void init() { initWithLongitude(0.0, 0.0, 0.0, 0.0); }
  // Takes other's longitude, latitude, altitude and precision; 0.0 for all when null.
  void initWithCoordinate(const ZMCoordinate* other);
  void initWithLongitude(double longitude, double latitude, double altitude, double precision);
  // latitude = (latitudeMinutes / 60 + latitudeDegrees) × (−1 if latitudeHemisphere is exactly
  // 'S', else +1); the longitude likewise with 'W'. Degrees and minutes enter with their own
  // signs and are not range-checked.
  void initWithLongitudeHemisphere(char longitudeHemisphere, double longitudeDegrees,
                                   double longitudeMinutes, char latitudeHemisphere,
                                   double latitudeDegrees, double latitudeMinutes, double altitude,
                                   double precision);
  // Reads the text form
  //   <lon hemisphere><lon degrees>' <lon minutes>" <lat hemisphere><lat degrees> <lat minutes>"
  //   [ MSL<altitude>]
  // e.g. E12' 30.5" N45 15.25" MSL100, as the C scan of "%c%lf' %lf\" %c%lf %lf\" MSL%lf" reads
  // it: a hemisphere is any one byte, and the whitespace after the apostrophe and after each
  // double quote may be absent. The text is a coordinate exactly when the six position values
  // are read, whatever follows them (the double quote after the latitude's minutes included);
  // the altitude is the number after a following `" MSL`, else 0.0, and anything after it is
  // ignored. Numbers are read in exactly strtod's syntax in the C locale, whatever the program's
  // locale: "1e+" is the number 1 followed by "e+", and "0x" not followed by a hex digit (or a
  // point and a hex digit) is the number 0 followed by the x. On failure answers false and
  // leaves the fields alone. The precision becomes 0.0.
  bool initWithString(const zelmora::platform::Text& text);

  // A new, independent plain ZMCoordinate with the same four fields.
  std::shared_ptr<ZMCoordinate> copy() const;

  // --- Fields ---

  double latitude() const noexcept { return latitude_; }
  double longitude() const noexcept { return longitude_; }
  double altitude() const noexcept { return altitude_; }
  double precision() const noexcept { return precision_; }
  void setLatitude(double degrees) noexcept { latitude_ = degrees; }
  void setLongitude(double degrees) noexcept { longitude_ = degrees; }
  void setAltitude(double altitude) noexcept { altitude_ = altitude; }
  void setPrecision(double precision) noexcept { precision_ = precision; }

  // --- Decomposition: three independent readings of each axis. ---

  // 'S' when the latitude is below zero, else 'N' (so also for -0.0 and NaN).
  char latitudeHemisphere() const noexcept;
  // ZMWest when the longitude is below zero, else ZMEast.
  char longitudeHemisphere() const noexcept;
  // Whole degrees of the magnitude, truncated toward zero (12.9 and -12.9 give 12.0). NaN, and
  // a value whose integer part does not fit in 32 bits, give -2147483648.0.
  double latitudeDegrees() const noexcept;
  double longitudeDegrees() const noexcept;
  // Minutes within the whole degree, with their fraction: 51.5074° gives 30.444.
  double latitudeMinutes() const noexcept;
  double longitudeMinutes() const noexcept;
  // Seconds within the whole minute, with their fraction: 51.5074° gives 26.64.
  double latitudeSeconds() const noexcept;
  double longitudeSeconds() const noexcept;

  // --- Text ---

  // "N51° 30.4440' W0° 7.6680'", latitude first, with " MSL+35.0" behind it when the altitude
  // is not 0.0. The suffix format " MSL%+.1f" is looked up in the message catalogs on every
  // call. Minutes that round to 60.0000 carry into the degrees. The special kinds answer
  // "Nowhere", "Anywhere" and "Restricted".
  std::string description() const override;

  // --- Measurement; altitude and precision take no part. A null other reads as 0°, 0°. ---

  // Distance over the ellipsoid in kilometres, by the Andoyer–Lambert approximation
  // (equatorial radius 6378.135 km, flattening 1/298.257223563). The formula is first order in
  // the flattening; measured against the exact WGS 84 geodesic its error stays below about
  // 2 m up to 100 km, 15 m up to 1000 km and 75 m up to 10 000 km, and grows to about
  // 16 km for nearly antipodal points, where the formula itself breaks down. Coincident
  // points give 0.0; antipodal ones stay finite and never exceed the half-meridian
  // (20003.9 km), the longest geodesic there is.
  double distanceTo(const ZMCoordinate* other) const noexcept;
  double distanceTo(const std::shared_ptr<ZMCoordinate>& other) const noexcept {
    return distanceTo(other.get());
  }
  double distanceTo(const std::shared_ptr<const ZMCoordinate>& other) const noexcept {
    return distanceTo(other.get());
  }

  // Bearing in degrees clockwise from north, in [0, 360); NaN when any of the four values is
  // NaN, before the rules that follow. Both positions are first quantised to
  // 1/360000 degree: when both quantised positions are equal the answer is 0.0; on one
  // quantised meridian it is 180.0 when the other lies to the south, else 0.0. Otherwise it is
  // the initial great-circle course from this coordinate towards the other, on the sphere.
  double directionTo(const ZMCoordinate* other) const noexcept;
  double directionTo(const std::shared_ptr<ZMCoordinate>& other) const noexcept {
    return directionTo(other.get());
  }
  double directionTo(const std::shared_ptr<const ZMCoordinate>& other) const noexcept {
    return directionTo(other.get());
  }

 private:
  double latitude_ = 0.0;
  double longitude_ = 0.0;
  double altitude_ = 0.0;
  double precision_ = 0.0;
};

// The coordinate of a place unknown: its text is "Nowhere".
class ZELMORA_EXPORT ZMCoordinateNowhere : public ZMCoordinate {
 public:
  std::string description() const override;
};

// The coordinate of any place: its text is "Anywhere".
class ZELMORA_EXPORT ZMCoordinateAnywhere : public ZMCoordinate {
 public:
  std::string description() const override;
};

// The coordinate of a place withheld: its text is "Restricted".
class ZELMORA_EXPORT ZMCordinateRestricted : public ZMCoordinate {
 public:
  std::string description() const override;
};
