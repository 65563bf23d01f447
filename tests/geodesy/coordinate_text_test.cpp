#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "zelmora/geodesy/coordinate.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PrintCase {
  double latitude, longitude, altitude;
  const char* text;
};

TEST(CoordinateText, Printed) {
  const PrintCase cases[] = {
      {51.5074, -0.1278, 0.0, "N51° 30.4440' W0° 7.6680'"},
      {51.5074, -0.1278, 35.0, "N51° 30.4440' W0° 7.6680' MSL+35.0"},
      {-33.8688, 151.2093, -12.34, "S33° 52.1280' E151° 12.5580' MSL-12.3"},
      {0.0, 0.0, 0.0, "N0° 0.0000' E0° 0.0000'"},
      {0.0, 0.0, -0.0, "N0° 0.0000' E0° 0.0000'"},
      {0.0, 0.0, 0.04, "N0° 0.0000' E0° 0.0000' MSL+0.0"},
      {0.0, 0.0, kNaN, "N0° 0.0000' E0° 0.0000' MSL+nan"},
      // Minutes that round to 60.0000 carry into the degrees.
      {12.9999999, 0.0, 0.0, "N13° 0.0000' E0° 0.0000'"},
      {-12.9999999, -179.99999999, 0.0, "S13° 0.0000' W180° 0.0000'"},
      {12.99999, 0.0, 0.0, "N12° 59.9994' E0° 0.0000'"},
      {kNaN, 0.0, 0.0, "N-2147483648° nan' E0° 0.0000'"},
  };
  for (const auto& c : cases) {
    ZMCoordinate coordinate(c.longitude, c.latitude, c.altitude, 0.0);
    EXPECT_EQ(coordinate.description(), c.text) << c.latitude << " " << c.longitude;
  }
}

// Away from the carry, the text is exactly what the C library prints for the same values.
TEST(CoordinateText, AgreesWithSnprintf) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
  char expected[128];
  for (int i = 0; i < 20000; ++i) {
    ZMCoordinate c(lon(rng), lat(rng), 0.0, 0.0);
    if (c.latitudeMinutes() > 59.9999 || c.longitudeMinutes() > 59.9999) continue;
    std::snprintf(expected, sizeof expected, "%c%.0lf° %.4lf' %c%.0lf° %.4lf'%s",
                  c.latitudeHemisphere(), c.latitudeDegrees(), c.latitudeMinutes(),
                  c.longitudeHemisphere(), c.longitudeDegrees(), c.longitudeMinutes(), "");
    ASSERT_EQ(c.description(), expected) << c.latitude() << " " << c.longitude();
  }
}

struct ParseCase {
  const char* text;
  bool valid;
  double longitude, latitude, altitude;
};

TEST(CoordinateText, Parsed) {
  const ParseCase cases[] = {
      {"E12' 30.5\" N45 15.25\" MSL100", true, 12.5083333333, 45.2541666667, 100.0},
      {"W0' 7.668\" S33 52.128\" MSL-12.5", true, -0.1278, -33.8688, -12.5},
      {"E12'30.5\"N45 15.25\"MSL100", true, 12.5083333333, 45.2541666667, 100.0},
      {"E12' 30.5\"   \t N45 15.25\"", true, 12.5083333333, 45.2541666667, 0.0},  // no altitude
      {"E12' 30.5\" N45 15.25\" MSL", true, 12.5083333333, 45.2541666667, 0.0},
      {"E12' 30.5\" N45 15.25\" MSL7 and then more", true, 12.5083333333, 45.2541666667, 7.0},
      {"E+1e1' 0x1e\" N-0 .5\" MSL1e400", true, 10.5, 0.0083333333, HUGE_VAL},
      // Not a coordinate: a position value is missing.
      {"N51° 30.4440' W0° 7.6680'", false, 0, 0, 0},  // the printed form does not read back
      {"E12' 30.5\" N45", false, 0, 0, 0},
      {"E12' 30.5\" N4515.25\"", false, 0, 0, 0},  // no gap to end the degrees
      {"E12 30.5\" N45 15.25\"", false, 0, 0, 0},
      {"E12' 30.5 N45 15.25\"", false, 0, 0, 0},
      {"E12' 30.5\" N45 15.25", false, 0, 0, 0},
      {"E+-12' 30.5\" N45 15.25\"", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"E", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ZMCoordinate::coordinateWithString(c.text);
    if (!c.valid) {
      EXPECT_EQ(parsed, nullptr);
      continue;
    }
    ASSERT_NE(parsed, nullptr);
    EXPECT_NEAR(parsed->longitude(), c.longitude, 1e-9);
    EXPECT_NEAR(parsed->latitude(), c.latitude, 1e-9);
    EXPECT_EQ(parsed->altitude(), c.altitude);
    EXPECT_EQ(parsed->precision(), 0.0);
  }
  EXPECT_EQ(ZMCoordinate::coordinateWithString(nullptr), nullptr);
  EXPECT_EQ(ZMCoordinate::coordinateWithString(std::string("E1' 0\" N2 0\"\0MSL5", 17))->altitude(),
            0.0);  // the text ends at a NUL byte
}

TEST(CoordinateText, FailedParseLeavesTheObjectAlone) {
  ZMCoordinate c(1, 2, 3, 4);
  EXPECT_FALSE(c.initWithString("garbage"));
  EXPECT_EQ(c.longitude(), 1);
  EXPECT_EQ(c.precision(), 4);
  EXPECT_TRUE(c.initWithString("W1' 30\" S2 15\""));
  EXPECT_EQ(c.longitude(), -1.5);
  EXPECT_EQ(c.latitude(), -2.25);
  EXPECT_EQ(c.precision(), 0.0);
}

}  // namespace
