/// \file
/// ZMCoordinate: the position value of the whole library, and its three special kinds.
///
/// A coordinate is a latitude and a longitude in decimal degrees (north and east positive), an
/// altitude above mean sea level and a horizontal precision, both in the unit of whoever made
/// the coordinate (metres from the location services). No value is checked, clamped or
/// normalised: latitudes beyond 90, longitudes beyond 180, negative zero and NaN are stored and
/// handed back as given, and every operation below says what it makes of them.
///
/// Coordinates are shared by std::shared_ptr and compare by identity only: two coordinates are
/// the same only when they are the same object, whatever their fields hold. Every holder of a
/// reference sees a change made through a setter. The special kinds (ZMCoordinateNowhere,
/// ZMCoordinateAnywhere, ZMCordinateRestricted) differ from a plain coordinate only in their
/// text; a copy of any coordinate is a plain ZMCoordinate.
///
/// A coordinate has two text forms, and they are different notations: description() prints
/// latitude first with a degree sign, ``N51° 30.4440' W0° 7.6680'``, while initWithString() reads
/// longitude first with an apostrophe and double quotes, ``E12' 30.5" N45 15.25" MSL100``. Printed
/// text therefore does not read back.
///
/// Threads: a coordinate carries no lock. Reading it from several threads is safe; changing it
/// while another thread reads or changes it is not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zelmora/platform/object.h"
#include "zelmora/platform/text.h"

/// The north letter, 'N': what latitudeHemisphere() answers for a latitude that is not below
/// zero.
extern ZELMORA_EXPORT const char ZMNorth;
/// The south letter, 'S': what latitudeHemisphere() answers for a latitude below zero, and the
/// one byte for which ZMCoordinate::initWithLongitudeHemisphere() makes the latitude negative.
extern ZELMORA_EXPORT const char ZMSouth;
/// The east letter, 'E': what longitudeHemisphere() answers for a longitude that is not below
/// zero.
extern ZELMORA_EXPORT const char ZMEast;
/// The west letter, 'W': what longitudeHemisphere() answers for a longitude below zero, and the
/// one byte for which ZMCoordinate::initWithLongitudeHemisphere() makes the longitude negative.
extern ZELMORA_EXPORT const char ZMWest;

/// 2^31 − 1 = 2147483647.0, the largest signed 32-bit integer as a double: the horizontal and
/// vertical accuracy, in metres, that a source reports when it has none ("unknown").
extern ZELMORA_EXPORT const double ZMDistanceMax;
/// 2^31 − 1 = 2147483647.0, a speed sentinel for callers; nothing in the library reads it.
extern ZELMORA_EXPORT const double ZMSpeedMax;
/// 2^31 − 1 = 2147483647.0, a direction sentinel for callers; nothing in the library reads it.
extern ZELMORA_EXPORT const double ZMDirectionMax;

/// A position: latitude and longitude in decimal degrees, altitude and precision in the unit
/// of its source, each any double; see the file's description for identity, kinds and threads.
class ZELMORA_EXPORT ZMCoordinate : public zelmora::platform::Object {
 public:
  /// All four fields 0.0.
  ZMCoordinate() = default;
  /// The four values, stored unchecked. Note the argument order: longitude first.
  ZMCoordinate(double longitude, double latitude, double altitude, double precision)
      : latitude_(latitude), longitude_(longitude), altitude_(altitude), precision_(precision) {}
  /// Coordinates are destroyed when their last std::shared_ptr goes.
  ~ZMCoordinate() override;

  /// \name Making coordinates
  /// Each answers a new object of the class it names, also when reached through a derived
  /// class, and never a shared one: every call makes another object.
  ///@{

  /// A new plain ZMCoordinate with all four fields 0.0.
  static std::shared_ptr<ZMCoordinate> coordinate();
  /// A new ZMCoordinateNowhere, all four fields 0.0, whose text is "Nowhere". Only its class
  /// tells the kind: two calls give two different objects.
  static std::shared_ptr<ZMCoordinate> nowhere();
  /// A new ZMCoordinateAnywhere, all four fields 0.0, whose text is "Anywhere".
  static std::shared_ptr<ZMCoordinate> anywhere();
  /// A new ZMCordinateRestricted, all four fields 0.0, whose text is "Restricted".
  static std::shared_ptr<ZMCoordinate> restricted();
  /// A plain copy of `other`'s four fields; all 0.0 for null. The copy of a special kind is
  /// plain: its text is the degrees-and-minutes form, not the kind's word.
  static std::shared_ptr<ZMCoordinate> coordinateWithCoordinate(const ZMCoordinate* other);
  /// As coordinateWithCoordinate(const ZMCoordinate*), from a shared reference; all 0.0 for
  /// null.
  static std::shared_ptr<ZMCoordinate> coordinateWithCoordinate(
      const std::shared_ptr<const ZMCoordinate>& other) {
    return coordinateWithCoordinate(other.get());
  }
  /// A new plain ZMCoordinate with the four values, stored unchecked. Note the argument order:
  /// longitude first, the reverse of the fields' order (10, 20, 30, 40 give latitude 20 and
  /// longitude 10).
  static std::shared_ptr<ZMCoordinate> coordinateWithLongitude(double longitude, double latitude,
                                                               double altitude, double precision);
  /// A new plain ZMCoordinate from degrees and minutes of each axis with a hemisphere letter;
  /// see initWithLongitudeHemisphere() for the rule.
  static std::shared_ptr<ZMCoordinate> coordinateWithLongitudeHemisphere(
      char longitudeHemisphere, double longitudeDegrees, double longitudeMinutes,
      char latitudeHemisphere, double latitudeDegrees, double latitudeMinutes, double altitude,
      double precision);
  /// A new plain ZMCoordinate read from the parse form (see initWithString()), precision 0.0;
  /// null when the text is null or is not a coordinate.
  static std::shared_ptr<ZMCoordinate> coordinateWithString(const zelmora::platform::Text& text);
  /// As coordinateWithString(const zelmora::platform::Text&), read from the bytes of `text`
  /// without making a Text of them: the same coordinate, or null, for every text. The text ends
  /// at its first NUL byte, if it has one; the empty view gives null, as the empty text does.
  static std::shared_ptr<ZMCoordinate> coordinateWithString(std::string_view text);
  /// As coordinateWithString(std::string_view), read in place from a std::string (which would
  /// otherwise convert to a view and to a Text alike).
  static std::shared_ptr<ZMCoordinate> coordinateWithString(const std::string& text);
  /// As coordinateWithString(std::string_view), from a NUL-terminated C string, which a string
  /// literal also chooses; null for a null pointer, as for the null text.
  static std::shared_ptr<ZMCoordinate> coordinateWithString(const char* text);
  ///@}

  /// \name Initializers
  /// They set every field of an existing object, which keeps its class: a special kind stays
  /// a special kind, with its word for text.
  ///@{

  /// All four fields 0.0.
  void init() { initWithLongitude(0.0, 0.0, 0.0, 0.0); }
  /// Takes other's longitude, latitude, altitude and precision; 0.0 for all when null.
  void initWithCoordinate(const ZMCoordinate* other);
  /// Stores the four values unchecked. Note the argument order: longitude first.
  void initWithLongitude(double longitude, double latitude, double altitude, double precision);
  /// Sets the position from degrees and minutes with hemisphere letters:
  /// latitude = (latitudeMinutes / 60 + latitudeDegrees) × (−1 if latitudeHemisphere is exactly
  /// 'S', else +1); the longitude likewise with 'W'. The letter test is an exact comparison of
  /// one byte: 'N', 'E', the lower-case 's' and 'w' and every other byte give +1. Degrees and
  /// minutes enter with their own signs and are not range-checked: 'N' with degrees −10 and
  /// minutes 30 gives latitude −9.5, and minutes of 90 add 1.5 degrees. Altitude and precision
  /// are stored as given.
  void initWithLongitudeHemisphere(char longitudeHemisphere, double longitudeDegrees,
                                   double longitudeMinutes, char latitudeHemisphere,
                                   double latitudeDegrees, double latitudeMinutes, double altitude,
                                   double precision);
  /// Reads a coordinate from the parse form, longitude first, and answers whether the text is
  /// one. The form is
  /// ~~~
  ///   <lon hemisphere><lon degrees>' <lon minutes>" <lat hemisphere><lat degrees> <lat minutes>"
  ///   [ MSL<altitude>]
  /// ~~~
  /// for example ``E12' 30.5" N45 15.25" MSL100`` (longitude 12.508333…, latitude 45.254166…,
  /// altitude 100.0), as the C scan of ``"%c%lf' %lf\" %c%lf %lf\" MSL%lf"`` reads it: a
  /// hemisphere is any one byte, taken without skipping whitespace before it, and each number
  /// may have whitespace before it. The whitespace after the apostrophe and after each double
  /// quote may be absent (``E12'30.5"N45 15.25"MSL100`` reads the same); between the latitude's
  /// degrees and minutes some is needed to end the first number. The text is a coordinate
  /// exactly when the six position values are read, whatever follows them (the double quote
  /// after the latitude's minutes included); the altitude is the number after a following
  /// double quote, optional whitespace and MSL, else 0.0, and anything after it is ignored. The
  /// values then go through initWithLongitudeHemisphere(), so 'W' and 'S' make them negative.
  ///
  /// Numbers are read in exactly strtod's syntax in the C locale, whatever the program's
  /// locale: "inf", "infinity" and "nan" are numbers, a number too large for a double reads as
  /// an infinity of its sign, "1e+" is the number 1 followed by "e+", and "0x" not followed by a
  /// hex digit (or a point and a hex digit) is the number 0 followed by the x. The text is read as
  /// a C string: an embedded NUL ends it.
  ///
  /// On failure, a null text included, answers false and leaves the fields alone; the printed
  /// form of description() is such a failure. On success answers true, and the precision
  /// becomes 0.0.
  bool initWithString(const zelmora::platform::Text& text);
  ///@}

  /// A new, independent plain ZMCoordinate with the same four fields, also when this one is a
  /// special kind.
  std::shared_ptr<ZMCoordinate> copy() const;

  /// \name Fields
  /// Any double is stored and handed back unchanged, NaN and negative zero included. The
  /// setters of a special kind change its fields, not its text.
  ///@{

  /// Decimal degrees, north positive.
  double latitude() const noexcept { return latitude_; }
  /// Decimal degrees, east positive.
  double longitude() const noexcept { return longitude_; }
  /// Height above mean sea level, in the unit of the coordinate's source (metres from the
  /// location services).
  double altitude() const noexcept { return altitude_; }
  /// Horizontal accuracy of the position, in the unit of the coordinate's source (metres from
  /// the location services); 0.0 for a coordinate read from text.
  double precision() const noexcept { return precision_; }
  /// Stores the latitude in decimal degrees, unchecked.
  void setLatitude(double degrees) noexcept { latitude_ = degrees; }
  /// Stores the longitude in decimal degrees, unchecked.
  void setLongitude(double degrees) noexcept { longitude_ = degrees; }
  /// Stores the altitude, unchecked.
  void setAltitude(double altitude) noexcept { altitude_ = altitude; }
  /// Stores the precision, unchecked.
  void setPrecision(double precision) noexcept { precision_ = precision; }
  ///@}

  /// \name Decomposition
  /// Three independent readings of each axis: the minutes carry their own fraction (whole
  /// degrees and minutes together give degrees with decimal minutes), and the seconds are not
  /// taken out of the minutes. The sign lives only in the hemisphere letter.
  ///@{

  /// 'S' when the latitude is below zero, else 'N' (so also for -0.0 and NaN).
  char latitudeHemisphere() const noexcept;
  /// ZMWest when the longitude is below zero, else ZMEast (so also for -0.0 and NaN).
  char longitudeHemisphere() const noexcept;
  /// Whole degrees of the latitude's magnitude, truncated toward zero (12.9 and -12.9 give
  /// 12.0, -0.5 gives 0.0). NaN, and a value whose integer part does not fit in 32 bits, give
  /// -2147483648.0.
  double latitudeDegrees() const noexcept;
  /// As latitudeDegrees(), of the longitude: whole degrees of its magnitude, -2147483648.0 for
  /// NaN and for an integer part beyond 32 bits.
  double longitudeDegrees() const noexcept;
  /// Minutes of the latitude's magnitude within the whole degree, with their fraction:
  /// 51.5074° gives 30.444, -12.5° gives 30.0, -0.0 gives 0.0. In [0, 60) for magnitudes below
  /// 2^31 degrees; NaN gives NaN, and from 2^31 degrees on (infinity included) the quotient
  /// through 32 bits overflows and the answer is out of range.
  double latitudeMinutes() const noexcept;
  /// As latitudeMinutes(), of the longitude: -0.5° gives 30.0.
  double longitudeMinutes() const noexcept;
  /// Seconds of the latitude's magnitude within the whole minute, with their fraction:
  /// 51.5074° gives 26.64. In [0, 60) for magnitudes below 2^31 / 60 (about 3.6e7) degrees;
  /// NaN gives NaN, and beyond that range the answer is out of range.
  double latitudeSeconds() const noexcept;
  /// As latitudeSeconds(), of the longitude.
  double longitudeSeconds() const noexcept;
  ///@}

  /// \name Text
  ///@{

  /// "N51° 30.4440' W0° 7.6680'", latitude first: each axis as its hemisphere letter, its
  /// whole degrees without decimals, a degree sign (U+00B0, in UTF-8), a space and its minutes
  /// with exactly four decimals and an apostrophe, the axes one space apart. Behind it comes
  /// " MSL+35.0" when the altitude is not 0.0 (-0.0 gives no suffix; 0.04 gives " MSL+0.0" and
  /// NaN " MSL+nan"): the altitude with its sign and one decimal. The suffix format
  /// " MSL%+.1f" is looked up in the message catalogs on every call. Minutes that round to
  /// 60.0000 carry into the degrees (12.9999999 prints "N13° 0.0000'"). A NaN axis prints its
  /// degrees as -2147483648 and its minutes as nan. The special kinds answer "Nowhere",
  /// "Anywhere" and "Restricted", not localised.
  std::string description() const override;
  /// Appends description()'s text to out; a plain coordinate writes it there in place.
  void appendDescription(std::string& out) const override;
  ///@}

  /// \name Measurement
  /// Altitude and precision take no part, and neither coordinate changes. A null other reads
  /// as 0°, 0°. Degrees become radians by the factor 0.01745329252 as it stands, not the full
  /// π/180, and that is part of the results.
  ///@{

  /// Distance over the ellipsoid in kilometres, by the Andoyer–Lambert approximation
  /// (equatorial radius 6378.135 km, flattening 1/298.257223563). The formula is first order in
  /// the flattening; measured against the exact WGS 84 geodesic its error stays below about
  /// 2 m up to 100 km, 15 m up to 1000 km and 75 m up to 10 000 km (never more than 13 ppm),
  /// 430 m up to 19 000 km, and grows to about 16 km for nearly antipodal points, where the
  /// formula itself breaks down. Coincident points give 0.0; antipodal ones stay finite and
  /// never exceed the half-meridian (20003.9 km), the longest geodesic there is.
  ///
  /// Exchanging the points gives the same distance. Longitudes need no reduction: a longitude
  /// difference and that difference ± 360° give the same distance, so a pair across the 180th
  /// meridian is measured the short way. A NaN or infinite latitude or longitude on either side
  /// gives NaN. From London (latitude 51.5074, longitude -0.1278) to Paris (48.8566, 2.3522) is
  /// 343.92 km.
  double distanceTo(const ZMCoordinate* other) const noexcept;
  /// As distanceTo(const ZMCoordinate*); null reads as 0°, 0°.
  double distanceTo(const std::shared_ptr<ZMCoordinate>& other) const noexcept {
    return distanceTo(other.get());
  }
  /// As distanceTo(const ZMCoordinate*); null reads as 0°, 0°.
  double distanceTo(const std::shared_ptr<const ZMCoordinate>& other) const noexcept {
    return distanceTo(other.get());
  }

  /// Bearing in degrees clockwise from north, in [0, 360); NaN when any of the four values is
  /// NaN, before the rules that follow. Both positions are first quantised to
  /// 1/360000 degree: when both quantised positions are equal the answer is 0.0; on one
  /// quantised meridian it is 180.0 when the other lies to the south, else 0.0. Otherwise it is
  /// the initial great-circle course from this coordinate towards the other, on the sphere.
  ///
  /// A value quantises to (value × 360000 + 0.5) truncated toward zero through 32 bits, so
  /// 1.0 gives 360000 but -1.0 gives -359999, and values beyond the 32-bit range, infinities
  /// included, all give -2147483648: an infinite value may meet the two rules above, and
  /// otherwise gives NaN. The rules compare longitudes as given (-180 and 180 are two
  /// meridians), while the course depends only on the longitude difference modulo 360°: a pair
  /// across the 180th meridian gets the course of the short way: latitude 10, longitude 179 to
  /// latitude 11, longitude -179 gives 62.87. A course that rounds to 360 answers 0.0. The distance
  /// of points that quantise to one is still measured from their exact values. From London to Paris
  /// (as above) the bearing is 148.12.
  double directionTo(const ZMCoordinate* other) const noexcept;
  /// As directionTo(const ZMCoordinate*); null reads as 0°, 0°.
  double directionTo(const std::shared_ptr<ZMCoordinate>& other) const noexcept {
    return directionTo(other.get());
  }
  /// As directionTo(const ZMCoordinate*); null reads as 0°, 0°.
  double directionTo(const std::shared_ptr<const ZMCoordinate>& other) const noexcept {
    return directionTo(other.get());
  }
  ///@}

 private:
  double latitude_ = 0.0;
  double longitude_ = 0.0;
  double altitude_ = 0.0;
  double precision_ = 0.0;
};

/// The coordinate of a place unknown: its text is "Nowhere". A location source reports a new
/// one when it has no position or access is denied.
class ZELMORA_EXPORT ZMCoordinateNowhere : public ZMCoordinate {
 public:
  /// "Nowhere", whatever the fields hold; not localised.
  std::string description() const override;
};

/// The coordinate of any place: its text is "Anywhere".
class ZELMORA_EXPORT ZMCoordinateAnywhere : public ZMCoordinate {
 public:
  /// "Anywhere", whatever the fields hold; not localised.
  std::string description() const override;
};

/// The coordinate of a place withheld: its text is "Restricted".
class ZELMORA_EXPORT ZMCordinateRestricted : public ZMCoordinate {
 public:
  /// "Restricted", whatever the fields hold; not localised.
  std::string description() const override;
};
