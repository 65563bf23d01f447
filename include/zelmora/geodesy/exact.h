/// \file
/// Exact geodesy on the WGS 84 ellipsoid: the distance and azimuths between two points, the
/// point at a distance and azimuth, points spaced along a geodesic, the length of a path and the
/// area and perimeter of a polygon with geodesic edges.
///
/// These sit beside ZMCoordinate::distanceTo and directionTo, which keep their own formulas and
/// units (kilometres on a slightly different ellipsoid, a spherical course): use those where
/// their results are specified, these where the answer must be right to the nanometre, near the
/// antipode included. Every length here is in metres, every angle in degrees; latitudes are
/// north positive, longitudes east positive, azimuths clockwise from north.
///
/// Accuracy: the geodesic problems are solved with GeographicLib's series (C. F. F. Karney,
/// "Algorithms for geodesics", J. Geodesy 87, 43–55, 2013), whose error is about 15 nm for
/// distances and 1e-15 degrees for angles anywhere on the earth (against GeographicLib's own
/// solution by elliptic integrals, GeodSolve -E, the tests measure at most 19 nm, nearly
/// antipodal points included); an area is right to about 0.1 m². Nothing here fails or slows
/// down near antipodal points.
///
/// Inputs: a latitude must lie in [−90, 90], else std::invalid_argument names it; a longitude
/// or azimuth may be any finite value and is reduced to the usual range. NaN in any input gives
/// NaN results (and an infinite longitude, azimuth or distance behaves as NaN), as the specified
/// functions do. A latitude of exactly ±90 is a pole: the azimuths there are taken as the limit
/// of a point approaching the pole along the meridian of the longitude given.
///
/// Threads: every function keeps no state; any number of calls may run at once.
#pragma once

#include <span>
#include <vector>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/export.h"

namespace zelmora::geodesy {

/// A position on the ellipsoid: latitude in [−90, 90] and longitude, both in degrees (north and
/// east positive). The exact functions answer longitudes in [−180, 180].
struct GeoPoint {
  /// Degrees north of the equator, in [−90, 90].
  double latitude = 0.0;
  /// Degrees east of Greenwich; any finite value on input.
  double longitude = 0.0;
  /// Both fields equal (NaN is not equal to itself).
  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

/// The latitude and longitude of a coordinate (its altitude and precision play no part).
inline GeoPoint geoPoint(const ZMCoordinate& coordinate) noexcept {
  return {coordinate.latitude(), coordinate.longitude()};
}

/// The answer to the inverse problem: the shortest geodesic between two points.
struct InverseSolution {
  /// Length of the geodesic in metres, in [0, 20003931.46] (half a meridian, WGS 84); 0 for
  /// coincident points.
  double distance = 0.0;
  /// Azimuth of the geodesic at the first point, degrees clockwise from north in [−180, 180].
  double initialAzimuth = 0.0;
  /// Azimuth of the geodesic at the second point, in the direction of travel (not the way back),
  /// degrees in [−180, 180]. The reverse course from the second point is finalAzimuth ± 180.
  double finalAzimuth = 0.0;
};

/// The answer to the direct problem: where a geodesic of given start, azimuth and length ends.
struct DirectSolution {
  /// The end point; its longitude in [−180, 180].
  GeoPoint point;
  /// Azimuth of the geodesic at the end point, in the direction of travel, degrees in
  /// [−180, 180].
  double finalAzimuth = 0.0;
};

/// The area and perimeter of a polygon; see polygonArea().
struct PolygonMeasure {
  /// Area in square metres, counter-clockwise positive: in (−A/2, A/2], A being the area of the
  /// whole ellipsoid, 510065621724088.4 m².
  double area = 0.0;
  /// Sum of the edges' geodesic lengths in metres, the closing edge included.
  double perimeter = 0.0;
};

/// Area of the whole WGS 84 ellipsoid in square metres, 510065621724088.4 (to 0.1 m²).
ZELMORA_EXPORT extern const double kEarthArea;

/// The shortest geodesic from (latitude1, longitude1) to (latitude2, longitude2): its length and
/// its azimuths at both ends. Coincident points are 0 m apart; their azimuths carry no meaning
/// (away from the poles both are 180, GeographicLib's convention). When several geodesics are
/// shortest (nearly or exactly antipodal points, the two poles), one of them is chosen, as
/// GeographicLib chooses.
/// \throws std::invalid_argument when a latitude is outside [−90, 90]; the message names it.
ZELMORA_EXPORT InverseSolution inverse(double latitude1, double longitude1, double latitude2,
                                       double longitude2);
/// As inverse(double, double, double, double), between two GeoPoint.
ZELMORA_EXPORT InverseSolution inverse(const GeoPoint& from, const GeoPoint& to);
/// As inverse(double, double, double, double), between the latitudes and longitudes of two
/// coordinates.
ZELMORA_EXPORT InverseSolution inverse(const ZMCoordinate& from, const ZMCoordinate& to);

/// The point `distance` metres from (latitude, longitude) along the geodesic that leaves it at
/// `azimuth` degrees clockwise from north, and the geodesic's azimuth there. The distance may be
/// negative (the point behind) and longer than the earth's circumference (a geodesic that is
/// not a meridian or the equator does not close: it keeps winding round). A distance of 0 gives
/// the start itself with its longitude reduced to [−180, 180].
/// \throws std::invalid_argument when the latitude is outside [−90, 90]; the message names it.
ZELMORA_EXPORT DirectSolution direct(double latitude, double longitude, double azimuth,
                                     double distance);
/// As direct(double, double, double, double), from a GeoPoint.
ZELMORA_EXPORT DirectSolution direct(const GeoPoint& from, double azimuth, double distance);
/// As direct(double, double, double, double), from a coordinate's latitude and longitude.
ZELMORA_EXPORT DirectSolution direct(const ZMCoordinate& from, double azimuth, double distance);

/// The most points that pointsBetween() and pointsFrom() answer: 10 000 000 (80 MB). A spacing
/// that would give more throws, rather than exhausting memory.
inline constexpr std::size_t kMaxGeodesicPoints = 10'000'000;

/// Points along the shortest geodesic from `from` to `to`, `spacing` metres apart: `from`
/// first, then the points at spacing, 2 × spacing, … metres from it that lie before `to`, then
/// `to` itself, so that the last step is at most `spacing` long. Always two points at least:
/// for coincident points both are the same point. Each point is exact to the nanometre; the
/// ends are the inputs themselves, longitudes as given.
/// \throws std::invalid_argument when `spacing` is not above zero (NaN included), when a
///   latitude is outside [−90, 90] or is NaN, or when a longitude is not finite.
/// \throws std::length_error when more than kMaxGeodesicPoints points would be needed.
ZELMORA_EXPORT std::vector<GeoPoint> pointsBetween(const GeoPoint& from, const GeoPoint& to,
                                                   double spacing);
/// Points along the geodesic that leaves `from` at `azimuth` degrees, `spacing` metres apart,
/// from `from` (at 0) to the point `distance` metres on (included, even when it is not a whole
/// number of steps away). A `distance` of a whole meridian or of the equator's length gives a
/// full circle that ends where it started. The intermediate and end points have longitudes in
/// [−180, 180]; the first is `from` as given.
/// \throws std::invalid_argument when `spacing` is not above zero (NaN included), when
///   `distance` is negative or not finite, when the latitude is outside [−90, 90] or is NaN, or
///   when the longitude or azimuth is not finite.
/// \throws std::length_error when more than kMaxGeodesicPoints points would be needed.
ZELMORA_EXPORT std::vector<GeoPoint> pointsFrom(const GeoPoint& from, double azimuth,
                                                double distance, double spacing);

/// The length in metres of the path through `points` in order, each step the shortest geodesic:
/// 0 for fewer than two points; repeated points add 0. The path is not closed (see
/// polygonArea() for the perimeter of a closed one).
/// \throws std::invalid_argument when a latitude is outside [−90, 90]; the message gives its
///   index.
ZELMORA_EXPORT double pathLength(std::span<const GeoPoint> points);
/// As pathLength(std::span<const GeoPoint>), through coordinates' latitudes and longitudes.
/// \throws std::invalid_argument for a null entry (the message gives its index) or a latitude
///   outside [−90, 90].
ZELMORA_EXPORT double pathLength(std::span<const std::shared_ptr<ZMCoordinate>> points);

/// The area and perimeter of the polygon whose vertices are `vertices` in order, its edges the
/// shortest geodesics between consecutive vertices and from the last back to the first (do not
/// repeat the first vertex at the end; a repeated one adds an edge of length 0 and changes
/// nothing).
///
/// Orientation and sign: the area is the region on the left of the edges as they are walked, so
/// a polygon listed counter-clockwise (as seen from above the earth) has a positive area and
/// the same polygon listed clockwise the negative of it. The answer is reduced to
/// (−kEarthArea/2, kEarthArea/2]: a region bigger than half the earth comes back as the negative
/// of the rest of the earth. For an unsigned area take the absolute value. Edges may cross the
/// antimeridian, and a polygon may encircle a pole (its area is then the cap on the pole's
/// side, to the left of its edges). Self-intersecting polygons count each part with the sign
/// of its own orientation. Fewer than three vertices give area 0 (and for two, twice the
/// distance between them as perimeter; for one or none, 0).
/// \throws std::invalid_argument when a latitude is outside [−90, 90]; the message gives its
///   index.
ZELMORA_EXPORT PolygonMeasure polygonArea(std::span<const GeoPoint> vertices);
/// As polygonArea(std::span<const GeoPoint>), with coordinates as vertices.
/// \throws std::invalid_argument for a null entry (the message gives its index) or a latitude
///   outside [−90, 90].
ZELMORA_EXPORT PolygonMeasure polygonArea(std::span<const std::shared_ptr<ZMCoordinate>> vertices);

}  // namespace zelmora::geodesy
