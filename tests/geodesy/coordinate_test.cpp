/*
 * Checks coordinate objects through their public interface: how the factories and initialisers
 * fill longitude, latitude, altitude and precision, which class the resulting object has, and how
 * a signed decimal angle splits into a hemisphere letter, degrees, minutes and seconds. The last
 * two tests work in opposite directions, one taking decimal degrees apart and the other building
 * them from a letter, degrees and minutes. The tests share no objects, so they can run in any
 * order.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <typeinfo>

#include <gtest/gtest.h>

#include "support/dynamic_type.h"
#include "zelmora/geodesy/coordinate.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Coordinate, ConstantsHaveTheirValues) {
  EXPECT_EQ(ZMNorth, 'N');
  EXPECT_EQ(ZMSouth, 'S');
  EXPECT_EQ(ZMEast, 'E');
  EXPECT_EQ(ZMWest, 'W');
  // 2^31 - 1 is exact in a double, so plain equality is enough.
  EXPECT_EQ(ZMDistanceMax, 2147483647.0);
  EXPECT_EQ(ZMSpeedMax, 2147483647.0);
  EXPECT_EQ(ZMDirectionMax, 2147483647.0);
}

TEST(Coordinate, FactoriesMakeNewObjectsOfTheClassTheyName) {
  auto plain = ZMCoordinate::coordinate();
  EXPECT_EQ(zelmora::test::dynamicType(plain), typeid(ZMCoordinate));
  EXPECT_EQ(plain->latitude(), 0.0);
  EXPECT_EQ(plain->precision(), 0.0);

  // The type is a reference because std::type_info cannot be copied.
  struct Special {
    std::shared_ptr<ZMCoordinate> (*make)();
    const std::type_info& type;
    const char* text;
  };
  const Special specials[] = {
      {&ZMCoordinate::nowhere, typeid(ZMCoordinateNowhere), "Nowhere"},
      {&ZMCoordinate::anywhere, typeid(ZMCoordinateAnywhere), "Anywhere"},
      {&ZMCoordinate::restricted, typeid(ZMCordinateRestricted), "Restricted"}};
  for (const auto& s : specials) {
    // Two calls, so that a factory handing out one shared instance would fail the pointer
    // comparison below.
    auto a = s.make(), b = s.make();
    EXPECT_NE(a, b) << s.text;
    EXPECT_EQ(zelmora::test::dynamicType(a), s.type);
    EXPECT_EQ(a->description(), s.text);
    EXPECT_EQ(a->latitude(), 0.0);
    EXPECT_EQ(a->latitudeHemisphere(), 'N');
    EXPECT_EQ(a->longitudeHemisphere(), 'E');
    // Setters change the fields, never the text.
    a->setLatitude(45.0);
    a->setAltitude(100.0);
    EXPECT_EQ(a->latitudeDegrees(), 45.0);
    EXPECT_EQ(a->description(), s.text);
    // A copy is always plain.
    for (auto copy : {a->copy(), ZMCoordinate::coordinateWithCoordinate(a.get())}) {
      EXPECT_EQ(zelmora::test::dynamicType(copy), typeid(ZMCoordinate));
      EXPECT_NE(copy, a);
      EXPECT_EQ(copy->latitude(), 45.0);
      // The altitude set above must reach the copy too, since an altitude of zero prints no MSL
      // part.
      EXPECT_EQ(copy->description(), "N45° 0.0000' E0° 0.0000' MSL+100.0");
    }
  }
}

TEST(Coordinate, LongitudeComesFirstInTheArguments) {
  auto c = ZMCoordinate::coordinateWithLongitude(10, 20, 30, 40);
  EXPECT_EQ(c->longitude(), 10);
  EXPECT_EQ(c->latitude(), 20);
  EXPECT_EQ(c->altitude(), 30);
  EXPECT_EQ(c->precision(), 40);
}

TEST(Coordinate, CopiesAreIndependentAndNullCopiesZeros) {
  auto c = ZMCoordinate::coordinateWithLongitude(1, 2, 3, 4);
  auto copy = c->copy();
  copy->setLatitude(9);
  EXPECT_EQ(c->latitude(), 2);
  auto zero = ZMCoordinate::coordinateWithCoordinate(static_cast<const ZMCoordinate*>(nullptr));
  EXPECT_EQ(zero->longitude(), 0.0);
  EXPECT_EQ(zero->precision(), 0.0);
  // The initialiser keeps the class of the object it initialises.
  auto nowhere = ZMCoordinate::nowhere();
  nowhere->initWithCoordinate(c.get());
  EXPECT_EQ(nowhere->latitude(), 2);
  EXPECT_EQ(nowhere->description(), "Nowhere");
}

struct AxisCase {
  double value;
  char latHemisphere, lonHemisphere;
  // Seconds are the fraction of the minutes, not an addition to them: 51.5074 gives 51 degrees,
  // 0.5074 * 60 = 30.444 minutes and 0.444 * 60 = 26.64 seconds.
  double degrees, minutes, seconds;  // NaN: expect NaN
};

TEST(Coordinate, DecompositionOfEachAxis) {
  const AxisCase cases[] = {
      {51.5074, 'N', 'E', 51.0, 30.444, 26.64}, {-12.5, 'S', 'W', 12.0, 30.0, 0.0},
      {-0.5, 'S', 'W', 0.0, 30.0, 0.0},         {12.9, 'N', 'E', 12.0, 54.0, 0.0},
      {-0.0, 'N', 'E', 0.0, 0.0, 0.0},          {kNaN, 'N', 'E', -2147483648.0, kNaN, kNaN},
      {3.0e9, 'N', 'E', -2147483648.0, -1, -1},  // -1: not checked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Longitude is the first argument, so the same value is tried once on each axis.
    ZMCoordinate lat(0.0, c.value, 0, 0), lon(c.value, 0.0, 0, 0);
    EXPECT_EQ(lat.latitudeHemisphere(), c.latHemisphere);
    EXPECT_EQ(lon.longitudeHemisphere(), c.lonHemisphere);
    // NaN and 3.0e9 have no 32-bit integer value; both are expected as -2147483648, the smallest
    // one.
    EXPECT_EQ(lat.latitudeDegrees(), c.degrees);
    EXPECT_EQ(lon.longitudeDegrees(), c.degrees);
    if (std::isnan(c.minutes)) {
      EXPECT_TRUE(std::isnan(lat.latitudeMinutes()));
      EXPECT_TRUE(std::isnan(lon.longitudeSeconds()));
    } else if (c.minutes >= 0) {
      EXPECT_NEAR(lat.latitudeMinutes(), c.minutes, 1e-9);
      EXPECT_NEAR(lon.longitudeMinutes(), c.minutes, 1e-9);
      // The tolerance is wider than for minutes because taking seconds multiplies any error by 60
      // again.
      EXPECT_NEAR(lat.latitudeSeconds(), c.seconds, 1e-7);
      EXPECT_NEAR(lon.longitudeSeconds(), c.seconds, 1e-7);
      // EXPECT_NEAR accepts -0.0 as 0.0, so the sign needs a check of its own; direction belongs
      // to the letter alone.
      EXPECT_FALSE(std::signbit(lat.latitudeMinutes()));
    }
  }
}

struct HemisphereCase {
  char lonH;
  double lonD, lonM;
  char latH;
  double latD, latM;
  double longitude, latitude;
};

TEST(Coordinate, HemisphereInitialiser) {
  const HemisphereCase cases[] = {
      {'W', 0, 7.668, 'S', 33, 52.128, -0.1278, -33.8688},
      {'E', 0, 7.668, 'N', 33, 52.128, 0.1278, 33.8688},
      {'w', 0, 7.668, 's', 33, 52.128, 0.1278, 33.8688},  // only the capital letters count
      {'E', 10, 90, 'N', -10, 30, 11.5, -9.5},            // no range checks; signs enter as given
  };
  for (const auto& c : cases) {
    // The value is degrees + minutes / 60, negated for 'W' or 'S': 7.668 / 60 = 0.1278 becomes
    // -0.1278 for 'W'. Minutes are added even to negative degrees, so -10 and 30 give -9.5, not
    // -10.5.
    auto v = ZMCoordinate::coordinateWithLongitudeHemisphere(c.lonH, c.lonD, c.lonM, c.latH, c.latD,
                                                             c.latM, 5, 10);
    EXPECT_NEAR(v->longitude(), c.longitude, 1e-12) << c.lonH;
    EXPECT_NEAR(v->latitude(), c.latitude, 1e-12) << c.latH;
    EXPECT_EQ(v->altitude(), 5);
    EXPECT_EQ(v->precision(), 10);
  }
}

}  // namespace
