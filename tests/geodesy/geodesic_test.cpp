#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "zelmora/geodesy/coordinate.h"

namespace {

struct Point {
  double latitude, longitude;
};
constexpr Point kLondon{51.5074, -0.1278}, kParis{48.8566, 2.3522}, kNewYork{40.7128, -74.0060};

ZMCoordinate at(Point p) {
  return ZMCoordinate(p.longitude, p.latitude, 0.0, 0.0);
}

struct Pair {
  Point from, to;
  double distanceKm;  // to the precision given by `tolerance`
  double bearing;     // degrees, to two decimals
  double tolerance;
};

TEST(Geodesic, WorkedValues) {
  const Pair cases[] = {
      {kLondon, kParis, 343.92, 148.12, 0.005},
      {kParis, kLondon, 343.92, 330.02, 0.005},
      {kNewYork, kLondon, 5585.22, 51.21, 0.005},
      {kLondon, kNewYork, 5585.22, 288.33, 0.005},  // the initial course, not its mirror
      {{0, 0}, {1, 0}, 110.57, 0.0, 0.005},
      {{1, 0}, {0, 0}, 110.57, 180.0, 0.005},
      {{0, 0}, {0.000001, 0.000001}, 0.000157, 0.0, 0.0000005},  // one quantised point
      // Distances below: the exact WGS 84 geodesic, within the approximation's error.
      {{10, 0}, {10, -1}, 109.639322, 270.09, 0.002},  // due west on one parallel
      {{10, 0}, {10, 1}, 109.639322, 89.91, 0.002},
      {{10, 179}, {11, -179}, 245.287512, 62.87, 0.003},  // across the 180th meridian
      {{0, 0}, {0, 1}, 111.319491, 90.0, 0.002},          // on the equator
      {{0, 1}, {0, 0}, 111.319491, 270.0, 0.002},
      {{45, 7}, {45.00001, 7.00001}, 0.001363, 35.26, 0.000001},  // one step of a walk
      {{89, 5}, {-89, 5}, 19780.543729, 180.0, 0.05},
      {{-89, 5}, {89, 5}, 19780.543729, 0.0, 0.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.latitude << "," << c.from.longitude << " -> "
                                    << c.to.latitude << "," << c.to.longitude);
    const ZMCoordinate a = at(c.from), b = at(c.to);
    EXPECT_NEAR(a.distanceTo(&b), c.distanceKm, c.tolerance);
    EXPECT_NEAR(b.distanceTo(&a), a.distanceTo(&b), 1e-9);  // symmetric
    EXPECT_NEAR(a.directionTo(&b), c.bearing, 0.005);
  }
}

TEST(Geodesic, BearingIsAlwaysInRange) {
  const double step = 7.3;
  for (double lat1 = -89; lat1 <= 89; lat1 += step * 3)
    for (double lon1 = -180; lon1 <= 180; lon1 += step * 5)
      for (double lat2 = -89; lat2 <= 89; lat2 += step * 2)
        for (double lon2 = -180; lon2 <= 180; lon2 += step * 4) {
          const ZMCoordinate a(lon1, lat1, 0, 0), b(lon2, lat2, 0, 0);
          const double bearing = a.directionTo(&b);
          ASSERT_TRUE(bearing >= 0.0 && bearing < 360.0) << bearing;
        }
}

// The course between points a metre or so apart keeps its digits: measured against the same
// spherical course in extended precision, not against itself.
TEST(Geodesic, CourseBetweenClosePointsIsWellConditioned) {
  constexpr long double kDegToRad = 0.01745329252L;  // the library's own factor
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> lat(-80, 80), lon(-180, 180), step(-1e-5, 1e-5);
  double worst = 0;
  for (int i = 0; i < 20000; ++i) {
    const double latA = lat(rng), lonA = lon(rng);
    const double latB = latA + step(rng), lonB = lonA + step(rng);
    const ZMCoordinate a(lonA, latA, 0, 0), b(lonB, latB, 0, 0);
    const double bearing = a.directionTo(&b);
    if (bearing == 0.0 || bearing == 180.0) continue;  // the quantised rules
    const long double pA = kDegToRad * latA, pB = kDegToRad * latB;
    const long double dl = kDegToRad * (static_cast<long double>(lonB) - lonA);
    const long double y = cosl(pB) * sinl(dl);
    const long double x = cosl(pA) * sinl(pB) - sinl(pA) * cosl(pB) * cosl(dl);
    long double exact = atan2l(y, x) * 57.2957795129L;
    if (exact < 0) exact += 360;
    double difference = static_cast<double>(fabsl(exact - bearing));
    worst = std::max(worst, std::min(difference, 360.0 - difference));
  }
  // The difference of nearly equal products that the plain formula takes strays by 1e-6
  // degrees here.
  EXPECT_LT(worst, 1e-8);
}

TEST(Geodesic, QuantisedRules) {
  // Positions that quantise alike give 0.0 however far apart their exact values are.
  const ZMCoordinate a(0.0, 0.0, 0, 0), b(0.0000012, 0.0000013, 0, 0);
  EXPECT_EQ(a.directionTo(&b), 0.0);
  EXPECT_GT(a.distanceTo(&b), 0.0);
  // -1.0 quantises to -359999, so it is not on the same meridian as +1.0's 360000.
  const ZMCoordinate west(-1.0, 0.0, 0, 0), east(1.0, 0.0, 0, 0);
  EXPECT_NEAR(west.directionTo(&east), 90.0, 1e-9);
}

TEST(Geodesic, DegenerateDistances) {
  const ZMCoordinate london = at(kLondon);
  EXPECT_EQ(london.distanceTo(&london), 0.0);  // coincident: 0, not NaN
  EXPECT_EQ(london.directionTo(&london), 0.0);

  const double halfMeridian = 20003.92;
  const Point antipodes[][2] = {
      {{0, 0}, {0, 180}},          {{0, 0}, {0, -180}},
      {{90, 0}, {-90, 0}},         {{51.5074, -0.1278}, {-51.5074, 179.8722}},
      {{0.5, 0}, {-0.5, 180}},     {{0, 0}, {0.5, 179.5}},
      {{30, 10}, {-30.0001, -170}}};
  for (const auto& p : antipodes) {
    const ZMCoordinate a = at(p[0]), b = at(p[1]);
    const double d = a.distanceTo(&b);
    SCOPED_TRACE(testing::Message() << p[0].latitude << "," << p[0].longitude);
    EXPECT_TRUE(std::isfinite(d));
    EXPECT_LE(d, halfMeridian + 0.01);
    EXPECT_GT(d, 19900.0);  // the exact geodesics here all lie between 19936 and 20004 km
    const double bearing = a.directionTo(&b);
    EXPECT_TRUE(bearing >= 0.0 && bearing < 360.0);
  }
}

TEST(Geodesic, NullOtherIsTheOrigin) {
  const ZMCoordinate london = at(kLondon), origin(0, 0, 0, 0);
  EXPECT_EQ(london.distanceTo(static_cast<const ZMCoordinate*>(nullptr)),
            london.distanceTo(&origin));
  EXPECT_EQ(london.directionTo(static_cast<const ZMCoordinate*>(nullptr)),
            london.directionTo(&origin));
}

TEST(Geodesic, NaNGivesNaN) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Each NaN on its own, and NaNs that would otherwise meet the same-point rule (both points
  // NaN) or the same-meridian rule (NaN latitudes on one meridian).
  const Point cases[][2] = {
      {{nan, 0}, {1, 1}},  {{0, nan}, {1, 1}},       {{0, 0}, {nan, 1}},
      {{0, 0}, {1, nan}},  {{nan, nan}, {nan, nan}}, {{nan, 5}, {nan, 5}},
      {{nan, 5}, {10, 5}}, {{10, 5}, {nan, 5}},      {{10, nan}, {10, nan}},
  };
  for (const auto& p : cases) {
    SCOPED_TRACE(testing::Message() << p[0].latitude << "," << p[0].longitude << " -> "
                                    << p[1].latitude << "," << p[1].longitude);
    const ZMCoordinate a = at(p[0]), b = at(p[1]);
    EXPECT_TRUE(std::isnan(a.distanceTo(&b)));
    EXPECT_TRUE(std::isnan(a.directionTo(&b)));
  }
}

}  // namespace
