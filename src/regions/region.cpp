#include "zelmora/regions/region.h"

#include <fmt/format.h>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <GeographicLib/PolygonArea.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "reach.h"

namespace zelmora::regions {

namespace {

using GeographicLib::Geodesic;
using GeographicLib::GeodesicLine;

constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Beyond this a circle is larger than a hemisphere, which the smaller-area rule of polygons
// does not allow either.
constexpr double kLargestRadius = 1.0e7;

const Geodesic& wgs84() {
  return Geodesic::WGS84();
}

// The extent of an edge's geodesic in latitude, rounded outward to floats: the crossing test
// decides most edges from it without solving the geodesic.
struct Edge {
  GeoPoint a;
  GeoPoint b;
  double dlon;  // wrap(b - a): the geodesic's own sweep in longitude, |dlon| < 180
  float south;
  float north;
};

float floatBelow(double value) {
  float f = static_cast<float>(value);
  if (static_cast<double>(f) > value)
    f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
float floatAbove(double value) {
  float f = static_cast<float>(value);
  if (static_cast<double>(f) < value) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

struct RingShape {
  std::vector<Edge> edges;
  bool northPoleInside = false;
  bool southPoleInside = false;
  double south = 0.0;  // of the inside
  double north = 0.0;
  bool allLongitudes = false;
  double west = 0.0;  // unwrapped: west <= east, east - west < 360
  double east = 0.0;
};

// The latitude at which the edge's geodesic crosses the meridian `longitude`, which lies
// strictly within its sweep: longitude is monotonic along a geodesic, so a bracketing secant
// (Illinois) on the distance along it converges in a few steps.
double crossingLatitude(const Edge& e, double longitude) {
  const GeodesicLine line =
      wgs84().InverseLine(e.a.latitude, e.a.longitude, e.b.latitude, e.b.longitude,
                          GeographicLib::Geodesic::LATITUDE | GeographicLib::Geodesic::LONGITUDE |
                              GeographicLib::Geodesic::DISTANCE_IN);
  const double target = wrapLongitude(longitude - e.a.longitude);
  double lo = 0.0, hi = line.Distance();
  double flo = -target, fhi = e.dlon - target;
  double latitude = e.a.latitude;
  int side = 0;
  for (int i = 0; i < 100 && hi - lo > 1e-7; ++i) {
    const double s = fhi == flo ? (lo + hi) / 2 : lo - flo * (hi - lo) / (fhi - flo);
    double lon = 0.0;
    line.Position(s, latitude, lon);
    const double f = wrapLongitude(lon - e.a.longitude) - target;
    if (f == 0.0) break;
    if ((f < 0) == (flo < 0)) {
      lo = s;
      flo = f;
      if (side == -1) fhi /= 2;
      side = -1;
    } else {
      hi = s;
      fhi = f;
      if (side == 1) flo /= 2;
      side = 1;
    }
  }
  return latitude;
}

// The geodesic distance from p to the nearest point of the edge: Newton's steps along the
// edge's geodesic to the foot of the perpendicular from p, clamped to the edge's ends.
double edgeDistance(const Edge& e, GeoPoint p) {
  const Geodesic& g = wgs84();
  const GeodesicLine line = g.InverseLine(e.a.latitude, e.a.longitude, e.b.latitude, e.b.longitude,
                                          Geodesic::STANDARD | Geodesic::DISTANCE_IN);
  const double length = line.Distance();
  double toA = 0.0, aziA = 0.0, azi2 = 0.0;
  g.Inverse(e.a.latitude, e.a.longitude, p.latitude, p.longitude, toA, aziA, azi2);
  double toB = 0.0;
  g.Inverse(e.b.latitude, e.b.longitude, p.latitude, p.longitude, toB);
  constexpr double kMeanRadius = 6371008.8;
  double s = std::clamp(toA * std::cos((aziA - line.Azimuth()) * kDegree), 0.0, length);
  double best = std::min(toA, toB);
  for (int i = 0; i < 30; ++i) {
    double lat = 0.0, lon = 0.0, azi = 0.0;
    line.Position(s, lat, lon, azi);
    double d = 0.0, toP = 0.0, back = 0.0;
    g.Inverse(lat, lon, p.latitude, p.longitude, d, toP, back);
    best = std::min(best, d);
    const double angle = d / kMeanRadius;
    const double along =
        angle < 1.5 ? kMeanRadius * std::atan(std::tan(angle) * std::cos((toP - azi) * kDegree))
                    : d * std::cos((toP - azi) * kDegree);
    const double next = std::clamp(s + along, 0.0, length);
    if (std::abs(next - s) < 1e-6) break;
    s = next;
  }
  return best;
}

bool withinReach(const Edge& e, GeoPoint p, const Reach& reach) {
  if (p.latitude < e.south - reach.latitude || p.latitude > e.north + reach.latitude) return false;
  if (reach.allLongitudes()) return true;
  const double lo = std::min(0.0, e.dlon) - reach.longitude;
  const double hi = std::max(0.0, e.dlon) + reach.longitude;
  const double rel = wrapLongitude(p.longitude - e.a.longitude);
  for (const double x : {rel, rel - 360.0, rel + 360.0}) {
    if (x >= lo && x <= hi) return true;
  }
  return false;
}

bool ringContains(const RingShape& ring, GeoPoint p) {
  if (p.latitude >= 90.0) return ring.northPoleInside;
  if (p.latitude <= -90.0) return ring.southPoleInside;
  if (p.latitude < ring.south || p.latitude > ring.north) return false;
  // The meridian from p to the north pole crosses the ring an odd number of times when p and
  // the pole lie on opposite sides of it. Each crossing is decided half-open (a vertex on the
  // meridian counts as west of it), so a ray through a vertex is counted once.
  bool odd = false;
  for (const Edge& e : ring.edges) {
    const double ra = wrapLongitude(e.a.longitude - p.longitude);
    const double rb = ra + e.dlon;
    if ((ra > 0) == (rb > 0)) continue;
    // The edge crosses the opposite meridian, beyond the pole, when its sweep wraps.
    if (rb > 180.0 || rb <= -180.0) continue;
    if (p.latitude < e.south) {
      odd = !odd;
    } else if (p.latitude <= e.north && crossingLatitude(e, p.longitude) > p.latitude) {
      odd = !odd;
    }
  }
  return ring.northPoleInside != odd;
}

// The same point of the ellipsoid: longitudes -180 and 180 are one meridian.
bool samePoint(GeoPoint a, GeoPoint b) {
  return a.latitude == b.latitude && wrapLongitude(a.longitude - b.longitude) == 0.0;
}

RingShape makeRing(const Ring& given, const std::string& where) {
  auto fail = [&](const std::string& what) { throw std::invalid_argument(where + ": " + what); };
  Ring points;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const GeoPoint& v = given[i];
    if (!(v.latitude >= -90.0 && v.latitude <= 90.0)) {
      fail(fmt::format("vertex {}: latitude {} is outside [-90, 90]", i, v.latitude));
    }
    if (!(v.longitude >= -180.0 && v.longitude <= 180.0)) {
      fail(fmt::format("vertex {}: longitude {} is outside [-180, 180]", i, v.longitude));
    }
    if (std::abs(v.latitude) == 90.0) {
      fail(fmt::format("vertex {} is at a pole; a ring goes around a pole, not through it", i));
    }
    // A repeated vertex (the closing one included) is no edge.
    if (!points.empty() && samePoint(points.back(), v)) continue;
    points.push_back(v);
  }
  if (points.size() > 1 && samePoint(points.front(), points.back())) points.pop_back();
  if (points.size() < 3) {
    fail(fmt::format("{} distinct vertices; a ring needs at least 3", points.size()));
  }

  RingShape ring;
  ring.south = kInfinity;
  ring.north = -kInfinity;
  GeographicLib::PolygonArea area(wgs84());
  double sweep = 0.0, unwrapped = points[0].longitude, west = unwrapped, east = unwrapped;
  double planar = 0.0;  // twice the signed area in the unwrapped longitude-latitude plane
  const double f = wgs84().Flattening();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const GeoPoint a = points[i], b = points[(i + 1) % points.size()];
    const double dlon = wrapLongitude(b.longitude - a.longitude);
    if (std::abs(dlon) == 180.0) {
      fail(
          fmt::format("the edge from vertex {} joins opposite longitudes and would run through a "
                      "pole; add a vertex between them",
                      i));
    }
    double s12 = 0.0, azi1 = 0.0, azi2 = 0.0;
    wgs84().Inverse(a.latitude, a.longitude, b.latitude, b.longitude, s12, azi1, azi2);
    double south = std::min(a.latitude, b.latitude), north = std::max(a.latitude, b.latitude);
    // Heading poleward at one end and away at the other: the geodesic's vertex lies between,
    // at the reduced latitude that Clairaut's constant sin(azimuth) cos(reduced latitude) fixes.
    const double c1 = std::cos(azi1 * kDegree), c2 = std::cos(azi2 * kDegree);
    if ((c1 > 0) != (c2 > 0) && c1 != 0.0 && c2 != 0.0) {
      const double beta1 = std::atan((1 - f) * std::tan(a.latitude * kDegree));
      const double clairaut = std::abs(std::sin(azi1 * kDegree) * std::cos(beta1));
      const double betaVertex = std::acos(std::min(1.0, clairaut));
      const double vertex = std::atan(std::tan(betaVertex) / (1 - f)) / kDegree;
      if (c1 > 0) {
        north = std::max(north, vertex);
      } else {
        south = std::min(south, -vertex);
      }
    }
    // A hair outward, for the rounding of the vertex's latitude.
    south -= 1e-9;
    north += 1e-9;
    ring.edges.push_back(Edge{a, b, dlon, floatBelow(south), floatAbove(north)});
    ring.south = std::min(ring.south, south);
    ring.north = std::max(ring.north, north);
    planar += unwrapped * b.latitude - (unwrapped + dlon) * a.latitude;
    sweep += dlon;
    unwrapped += dlon;
    west = std::min(west, unwrapped);
    east = std::max(east, unwrapped);
    area.AddPoint(a.latitude, a.longitude);
  }
  const long winding = std::lround(sweep / 360.0);
  if (winding < -1 || winding > 1) fail("the ring winds around a pole more than once");

  double perimeter = 0.0, leftArea = 0.0;
  // Counter-clockwise positive and unsigned: the area on the ring's left.
  area.Compute(false, false, perimeter, leftArea);
  const bool insideIsLeft = leftArea <= wgs84().EllipsoidArea() / 2;
  // An eastward ring has the north pole on its left; a ring that does not go around a pole has
  // both poles outside its own outline in the unwrapped plane, so on its right when that
  // outline runs counter-clockwise.
  const bool northPoleLeft = winding == 1 || (winding == 0 && planar < 0);
  ring.northPoleInside = northPoleLeft == insideIsLeft;
  ring.southPoleInside = ring.northPoleInside != (winding != 0);
  if (ring.northPoleInside) ring.north = 90.0;
  if (ring.southPoleInside) ring.south = -90.0;
  ring.allLongitudes = ring.northPoleInside || ring.southPoleInside || east - west >= 360.0;
  ring.west = west;
  ring.east = east;
  return ring;
}

void addBoxes(std::vector<Box>& boxes, double south, double north, double west, double east,
              bool allLongitudes) {
  south = std::max(-90.0, south);
  north = std::min(90.0, north);
  if (allLongitudes || east - west >= 360.0) {
    boxes.push_back(Box{south, north, -180.0, 180.0});
    return;
  }
  const double shift = 360.0 * std::floor((west + 180.0) / 360.0);
  west -= shift;
  east -= shift;
  if (east <= 180.0) {
    boxes.push_back(Box{south, north, west, east});
  } else {
    boxes.push_back(Box{south, north, west, 180.0});
    boxes.push_back(Box{south, north, -180.0, east - 360.0});
  }
}

}  // namespace

double wrapLongitude(double degrees) {
  double d = std::remainder(degrees, 360.0);
  if (d <= -180.0) d += 360.0;
  return d;
}

Reach reachAt(double latitude, double margin) {
  if (!(margin > 0.0)) margin = 0.0;
  // A degree of latitude is at least 110 574 m long (at the equator), a degree of a parallel
  // at least 111 319 m times the cosine of its latitude: a point within `margin` lies within
  // these many degrees, with a little to spare for rounding.
  Reach reach;
  reach.latitude = margin / 110574.0 * 1.0001 + 1e-9;
  const double farthest = std::abs(latitude) + reach.latitude;
  if (farthest >= 89.999) {
    reach.longitude = 360.0;
  } else {
    reach.longitude = margin / (111319.49 * std::cos(farthest * kDegree)) * 1.0001 + 1e-9;
  }
  return reach;
}

bool boxesNear(const std::vector<Box>& boxes, GeoPoint p, const Reach& reach) {
  for (const Box& box : boxes) {
    if (p.latitude < box.south - reach.latitude || p.latitude > box.north + reach.latitude) {
      continue;
    }
    if (reach.allLongitudes()) return true;
    const double lo = box.west - reach.longitude, hi = box.east + reach.longitude;
    for (const double x : {p.longitude, p.longitude - 360.0, p.longitude + 360.0}) {
      if (x >= lo && x <= hi) return true;
    }
  }
  return false;
}

struct Region::Shape {
  std::string name;
  bool circle = false;
  GeoPoint centre;
  double radius = 0.0;
  std::vector<std::vector<RingShape>> polygons;  // each: the outer ring, then its holes
  std::vector<Box> boxes;
};

Region Region::circle(std::string name, GeoPoint centre, double radius) {
  if (!(centre.latitude >= -90.0 && centre.latitude <= 90.0)) {
    throw std::invalid_argument(
        fmt::format("circle centre: latitude {} is outside [-90, 90]", centre.latitude));
  }
  if (!(centre.longitude >= -180.0 && centre.longitude <= 180.0)) {
    throw std::invalid_argument(
        fmt::format("circle centre: longitude {} is outside [-180, 180]", centre.longitude));
  }
  if (!(radius > 0.0 && radius <= kLargestRadius)) {
    throw std::invalid_argument(
        fmt::format("circle radius {} is not a positive number of metres up to 10 000 km", radius));
  }
  auto shape = std::make_shared<Shape>();
  shape->name = std::move(name);
  shape->circle = true;
  shape->centre = centre;
  shape->radius = radius;
  const Geodesic& g = wgs84();
  double toPole = 0.0;
  g.Inverse(centre.latitude, centre.longitude, 90.0, 0.0, toPole);
  double north = 90.0, south = -90.0, lat = 0.0, lon = 0.0;
  const bool northPole = toPole <= radius;
  if (!northPole) {
    g.Direct(centre.latitude, centre.longitude, 0.0, radius, lat, lon);
    north = lat + 1e-7;
  }
  g.Inverse(centre.latitude, centre.longitude, -90.0, 0.0, toPole);
  const bool southPole = toPole <= radius;
  if (!southPole) {
    g.Direct(centre.latitude, centre.longitude, 180.0, radius, lat, lon);
    south = lat - 1e-7;
  }
  // On a sphere of the ellipsoid's smallest radius of curvature, which makes the circle's
  // angular radius, and so its width in longitude, larger than it is.
  const double angle = radius / 6335439.0;
  const double sine = std::sin(angle) / std::cos(centre.latitude * kDegree);
  const bool all = northPole || southPole || !(sine < 1.0);
  const double half = all ? 180.0 : std::asin(sine) / kDegree * 1.0001 + 1e-9;
  addBoxes(shape->boxes, south, north, centre.longitude - half, centre.longitude + half, all);
  return Region(std::move(shape));
}

namespace {

std::vector<RingShape> makePolygon(const Polygon& polygon, const std::string& prefix) {
  std::vector<RingShape> rings;
  rings.push_back(makeRing(polygon.outer, prefix + "outer ring"));
  for (std::size_t i = 0; i < polygon.holes.size(); ++i) {
    rings.push_back(makeRing(polygon.holes[i], prefix + fmt::format("hole {}", i)));
  }
  return rings;
}

}  // namespace

Region Region::polygon(std::string name, const Polygon& polygon) {
  return multiPolygon(std::move(name), std::vector<Polygon>{polygon});
}

Region Region::multiPolygon(std::string name, const std::vector<Polygon>& polygons) {
  if (polygons.empty()) throw std::invalid_argument("a multipolygon needs at least one polygon");
  auto shape = std::make_shared<Shape>();
  shape->name = std::move(name);
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const std::string prefix = polygons.size() > 1 ? fmt::format("polygon {}, ", i) : "";
    shape->polygons.push_back(makePolygon(polygons[i], prefix));
    const RingShape& outer = shape->polygons.back().front();
    addBoxes(shape->boxes, outer.south, outer.north, outer.west, outer.east, outer.allLongitudes);
  }
  return Region(std::move(shape));
}

const std::string& Region::name() const noexcept {
  return shape_->name;
}

bool Region::isCircle() const noexcept {
  return shape_->circle;
}

const std::vector<Box>& Region::boxes() const noexcept {
  return shape_->boxes;
}

bool Region::contains(GeoPoint point) const {
  if (!boxesNear(shape_->boxes, point, reachAt(point.latitude, 0.0))) return false;
  if (shape_->circle) {
    double d = 0.0;
    wgs84().Inverse(shape_->centre.latitude, shape_->centre.longitude, point.latitude,
                    point.longitude, d);
    return d <= shape_->radius;
  }
  for (const auto& rings : shape_->polygons) {
    if (!ringContains(rings.front(), point)) continue;
    bool inHole = false;
    for (std::size_t i = 1; i < rings.size() && !inHole; ++i) {
      inHole = ringContains(rings[i], point);
    }
    if (!inHole) return true;
  }
  return false;
}

double Region::boundaryDistance(GeoPoint point) const {
  if (shape_->circle) {
    double d = 0.0;
    wgs84().Inverse(shape_->centre.latitude, shape_->centre.longitude, point.latitude,
                    point.longitude, d);
    return std::abs(d - shape_->radius);
  }
  double best = kInfinity;
  for (const auto& rings : shape_->polygons) {
    for (const RingShape& ring : rings) {
      for (const Edge& e : ring.edges) best = std::min(best, edgeDistance(e, point));
    }
  }
  return best;
}

Placement Region::placement(GeoPoint point, double margin) const {
  if (!(margin > 0.0)) margin = 0.0;
  const Reach reach = reachAt(point.latitude, margin);
  if (!boxesNear(shape_->boxes, point, reach)) return Placement::Outside;
  if (shape_->circle) {
    double d = 0.0;
    wgs84().Inverse(shape_->centre.latitude, shape_->centre.longitude, point.latitude,
                    point.longitude, d);
    if (shape_->radius - d > margin) return Placement::Inside;
    if (d - shape_->radius > margin) return Placement::Outside;
    return Placement::Edge;
  }
  for (const auto& rings : shape_->polygons) {
    for (const RingShape& ring : rings) {
      for (const Edge& e : ring.edges) {
        if (withinReach(e, point, reach) && edgeDistance(e, point) <= margin) {
          return Placement::Edge;
        }
      }
    }
  }
  return contains(point) ? Placement::Inside : Placement::Outside;
}

}  // namespace zelmora::regions
