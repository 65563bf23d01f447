// Exact geodesy on WGS 84, through GeographicLib, which stays out of the public headers.
#include "zelmora/geodesy/exact.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <GeographicLib/PolygonArea.hpp>

#include <cmath>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace zelmora::geodesy {
namespace {

// Answers distance, azimuth and area questions on the WGS 84 ellipsoid by passing them to
// GeographicLib, in metres and degrees. Arguments are checked first, and a bad one throws with the
// name of the public function in the message. Overloads taking ZMCoordinate reduce it to a
// GeoPoint and join the same path as plain points. Evenly spaced points come from a geodesic line
// that pointsBetween or pointsFrom sets up and spacedPoints walks, while lengths and areas feed
// their points one by one into a PolygonArea accumulator. The ellipsoid object is GeographicLib's
// own shared instance, so nothing is built per call.
const GeographicLib::Geodesic& wgs84() {
  return GeographicLib::Geodesic::WGS84();
}

// GeographicLib answers NaN for a latitude beyond the poles; a caller who passed one has a bug
// that a NaN would hide, so it is refused. NaN itself passes, to give NaN as distanceTo does.
void checkLatitude(double latitude, const char* function, const char* what) {
  if (std::abs(latitude) > 90.0) {
    throw std::invalid_argument(
        fmt::format("zelmora::geodesy::{}: {} {} is outside [-90, 90]", function, what, latitude));
  }
}

// Stricter than checkLatitude: the comparisons are negated so that NaN fails them too. A NaN here
// would otherwise reach the step count, where no number of points could be derived from it.
void checkPointsArguments(const GeoPoint& from, double spacing, const char* function) {
  if (!(spacing > 0.0) || !std::isfinite(spacing)) {
    throw std::invalid_argument(fmt::format(
        "zelmora::geodesy::{}: the spacing must be a finite number of metres above 0, not {}",
        function, spacing));
  }
  if (!(std::abs(from.latitude) <= 90.0) || !std::isfinite(from.longitude)) {
    throw std::invalid_argument(
        fmt::format("zelmora::geodesy::{}: ({}, {}) is not a latitude in [-90, 90] and a finite "
                    "longitude",
                    function, from.latitude, from.longitude));
  }
}

// The points at 0, spacing, 2 × spacing, … before `distance`, then `last`.
std::vector<GeoPoint> spacedPoints(const GeographicLib::GeodesicLine& line, const GeoPoint& first,
                                   const GeoPoint& last, double distance, double spacing,
                                   const char* function) {
  // The steps are counted as whole numbers so that no sum of spacings drifts: the point k is
  // at k × spacing exactly, and one that would land on the end (within a nanometre) is the end.
  const double steps = std::ceil(distance / spacing - 1e-9 / spacing);
  // Tested while the count is still a double, because converting a value too large for size_t
  // would be undefined. The negated form also refuses a NaN count.
  if (!(steps + 1.0 <= static_cast<double>(kMaxGeodesicPoints))) {
    throw std::length_error(
        fmt::format("zelmora::geodesy::{}: {} m every {} m needs more than {} points", function,
                    distance, spacing, kMaxGeodesicPoints));
  }
  // For 10 m every 4 m, steps is ceil(2.5) = 3 and count is 4: points at 0, 4, 8 and 10 m. A zero
  // distance gives no step, and the floor of 1 still yields two points, the start and the end.
  const auto count = static_cast<std::size_t>(std::max(steps, 1.0)) + 1;
  std::vector<GeoPoint> points;
  points.reserve(count);
  points.push_back(first);
  for (std::size_t k = 1; k + 1 < count; ++k) {
    GeoPoint p;
    line.Position(static_cast<double>(k) * spacing, p.latitude, p.longitude);
    points.push_back(p);
  }
  // The end is stored as it was handed in, not recomputed from the line, so pointsBetween finishes
  // on exactly the coordinates its caller gave.
  points.push_back(last);
  return points;
}

// Points are added in order, since each one makes an edge with the one before it. The getter
// receives the index as well, so that it can name the offending point when it throws. A NaN
// latitude passes, as in checkLatitude.
template <typename Point, typename Get>
void addVertices(GeographicLib::PolygonArea& polygon, std::span<const Point> points, Get get,
                 const char* function) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    const GeoPoint p = get(points[i], i);
    if (std::abs(p.latitude) > 90.0) {
      throw std::invalid_argument(
          fmt::format("zelmora::geodesy::{}: the latitude of point {}, {}, is outside [-90, 90]",
                      function, i, p.latitude));
    }
    polygon.AddPoint(p.latitude, p.longitude);
  }
}

GeoPoint pointOf(const std::shared_ptr<ZMCoordinate>& coordinate, std::size_t index,
                 const char* function) {
  if (!coordinate) {
    throw std::invalid_argument(
        fmt::format("zelmora::geodesy::{}: point {} is null", function, index));
  }
  return geoPoint(*coordinate);
}

// The true makes this a polyline: no edge runs from the last point back to the first, and Compute
// leaves the area alone. Fewer than two points measure 0.
template <typename Point, typename Get>
double lengthOf(std::span<const Point> points, Get get) {
  GeographicLib::PolygonArea path(wgs84(), true);
  addVertices(path, points, get, "pathLength");
  double perimeter = 0.0;
  double area = 0.0;
  path.Compute(false, true, perimeter, area);
  return perimeter;
}

// Here the ring is closed by GeographicLib, so the first vertex need not be repeated at the end.
// With these two flags the area is signed: positive for a counterclockwise ring, negative for a
// clockwise one.
template <typename Point, typename Get>
PolygonMeasure measureOf(std::span<const Point> points, Get get) {
  GeographicLib::PolygonArea polygon(wgs84(), false);
  addVertices(polygon, points, get, "polygonArea");
  PolygonMeasure measure;
  polygon.Compute(false, true, measure.perimeter, measure.area);
  return measure;
}

}  // namespace

// GeographicLib::Geodesic::WGS84().EllipsoidArea(), as a constant so that it is one at load time.
const double kEarthArea = 510065621724088.4375;

// The final azimuth is the forward direction on arrival at the second point, not the bearing back
// to the first.
InverseSolution inverse(double latitude1, double longitude1, double latitude2, double longitude2) {
  checkLatitude(latitude1, "inverse", "the first latitude");
  checkLatitude(latitude2, "inverse", "the second latitude");
  InverseSolution solution;
  wgs84().Inverse(latitude1, longitude1, latitude2, longitude2, solution.distance,
                  solution.initialAzimuth, solution.finalAzimuth);
  return solution;
}

InverseSolution inverse(const GeoPoint& from, const GeoPoint& to) {
  return inverse(from.latitude, from.longitude, to.latitude, to.longitude);
}

InverseSolution inverse(const ZMCoordinate& from, const ZMCoordinate& to) {
  return inverse(geoPoint(from), geoPoint(to));
}

// A negative distance is not refused: GeographicLib then travels backwards along the azimuth.
DirectSolution direct(double latitude, double longitude, double azimuth, double distance) {
  checkLatitude(latitude, "direct", "the latitude");
  DirectSolution solution;
  wgs84().Direct(latitude, longitude, azimuth, distance, solution.point.latitude,
                 solution.point.longitude, solution.finalAzimuth);
  return solution;
}

DirectSolution direct(const GeoPoint& from, double azimuth, double distance) {
  return direct(from.latitude, from.longitude, azimuth, distance);
}

DirectSolution direct(const ZMCoordinate& from, double azimuth, double distance) {
  return direct(geoPoint(from), azimuth, distance);
}

std::vector<GeoPoint> pointsBetween(const GeoPoint& from, const GeoPoint& to, double spacing) {
  checkPointsArguments(from, spacing, "pointsBetween");
  checkPointsArguments(to, spacing, "pointsBetween");
  const GeographicLib::GeodesicLine line =
      wgs84().InverseLine(from.latitude, from.longitude, to.latitude, to.longitude);
  return spacedPoints(line, from, to, line.Distance(), spacing, "pointsBetween");
}

std::vector<GeoPoint> pointsFrom(const GeoPoint& from, double azimuth, double distance,
                                 double spacing) {
  checkPointsArguments(from, spacing, "pointsFrom");
  if (!std::isfinite(azimuth) || !(distance >= 0.0) || !std::isfinite(distance)) {
    throw std::invalid_argument(fmt::format(
        "zelmora::geodesy::pointsFrom: the azimuth must be finite and the distance finite and "
        "not negative, not {} and {}",
        azimuth, distance));
  }
  // A line built from a start and an azimuth has no end of its own, so the last point is computed
  // here from the distance.
  const GeographicLib::GeodesicLine line(wgs84(), from.latitude, from.longitude, azimuth);
  GeoPoint last;
  line.Position(distance, last.latitude, last.longitude);
  return spacedPoints(line, from, last, distance, spacing, "pointsFrom");
}

double pathLength(std::span<const GeoPoint> points) {
  return lengthOf(points, [](const GeoPoint& p, std::size_t) { return p; });
}

double pathLength(std::span<const std::shared_ptr<ZMCoordinate>> points) {
  return lengthOf(points, [](const std::shared_ptr<ZMCoordinate>& c, std::size_t i) {
    return pointOf(c, i, "pathLength");
  });
}

PolygonMeasure polygonArea(std::span<const GeoPoint> vertices) {
  return measureOf(vertices, [](const GeoPoint& p, std::size_t) { return p; });
}

PolygonMeasure polygonArea(std::span<const std::shared_ptr<ZMCoordinate>> vertices) {
  return measureOf(vertices, [](const std::shared_ptr<ZMCoordinate>& c, std::size_t i) {
    return pointOf(c, i, "polygonArea");
  });
}

}  // namespace zelmora::geodesy
