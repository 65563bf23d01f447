/// \file
/// Region: an area of the WGS 84 ellipsoid that a position is inside or outside of: a circle
/// (every point within a geodesic distance of a centre) or a set of polygons with holes whose
/// edges are geodesics. A monitor (zelmora/regions/monitor.h) announces when a position enters,
/// leaves or dwells in one.
///
/// Which side of a ring is inside: the side of the smaller area, whichever way the ring runs
/// (GeoJSON's right-hand rule is not relied on: files that break it are common). So a ring
/// around a pole encloses the pole when that cap is the smaller side, and no ring encloses more
/// than half the ellipsoid. A hole is the smaller side of its own ring, taken away from its
/// polygon. Edges are geodesics: an edge runs the short way in longitude, so rings may cross
/// the antimeridian freely (a vertex at 179.5 followed by one at -179.5 is an edge of one
/// degree), and a ring need not be cut there.
///
/// A region is immutable once made; copies share their geometry, and it may be read from any
/// number of threads at once.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zelmora/platform/export.h"

namespace zelmora::regions {

/// A point on the WGS 84 ellipsoid.
struct GeoPoint {
  double latitude = 0.0;   ///< Degrees, north positive, in [-90, 90].
  double longitude = 0.0;  ///< Degrees, east positive, in [-180, 180].
};

/// A closed ring of vertices, first to last and back to the first. A last vertex equal to the
/// first (as GeoJSON writes rings) is the closing one and may be given or left out.
using Ring = std::vector<GeoPoint>;

/// One polygon: its outer ring and the holes in it.
struct Polygon {
  Ring outer;               ///< The boundary; inside is the smaller side of it.
  std::vector<Ring> holes;  ///< Areas taken away, each the smaller side of its ring.
};

/// A latitude and longitude box, in degrees: south <= north and west <= east (a region across
/// the antimeridian has one box on each side of it).
struct Box {
  double south = 0.0;  ///< Degrees, in [-90, 90].
  double north = 0.0;  ///< Degrees, in [-90, 90].
  double west = 0.0;   ///< Degrees, in [-180, 180].
  double east = 0.0;   ///< Degrees, in [-180, 180].
};

/// Where a point lies against a region with a margin (a fix's horizontal accuracy).
enum class Placement {
  Inside,   ///< Inside, and farther than the margin from the boundary.
  Outside,  ///< Outside, and farther than the margin from the boundary.
  Edge,     ///< Within the margin of the boundary (on it included): neither for sure.
};

/// A circle or a set of polygons with a name; see the file's description.
class ZELMORA_EXPORT Region {
 public:
  /// Every point whose geodesic distance from centre is at most radius metres.
  /// std::invalid_argument for a centre off the ellipsoid's coordinates (latitude outside [-90,
  /// 90], longitude outside
  /// [-180, 180], NaN) or a radius that is not a positive finite number; a radius of more than
  /// 10 000 km is refused too, as a circle larger than a hemisphere.
  static Region circle(std::string name, GeoPoint centre, double radius);
  /// The polygon's inside. std::invalid_argument, saying which ring and vertex, for a ring of
  /// fewer than three distinct vertices, a coordinate off the ellipsoid's ranges, a vertex at a
  /// pole (a ring goes around a pole instead), or an edge between opposite longitudes (it would
  /// run through a pole).
  static Region polygon(std::string name, const Polygon& polygon);
  /// The union of the polygons' insides (GeoJSON's MultiPolygon); at least one polygon.
  /// std::invalid_argument as polygon(), naming the polygon by its index.
  static Region multiPolygon(std::string name, const std::vector<Polygon>& polygons);

  /// The name given when it was made; may be empty.
  const std::string& name() const noexcept;
  /// True for a circle, false for polygons.
  bool isCircle() const noexcept;

  /// Whether the point is inside (the boundary counts as inside for a circle; for a polygon a
  /// point exactly on an edge may fall either way).
  bool contains(GeoPoint point) const;
  /// The geodesic distance in metres from the point to the nearest point of the boundary (a
  /// circle's edge, a polygon's edges or its holes'), inside or out. Exact to well under a
  /// millimetre within a few hundred kilometres of the boundary; beyond, the distance to the
  /// nearest edge found by a few steps of Newton's method, within a fraction of a percent.
  double boundaryDistance(GeoPoint point) const;
  /// Inside or outside by more than margin metres, or within it of the boundary. A negative or
  /// NaN margin counts as 0. Cheaper than contains() and boundaryDistance() together: only the
  /// edges within reach of the margin are measured.
  Placement placement(GeoPoint point, double margin) const;

  /// Boxes that together hold every point of the region (a little larger than it where that
  /// is safe and cheaper): one or two for a circle and for each polygon, two where it crosses
  /// the antimeridian. A region around a pole spans every longitude up to the pole.
  const std::vector<Box>& boxes() const noexcept;

 private:
  struct Shape;
  explicit Region(std::shared_ptr<const Shape> shape) : shape_(std::move(shape)) {}
  std::shared_ptr<const Shape> shape_;
};

}  // namespace zelmora::regions
