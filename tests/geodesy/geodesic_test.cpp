#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "geodesy/geodesic_cases.h"
#include "zelmora/geodesy/coordinate.h"

namespace {

using namespace geodesic_cases;

ZMCoordinate at(Point p) {
  return ZMCoordinate(p.longitude, p.latitude, 0.0, 0.0);
}

TEST(Geodesic, WorkedValues) {
  for (const auto& c : kWorkedValues) {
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
  for (const auto& p : kAntipodes) {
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
  for (const auto& p : kNaNPairs) {
    SCOPED_TRACE(testing::Message() << p[0].latitude << "," << p[0].longitude << " -> "
                                    << p[1].latitude << "," << p[1].longitude);
    const ZMCoordinate a = at(p[0]), b = at(p[1]);
    EXPECT_TRUE(std::isnan(a.distanceTo(&b)));
    EXPECT_TRUE(std::isnan(a.directionTo(&b)));
  }
}

}  // namespace
