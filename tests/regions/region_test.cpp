/*
 * Checks region containment, boundary distance, placement with a margin and refusal of bad input,
 * mostly against answers worked out separately with GeographicLib on the WGS84 ellipsoid. Each
 * table-driven suite runs the rows of its table through a single test body, and a row's name
 * becomes the test's name. Points are written latitude first, in degrees, and distances are in
 * metres. Edges are geodesics, not lines of constant latitude, so expected values near an edge
 * come from the geodesic helpers rather than from the vertices' own latitudes.
 */
#include "zelmora/regions/region.h"

#include <gtest/gtest.h>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zelmora::regions::GeoPoint;
using zelmora::regions::Placement;
using zelmora::regions::Polygon;
using zelmora::regions::Region;
using zelmora::regions::Ring;

const GeographicLib::Geodesic& wgs84() {
  return GeographicLib::Geodesic::WGS84();
}

// Takes its ring by value, so the caller's ring keeps its order.
Ring reversed(Ring ring) {
  std::reverse(ring.begin(), ring.end());
  return ring;
}

// A ring at one latitude with a vertex every `step` degrees of longitude, eastward.
Ring parallel(double latitude, double step) {
  Ring ring;
  // Stops short of 180, since that meridian is already there as -180: a step of 30 gives 12
  // vertices, -180 to 150, and the closing edge from 150 to -180 completes the round. The step
  // must be positive or the loop never ends.
  for (double lon = -180.0; lon < 180.0; lon += step) ring.push_back({latitude, lon});
  return ring;
}

// The latitude of the geodesic from a to b halfway along it.
double midpointLatitude(GeoPoint a, GeoPoint b) {
  // Between two points on one parallel the geodesic bows towards the nearer pole, so the answer
  // lies poleward of both ends unless they are on the equator.
  const auto line = wgs84().InverseLine(a.latitude, a.longitude, b.latitude, b.longitude);
  double lat = 0.0, lon = 0.0;
  line.Position(line.Distance() / 2, lat, lon);
  return lat;
}

struct ContainsCase {
  // Becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  std::string name;
  Ring ring;
  std::vector<GeoPoint> inside;
  std::vector<GeoPoint> outside;
};

// GoogleTest prints a failing parameter through this operator; without it the struct would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const ContainsCase& c) {
  return out << c.name;
}

class Contains : public ::testing::TestWithParam<ContainsCase> {};

// Each ring is tried both ways round: the smaller side is inside whichever way it runs.
TEST_P(Contains, TheSmallerSideIsInsideEitherWayRound) {
  const ContainsCase& c = GetParam();
  for (const Ring& ring : {c.ring, reversed(c.ring)}) {
    const Region region = Region::polygon(c.name, Polygon{ring, {}});
    for (const GeoPoint p : c.inside) {
      EXPECT_TRUE(region.contains(p)) << p.latitude << ", " << p.longitude;
    }
    for (const GeoPoint p : c.outside) {
      EXPECT_FALSE(region.contains(p)) << p.latitude << ", " << p.longitude;
    }
  }
}

const double kCapEdgeTop = midpointLatitude({80.0, 0.0}, {80.0, 90.0});  // about 82.9

// Some points are chosen for the ways a test can go wrong. For the square, -48.5, -177.5 is the
// antipode of its centre. For the ring at 75 degrees south, -165 is halfway between the vertices
// -180 and -150, where the edge has bowed to about -75.49, so -75.5 is only just inside.
INSTANTIATE_TEST_SUITE_P(
    Rings, Contains,
    ::testing::Values(
        ContainsCase{"ASquare",
                     {{48.0, 2.0}, {48.0, 3.0}, {49.0, 3.0}, {49.0, 2.0}},
                     {{48.5, 2.5}, {48.01, 2.01}, {48.99, 2.99}},
                     {{47.9, 2.5}, {48.5, 3.1}, {49.1, 2.5}, {48.5, 1.9}, {-48.5, -177.5}}},
        // The meridian north of a point runs through vertices: each is counted once.
        ContainsCase{"ADiamondWithVerticesOnTheRay",
                     {{1.0, 2.0}, {0.0, 3.0}, {-1.0, 2.0}, {0.0, 1.0}},
                     {{0.0, 2.0}, {-0.5, 2.0}, {0.5, 2.0}, {0.0, 1.5}},
                     {{2.0, 2.0}, {-2.0, 2.0}, {0.0, 0.5}, {0.0, 3.5}}},
        ContainsCase{"AcrossTheAntimeridian",
                     {{-10.0, 179.0}, {-10.0, -179.0}, {10.0, -179.0}, {10.0, 179.0}},
                     {{0.0, 180.0}, {0.0, -180.0}, {0.0, 179.5}, {0.0, -179.5}, {9.9, -179.1}},
                     {{0.0, 178.5}, {0.0, -178.5}, {0.0, 0.0}, {11.0, 180.0}, {-11.0, 180.0}}},
        // Geodesic edges between vertices at 80° N bulge towards the pole: the ring is not
        // the parallel.
        ContainsCase{"AroundTheNorthPole",
                     {{80.0, 0.0}, {80.0, 90.0}, {80.0, 180.0}, {80.0, -90.0}},
                     {{90.0, 0.0},
                      {89.0, 123.0},
                      {80.5, 0.0},
                      {80.5, 180.0},
                      {kCapEdgeTop + 0.01, 45.0},
                      {kCapEdgeTop + 0.01, -135.0}},
                     {{79.5, 0.0},
                      {kCapEdgeTop - 0.01, 45.0},
                      {kCapEdgeTop - 0.01, -135.0},
                      {0.0, 0.0},
                      {-90.0, 0.0}}},
        ContainsCase{"AroundTheSouthPoleAcrossTheAntimeridian",
                     parallel(-75.0, 30.0),
                     {{-90.0, 0.0}, {-80.0, 180.0}, {-75.5, -165.0}},
                     {{-74.0, 0.0}, {0.0, 0.0}, {90.0, 0.0}}},
        // A ring just south of the equator: the smaller side is the southern cap.
        ContainsCase{"AroundAPoleTheSmallerCap",
                     parallel(-10.0, 20.0),
                     {{-30.0, 0.0}, {-90.0, 0.0}, {-10.5, 175.0}},
                     {{0.0, 0.0}, {-9.0, 90.0}, {90.0, 0.0}}}),
    [](const auto& info) { return info.param.name; });

TEST(Region, HolesAndMultiPolygons) {
  // The hole runs the same way round as the outer ring: it is a hole by its place in the polygon's
  // list, not by its direction.
  const Polygon withHole{{{0.0, 0.0}, {0.0, 10.0}, {10.0, 10.0}, {10.0, 0.0}},
                         {{{4.0, 4.0}, {4.0, 6.0}, {6.0, 6.0}, {6.0, 4.0}}}};
  const Polygon island{{{5.0, 5.5}, {5.5, 5.5}, {5.5, 5.0}, {5.0, 5.0}}, {}};
  const Region region = Region::multiPolygon("atoll", {withHole, island});
  EXPECT_TRUE(region.contains({2.0, 2.0}));
  EXPECT_FALSE(region.contains({4.5, 4.5}));   // in the hole
  EXPECT_TRUE(region.contains({5.25, 5.25}));  // on the island in the hole
  EXPECT_FALSE(region.contains({11.0, 5.0}));
  EXPECT_EQ(region.name(), "atoll");
  EXPECT_FALSE(region.isCircle());
}

TEST(Region, ACircleAcrossTheAntimeridianHasABoxOnEachSide) {
  // Half a degree of longitude on the equator is about 55.7 km, so 50 km reaches from about 179.45
  // to -179.65. The point at -179.8 is 0.3 degrees away and inside; those at -179.4 and 179.4 are
  // 0.7 and 0.5 degrees away and outside.
  const Region circle = Region::circle("date line", {0.0, 179.9}, 50000.0);
  EXPECT_TRUE(circle.isCircle());
  EXPECT_TRUE(circle.contains({0.0, -179.8}));
  EXPECT_TRUE(circle.contains({0.3, 179.9}));
  EXPECT_FALSE(circle.contains({0.0, -179.4}));
  EXPECT_FALSE(circle.contains({0.0, 179.4}));
  ASSERT_EQ(circle.boxes().size(), 2u);
  // A circle over a pole spans every longitude up to it.
  const Region cap = Region::circle("pole", {89.5, 10.0}, 100000.0);
  EXPECT_TRUE(cap.contains({89.8, -170.0}));  // 78 km away, over the pole
  // Over the pole this is 0.5 + 0.6 = 1.1 degrees of arc, about 123 km, beyond the 100 km radius.
  EXPECT_FALSE(cap.contains({89.4, -170.0}));
  ASSERT_EQ(cap.boxes().size(), 1u);
  EXPECT_EQ(cap.boxes()[0].north, 90.0);
  EXPECT_EQ(cap.boxes()[0].west, -180.0);
  EXPECT_EQ(cap.boxes()[0].east, 180.0);
}

// The distance to the nearest point of a geodesic edge found by a golden-section search
// along it: another way to the same answer.
double searchedDistance(GeoPoint a, GeoPoint b, GeoPoint p) {
  const auto line = wgs84().InverseLine(a.latitude, a.longitude, b.latitude, b.longitude);
  auto at = [&](double s) {
    double lat = 0.0, lon = 0.0, d = 0.0;
    line.Position(s, lat, lon);
    wgs84().Inverse(lat, lon, p.latitude, p.longitude, d);
    return d;
  };
  double lo = 0.0, hi = line.Distance();
  // The golden ratio's inverse, about 0.618: each pass keeps that share of the interval, so 200
  // passes narrow it down to rounding.
  const double g = (std::sqrt(5.0) - 1) / 2;
  for (int i = 0; i < 200; ++i) {
    // On an interval from 0 to 100 the probes are at about 38.2 and 61.8. If the first is nearer
    // to p, the part beyond the second is dropped, otherwise the part before the first. This
    // relies on the distance having a single minimum along the edge.
    const double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
    (at(x1) < at(x2) ? hi : lo) = (at(x1) < at(x2) ? x2 : x1);
  }
  // The ends are measured too, for points whose nearest place on the edge is a vertex.
  return std::min({at((lo + hi) / 2), at(0.0), at(line.Distance())});
}

TEST(Region, BoundaryDistanceIsTheGeodesicDistanceToTheNearestEdge) {
  const Ring ring{{48.0, 2.0}, {48.0, 3.0}, {49.0, 3.0}, {49.0, 2.0}};
  const Region square = Region::polygon("square", Polygon{ring, {}});
  for (const GeoPoint p : {GeoPoint{48.5, 2.5}, GeoPoint{48.001, 2.3}, GeoPoint{47.9, 3.2},
                           GeoPoint{48.7, 1.2}, GeoPoint{49.0001, 2.9999}}) {
    double expected = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < ring.size(); ++i) {
      // The modulo closes the ring: the last vertex, 49, 2, is paired with the first, 48, 2.
      expected = std::min(expected, searchedDistance(ring[i], ring[(i + 1) % ring.size()], p));
    }
    EXPECT_NEAR(square.boundaryDistance(p), expected, 1e-4) << p.latitude << ", " << p.longitude;
  }
  const Region circle = Region::circle("c", {48.0, 2.0}, 1000.0);
  double d = 0.0;
  wgs84().Inverse(48.0, 2.0, 48.01, 2.0, d);
  // The point is about 1112 m from the centre, so the distance to the circle is about 112 m.
  EXPECT_NEAR(circle.boundaryDistance({48.01, 2.0}), d - 1000.0, 1e-9);
}

struct PlacementCase {
  std::string name;
  // Negative values lie south of the edge, outside the square.
  double metresNorthOfEdge;  // from the square's southern edge, at its middle
  double margin;
  Placement expected;
};

std::ostream& operator<<(std::ostream& out, const PlacementCase& c) {
  return out << c.name;
}

class PlacementAtAnEdge : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementAtAnEdge, IsSureOnlyBeyondTheMargin) {
  const PlacementCase& c = GetParam();
  const Region square =
      Region::polygon("square", Polygon{{{48.0, 2.0}, {48.0, 3.0}, {49.0, 3.0}, {49.0, 2.0}}, {}});
  // The edge's own middle, then due north or south of it.
  const double edge = midpointLatitude({48.0, 2.0}, {48.0, 3.0});
  // Starting from latitude 48 itself would spoil the cases: over one degree of longitude the edge
  // bows some 120 m north of its ends, far more than the 20 m margin.
  double lat = 0.0, lon = 0.0;
  // The sign goes into the azimuth and the size into the distance: -15 becomes 15 m at azimuth
  // 180.
  wgs84().Direct(edge, 2.5, c.metresNorthOfEdge >= 0 ? 0.0 : 180.0, std::abs(c.metresNorthOfEdge),
                 lat, lon);
  EXPECT_EQ(square.placement({lat, lon}, c.margin), c.expected);
}

// With a margin of 20 m, 25 m from the edge is a definite answer and 15 m is Edge on either side.
// Without a margin, 1 cm is enough to tell the sides apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementAtAnEdge,
    ::testing::Values(PlacementCase{"InsideByMore", 25.0, 20.0, Placement::Inside},
                      PlacementCase{"InsideByLess", 15.0, 20.0, Placement::Edge},
                      PlacementCase{"OutsideByLess", -15.0, 20.0, Placement::Edge},
                      PlacementCase{"OutsideByMore", -25.0, 20.0, Placement::Outside},
                      PlacementCase{"NoMarginInside", 0.01, 0.0, Placement::Inside},
                      PlacementCase{"NoMarginOutside", -0.01, 0.0, Placement::Outside},
                      PlacementCase{"ANegativeMarginIsNone", 0.01, -5.0, Placement::Inside}),
    [](const auto& info) { return info.param.name; });

struct BadRing {
  std::string name;
  Ring ring;
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const BadRing& c) {
  return out << c.name;
}

class Refused : public ::testing::TestWithParam<BadRing> {};

TEST_P(Refused, SaysWhatIsWrong) {
  try {
    // Has to throw std::invalid_argument: returning normally reaches FAIL, and another exception
    // type escapes the handler and fails the test as well.
    Region::polygon("bad", Polygon{GetParam().ring, {}});
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// Messages are compared whole, and vertices are numbered from 0. The first ring lists three
// points, but the last repeats the first, which leaves two distinct ones.
INSTANTIATE_TEST_SUITE_P(
    Rings, Refused,
    ::testing::Values(
        BadRing{"TwoVertices",
                {{0.0, 0.0}, {1.0, 1.0}, {0.0, 0.0}},
                "outer ring: 2 distinct vertices; a ring needs at least 3"},
        BadRing{"ALatitudeOffTheEllipsoid",
                {{0.0, 0.0}, {91.0, 1.0}, {1.0, 1.0}},
                "outer ring: vertex 1: latitude 91 is outside [-90, 90]"},
        BadRing{"ALongitudeOffTheEllipsoid",
                {{0.0, 0.0}, {1.0, 1.0}, {1.0, 181.0}},
                "outer ring: vertex 2: longitude 181 is outside [-180, 180]"},
        BadRing{"AVertexAtAPole",
                {{80.0, 0.0}, {90.0, 0.0}, {80.0, 90.0}},
                "outer ring: vertex 1 is at a pole; a ring goes around a pole, not through it"},
        BadRing{"AnEdgeThroughAPole",
                {{80.0, 0.0}, {80.0, 180.0}, {70.0, 90.0}},
                "outer ring: the edge from vertex 0 joins opposite longitudes and would run "
                "through a pole; add a vertex between them"}),
    [](const auto& info) { return info.param.name; });

TEST(Region, ACircleMustHaveAPositiveRadiusUpToAHemisphere) {
  EXPECT_THROW(Region::circle("c", {0.0, 0.0}, 0.0), std::invalid_argument);
  // NaN compares false with everything, so a plain check for a radius at or below zero would let
  // it through.
  EXPECT_THROW(Region::circle("c", {0.0, 0.0}, std::nan("")), std::invalid_argument);
  // The limit is a quarter of the way round the Earth, about 10,002 km along a meridian: 20,000 km
  // is refused and the 10,000 km below is accepted.
  EXPECT_THROW(Region::circle("c", {0.0, 0.0}, 2.0e7), std::invalid_argument);
  EXPECT_THROW(Region::circle("c", {95.0, 0.0}, 10.0), std::invalid_argument);
  EXPECT_NO_THROW(Region::circle("c", {0.0, 0.0}, 1.0e7));
}

}  // namespace
