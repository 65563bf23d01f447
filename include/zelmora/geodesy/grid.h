/// \file
/// Grid references on WGS 84: UTM and UPS positions, their text, and MGRS references, printed
/// and read as GeographicLib's GeoConvert prints and reads them.
///
/// A grid position is a zone, a hemisphere and an easting and northing in metres. Zones 1 to 60
/// are UTM (Universal Transverse Mercator); zone 0 (kUpsZone) is UPS (Universal Polar
/// Stereographic), north or south. The standard zone of a point is UTM for latitudes in
/// [−80, 84), with Norway's and Svalbard's exceptions (zone 32 widened west of Bergen between
/// 56° and 64° N; zones 31, 33, 35 and 37 only, nine to twelve degrees wide, between 72° and
/// 84° N), and UPS at and beyond those latitudes. The hemisphere is north for latitudes above 0
/// and for +0, south below 0 and for −0 (GeographicLib's rule, which GeoConvert follows: the
/// equator at −0 is northing 10 000 000 in the south). UTM eastings carry the false easting 500 km
/// and southern northings the false northing 10 000 km; UPS carries 2 000 km on both axes.
///
/// UTM/UPS text is "ZONE EASTING NORTHING", the zone with its hemisphere letter: "33n 500000
/// 4500000", "32s 519385 1118248", and "n 2000000 2000000" or "s …" for UPS. MGRS text is
/// one token: zone and latitude band (none for UPS), the 100 km square's two letters, then an
/// even number of digits, half for the easting and half for the northing: "32VLN077930122090"
/// (1 m), "33UXP04" (10 km), "33UXP" (100 km), "BAT000000554573" (UPS).
///
/// Errors: every reader and writer here throws std::invalid_argument, whose message quotes the
/// text or names the value that is wrong and says why (GeographicLib's reason), for text that
/// is not a grid reference and for a position outside its zone's legal range. Threads: no
/// state is kept; any number of calls may run at once.
#pragma once

#include <string>
#include <string_view>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/geodesy/exact.h"
#include "zelmora/platform/export.h"

namespace zelmora::geodesy {

/// The zone number of UPS, the polar grids.
inline constexpr int kUpsZone = 0;

/// A UTM or UPS position.
struct GridPosition {
  /// 1 to 60 for UTM, kUpsZone (0) for UPS.
  int zone = 0;
  /// true for the northern hemisphere (for UPS, the north polar grid).
  bool northern = true;
  /// Metres, false easting included: about 166 000 to 834 000 in a UTM zone's usual range,
  /// about 0 to 4 000 000 in UPS.
  double easting = 0.0;
  /// Metres, false northing included in the south: 0 to about 9 330 000 north, about 1 100 000
  /// to 10 000 000 south, about 0 to 4 000 000 in UPS.
  double northing = 0.0;
  /// All four fields equal.
  friend bool operator==(const GridPosition&, const GridPosition&) = default;
};

/// The position of (latitude, longitude) in its standard zone (see the file's description).
/// The longitude may be any finite value.
/// \throws std::invalid_argument when the latitude is outside [−90, 90] or a value is not
///   finite.
ZELMORA_EXPORT GridPosition gridPosition(double latitude, double longitude);
/// As gridPosition(double, double), for a GeoPoint.
ZELMORA_EXPORT GridPosition gridPosition(const GeoPoint& point);
/// As gridPosition(double, double), for a coordinate's latitude and longitude.
ZELMORA_EXPORT GridPosition gridPosition(const ZMCoordinate& coordinate);
/// The position of (latitude, longitude) in the given zone (1 to 60, or kUpsZone), which may be
/// a neighbour of the standard one: a point may lie beyond the zone's edges within the legal
/// range GeographicLib gives the zone; UPS takes latitudes within 20° of its pole. The
/// hemisphere is the point's own.
/// \throws std::invalid_argument when the zone is outside [0, 60], the point is outside the
///   zone's legal range, the latitude is outside [−90, 90] or a value is not finite.
ZELMORA_EXPORT GridPosition gridPosition(double latitude, double longitude, int zone);

/// The latitude and longitude of a grid position (longitude in [−180, 180]).
/// \throws std::invalid_argument when the zone is outside [0, 60] or the easting or northing is
///   outside the legal range GeographicLib gives the zone and hemisphere.
ZELMORA_EXPORT GeoPoint geoPoint(const GridPosition& position);

/// The UTM/UPS text of a grid position, "33n 500000 4500000", its easting and northing rounded
/// to `decimals` decimals of a metre: 0 gives whole metres, 3 millimetres. `decimals` lies in
/// [0, 9]. The zone is printed as GeoConvert prints it, lower case and without a leading 0.
/// \throws std::invalid_argument when `decimals` is outside [0, 9], or as geoPoint(const
///   GridPosition&) for a position out of range.
ZELMORA_EXPORT std::string utmUpsText(const GridPosition& position, int decimals = 0);
/// The UTM/UPS text of (latitude, longitude) in its standard zone: gridPosition(latitude,
/// longitude) printed by utmUpsText(const GridPosition&, int).
/// \throws std::invalid_argument as those two do.
ZELMORA_EXPORT std::string utmUpsText(double latitude, double longitude, int decimals = 0);

/// Reads UTM/UPS text: three tokens separated by spaces, the zone first ("33n 500000 4500000")
/// or last ("500000 4500000 33n"). The zone is 1 to 60 (a leading 0 allowed) followed by its
/// hemisphere, "n", "s", "north" or "south" in either case, or the hemisphere alone for UPS;
/// the easting and northing are decimal numbers (exponents allowed). Note that the MGRS band
/// letter is not a hemisphere: "32v 500000 6700000" is refused.
/// \throws std::invalid_argument, its message quoting the text and saying what is wrong, when
///   the text is not three tokens, the zone or a number cannot be read, or the position is
///   outside the zone's legal range.
ZELMORA_EXPORT GridPosition readUtmUps(std::string_view text);

/// The MGRS reference of (latitude, longitude) with `digits` digits for each of easting and
/// northing: 5 gives the 1 m square, 0 the 100 km square, up to 11 (10 μm). The reference names
/// the square that holds the point (it truncates, it does not round). The zone and band are
/// the standard ones (Norway's and Svalbard's exceptions included).
/// \throws std::invalid_argument when `digits` is outside [0, 11], the latitude is outside
///   [−90, 90] or a value is not finite.
ZELMORA_EXPORT std::string mgrsText(double latitude, double longitude, int digits = 5);
/// As mgrsText(double, double, int), for a GeoPoint.
ZELMORA_EXPORT std::string mgrsText(const GeoPoint& point, int digits = 5);

/// Reads an MGRS reference (one token, letters in either case) and answers the centre of the
/// square it names, as GeoConvert does: "33UXP04" is the 10 km square whose centre is 48.2495 N,
/// 16.4144 E.
/// \throws std::invalid_argument, its message quoting the text and saying what is wrong, when
///   the text is not one token, a letter is not a zone, band or square letter of its place,
///   the digits are not an even number (at most 22), or the square lies outside the legal range
///   of its zone. As in GeoConvert, a band letter is not checked against the square's northing:
///   "33CXP04" reads.
ZELMORA_EXPORT GeoPoint readMgrs(std::string_view text);

}  // namespace zelmora::geodesy
