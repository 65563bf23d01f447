// UTM/UPS and MGRS against GeoConvert: the text printed for generated points (the zone rules,
// Norway's and Svalbard's exceptions, the band edges at 80° S and 84° N, the poles, the
// antimeridian, zone edges), positions in a forced zone, and the readers on good text and on
// text GeoConvert refuses, which must be refused here too.
#include "zelmora/geodesy/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "geodesy/geographiclib_tools.h"

namespace {

using zelmora::geodesy::GeoPoint;
using zelmora::geodesy::GridPosition;
using zelmora::test::printedError;
using zelmora::test::runTool;
using zelmora::test::snap;
using zelmora::test::text;
using zelmora::test::words;

// Hand-picked edges come first, then 400 random points. The hand-picked pairs sit on or just
// beside a boundary, so a changed comparison such as < for <= shows up here.
std::vector<GeoPoint> gridCases() {
  std::vector<GeoPoint> cases = {
      {60.5, 5.5},   {56, 3},          {63.999, 3.5},    {64, 3.5},      {55.999, 3.5},  // Norway
      {56.5, 2.999}, {72, 8.999},      {72, 9},          {78, 20.999},   {78, 21},       // Svalbard
      {80, 32.999},  {83.999, 33},     {83.999, 41.999}, {71.999, 41},   {84, 10},
      {83.9999, 10}, {-80, 10},        {-80.0001, 10},  // UPS edges
      {90, 0},       {-90, 0},         {89.5, -120},     {-85, 170},     {0, 0},
      {-0.0, 10},    {-1e-9, 10},      {0, 180},         {0, -180},                   // equator
      {10, 179.999}, {10, -179.999},   {45, 6},          {45, 5.999999}, {45, -174},  // zone edges
      {40.6, -73.8}, {-33.86, 151.21}, {45, 540},  // any longitude
  };
  // The fixed seed repeats the same points on each run, so a failure can be reproduced. Braces
  // evaluate left to right, so each latitude is drawn before its longitude.
  std::mt19937_64 random(33);
  std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180);
  for (int i = 0; i < 400; ++i) cases.push_back({latitude(random), longitude(random)});
  // Random doubles can carry more digits than text() prints. Rounding them through snap() gives
  // the library the very double that the tool reads. The sign of -0.0 survives this, which the
  // hemisphere rule depends on.
  for (auto& p : cases) p = {snap(p.latitude), snap(p.longitude)};
  return cases;
}

// Writes one line per point, latitude first and in the same order, so that output[i] of a tool run
// belongs to points[i].
std::vector<std::string> pointLines(const std::vector<GeoPoint>& points) {
  std::vector<std::string> lines;
  for (const auto& p : points) lines.push_back(text(p.latitude) + " " + text(p.longitude));
  return lines;
}

TEST(Grid, UtmUpsTextIsGeoConvertsText) {
  ZELMORA_REQUIRE_PROGRAM("GeoConvert");
  const auto cases = gridCases();
  const auto input = pointLines(cases);
  // The precision is an option of a whole tool run, so each value needs its own run. Nine decimals
  // is the most that utmUpsText takes; ClearErrors checks that ten are refused.
  for (int decimals : {0, 3, 9}) {
    const auto output = runTool("GeoConvert", {"-u", "-p", std::to_string(decimals)}, input);
    // An ASSERT, because a failed run may give fewer lines and the loop below indexes output by
    // case.
    ASSERT_EQ(output.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // The strings are compared whole, without a tolerance: zone, hemisphere letter, spacing and
      // rounding must all match.
      EXPECT_EQ(zelmora::geodesy::utmUpsText(cases[i].latitude, cases[i].longitude, decimals),
                output[i])
          << input[i];
    }
  }
}

TEST(Grid, MgrsTextIsGeoConvertsText) {
  ZELMORA_REQUIRE_PROGRAM("GeoConvert");
  const auto cases = gridCases();
  const auto input = pointLines(cases);
  // Digits count per coordinate, so 0 maps to precision -5 (the bare 100 km square), 5 to 0 (one
  // metre) and 11 to 6 (a micrometre). ClearErrors checks that 12 is refused.
  for (int digits : {0, 1, 5, 11}) {
    // GeoConvert's precision is relative to 1 m, five digits.
    const auto output = runTool("GeoConvert", {"-m", "-p", std::to_string(digits - 5)}, input);
    ASSERT_EQ(output.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(zelmora::geodesy::mgrsText(cases[i], digits), output[i]) << input[i];
    }
  }
}

// A zone of one's choosing, GeoConvert -z: neighbours work, a zone too far away is refused by
// both, and UPS only near its pole.
TEST(Grid, ForcedZoneAgreesWithGeoConvert) {
  ZELMORA_REQUIRE_PROGRAM("GeoConvert");
  const std::vector<GeoPoint> points = {{10, 20}, {60.5, 5.5}, {-45, -179.5}, {85, 0}, {-82, 90}};
  const auto input = pointLines(points);
  // Zone 0 stands for UPS. The point at longitude 20 belongs to zone 34, so 33 and 35 are its
  // neighbours; the one at -179.5 belongs to zone 1, whose neighbour across the antimeridian is
  // 60.
  for (int zone : {0, 1, 31, 32, 33, 34, 35, 60}) {
    SCOPED_TRACE(zone);
    const auto output = runTool("GeoConvert", {"-u", "-z", std::to_string(zone), "-p", "3"}, input);
    ASSERT_EQ(output.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(input[i] + " -> " + output[i]);
      // With a start position of 0, rfind can match only at the beginning, so this is a prefix
      // test. The tool's answer, not a list kept here, decides which combinations must throw.
      if (output[i].rfind("ERROR", 0) == 0) {
        EXPECT_THROW(zelmora::geodesy::gridPosition(points[i].latitude, points[i].longitude, zone),
                     std::invalid_argument);
      } else {
        const GridPosition position =
            zelmora::geodesy::gridPosition(points[i].latitude, points[i].longitude, zone);
        EXPECT_EQ(position.zone, zone);
        // Printing from the position keeps the forced zone; printing from latitude and longitude
        // would choose the zone anew.
        EXPECT_EQ(zelmora::geodesy::utmUpsText(position, 3), output[i]);
      }
    }
  }
}

// Text to read: good references made from the generated points, hand-written variants, and
// text that GeoConvert refuses. Three tokens are UTM/UPS, one is MGRS.
std::vector<std::string> readerCases() {
  // The entries cover zone first or last, either letter case, commas, extra blanks and exponents.
  // The "refused" label below only guides the reader: the test takes the verdict from GeoConvert's
  // output.
  std::vector<std::string> cases = {
      "33n 500000 4500000",
      "500000 4500000 33n",
      "33N 500000 4500000",
      "33north 500000 4500000",
      "09s 500000 4500000",
      "n 2000000 2000000",
      "s 2000000 2000000",
      "33n 5e5 4.5e6",
      "33n, 500000, 4500000",
      "  33n   500000 4500000  ",
      "33n 500000 9500000",
      "32VLN077930122090",
      "32vln077930122090",
      "33UXP04",
      "33UXP",
      "33UXP0499",
      "BAT000000554573",
      "ZAH",
      "4QFJ12345678",
      "38SMB4484",
      // refused
      "32v 500000 6700000",
      "33X 500000 8600000",
      "31z 1 2",
      "33 500000 4500000",
      "61n 500000 4500000",
      "0n 500000 4500000",
      "33n abc 4500000",
      "33n 500000 99999999",
      "33n 500000 -1",
      "n 2000000 20000000",
      "n 1 2 3 4",
      "foo",
      "XXX",
      "zz",
      "4QFJ1234567",
      "33UXP0",
      "33UIP04",
      "33UXO04",
      "33ZXP04",
      "61UXP04",
      "33CXP04",
      "BAT0000005545731",
      "32VLN0779301220901234567",
  };
  std::mt19937_64 random(84);
  std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180);
  for (int i = 0; i < 200; ++i) {
    const double lat = snap(latitude(random)), lon = snap(longitude(random));
    // The remainders run through the accepted precisions, 0 to 9 decimals and 0 to 11 digits; i =
    // 11, for example, gives 1 decimal and 11 digits. As the library prints these lines,
    // GeoConvert also has to read the library's own text.
    cases.push_back(zelmora::geodesy::utmUpsText(lat, lon, i % 10));
    cases.push_back(zelmora::geodesy::mgrsText(lat, lon, i % 12));
  }
  return cases;
}

TEST(Grid, ReadersAgreeWithGeoConvertAndRefuseWhatItRefuses) {
  ZELMORA_REQUIRE_PROGRAM("GeoConvert");
  const auto cases = readerCases();
  // The precision is relative to one metre, which is five decimals of a degree, so 9 prints 14
  // decimals.
  const auto output = runTool("GeoConvert", {"-g", "-p", "9"}, cases);
  ASSERT_EQ(output.size(), cases.size());
  double worstLatitude = 0.0, worstLongitude = 0.0;
  int refused = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("\"" + cases[i] + "\" -> " + output[i]);
    // Blanks at the ends do not count as words. A lone word such as "foo" goes to the MGRS reader,
    // and "n 1 2 3 4" with its five words to the UTM/UPS reader.
    const bool mgrs = words(cases[i]).size() == 1;
    // Both readers end in a GeoPoint, so one lambda serves the refusal and the comparison. For
    // UTM/UPS an exception may come from reading or from the conversion.
    const auto read = [&] {
      return mgrs ? zelmora::geodesy::readMgrs(cases[i])
                  : zelmora::geodesy::geoPoint(zelmora::geodesy::readUtmUps(cases[i]));
    };
    if (output[i].rfind("ERROR", 0) == 0) {
      ++refused;
      // Only std::invalid_argument counts as a refusal; another exception type leaves the loop and
      // fails the test.
      try {
        read();
        ADD_FAILURE() << "read, where GeoConvert refuses";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + cases[i] + "\""), std::string::npos)
            << e.what();  // the message quotes the text
      }
      continue;
    }
    const auto reference = words(output[i]);  // lat lon
    ASSERT_EQ(reference.size(), 2u);
    const GeoPoint point = read();
    // The error is a fraction of what is allowed. At latitude 45 with 14 decimals that is 0.5e-14
    // plus two steps of 7.1e-15, about 1.9e-14 degrees. Longitude is compared as an angle, so -180
    // matches 180.
    worstLatitude = std::max(worstLatitude, printedError(point.latitude, reference[0]));
    worstLongitude = std::max(worstLongitude, printedError(point.longitude, reference[1], true));
  }
  std::printf(
      "  %d refusals shared; largest differences %.2f (latitude) and %.2f (longitude) "
      "of the printed precision, 1e-14 degrees\n",
      refused, worstLatitude, worstLongitude);
  EXPECT_LE(worstLatitude, 1.0);
  EXPECT_LE(worstLongitude, 1.0);
  // Keeps the refusal branch from going untested if the case list shrinks or the tool starts to
  // accept more.
  EXPECT_GE(refused, 20);
}

// Expected zones are written out here, so these rules are checked even where GeoConvert is not
// installed.
TEST(Grid, ZoneAndHemisphereRules) {
  struct Case {
    GeoPoint point;
    int zone;
    bool northern;
  };
  // Plain six-degree zones would put longitude 5.5 in zone 31 and 8.9 in zone 32; the exceptions
  // make them 32 and 31. Zone 0 means UPS.
  const Case cases[] = {
      {{60.5, 5.5}, 32, true},  // Norway: zone 32 reaches west to 3° E
      {{60.5, 2.5}, 31, true},  //   but not beyond
      {{78, 8.9}, 31, true},    // Svalbard: 31 up to 9° E
      {{78, 9}, 33, true},      //   then 33 (no 32), 35 from 21° E, 37 from 33° E
      {{78, 21}, 35, true},       {{78, 33}, 37, true},
      {{0.0, 10}, 32, true},                               // the equator is north as +0,
      {{-0.0, 10}, 32, false},                             //   south as −0, as GeoConvert has it
      {{-1e-9, 10}, 32, false},   {{84, 10}, 0, true},     // UPS from 84° N
      {{-80.0001, 10}, 0, false}, {{-80, 10}, 32, false},  // and beyond 80° S
      {{0, 180}, 1, true},        {{0, -180}, 1, true},    // the antimeridian is zone 1's edge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.latitude << "," << c.point.longitude);
    const GridPosition position = zelmora::geodesy::gridPosition(c.point);
    EXPECT_EQ(position.zone, c.zone);
    EXPECT_EQ(position.northern, c.northern);
  }
  // The coordinate takes longitude first, gridPosition latitude first. An overload that mixed them
  // up would land in zone 39 instead of 30.
  const ZMCoordinate london(-0.1278, 51.5074, 0, 0);  // longitude first
  EXPECT_EQ(zelmora::geodesy::gridPosition(london),
            zelmora::geodesy::gridPosition(51.5074, -0.1278));
}

TEST(Grid, ClearErrors) {
  using namespace zelmora::geodesy;
  const auto message = [](auto call) {
    try {
      call();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    // This fallback contains none of the fragments looked for below, so a call that does not throw
    // fails its check.
    return std::string("no std::invalid_argument");
  };
  const auto has = [](const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  };
  EXPECT_TRUE(has(message([] { readUtmUps("33n 500000"); }), "2 tokens"));
  EXPECT_TRUE(has(message([] { readUtmUps(""); }), "0 tokens"));
  EXPECT_TRUE(has(message([] { readMgrs("33U XP 04"); }), "3 tokens"));
  EXPECT_TRUE(has(message([] { readUtmUps("32v 500000 6700000"); }), "hemisphere"));
  EXPECT_TRUE(has(message([] { gridPosition(10, 20, 61); }), "zone 61"));
  // Zone 45 exists, unlike 61, but lies too far from longitude 20.
  EXPECT_TRUE(has(message([] { gridPosition(10, 20, 45); }), "zone 45"));
  EXPECT_TRUE(has(message([] { gridPosition(91, 0); }), "91"));
  // Building the position directly bypasses the text reader, so geoPoint's own range check is what
  // answers.
  EXPECT_TRUE(has(message([] { geoPoint(GridPosition{33, true, 500000, 99999999}); }), "Northing"));
  EXPECT_TRUE(has(message([] { utmUpsText(10, 20, 10); }), "10 decimals"));
  EXPECT_TRUE(has(message([] { utmUpsText(10, 20, -1); }), "-1 decimals"));
  EXPECT_TRUE(has(message([] { mgrsText(10, 20, 12); }), "12 digits"));
  EXPECT_TRUE(has(message([] { mgrsText(10, HUGE_VAL, 5); }), "finite"));
  // What is printed reads back to the same position, to the printed precision.
  const GridPosition position = gridPosition(-33.86, 151.21);
  // Nine decimals round by at most 5e-10. Doubles near this northing of some 6.25 million are
  // 9.3e-10 apart, so the tolerance leaves room for one such step.
  const GridPosition read = readUtmUps(utmUpsText(position, 9));
  EXPECT_EQ(read.zone, position.zone);
  EXPECT_EQ(read.northern, position.northern);
  EXPECT_NEAR(read.easting, position.easting, 1e-9);
  EXPECT_NEAR(read.northing, position.northing, 1e-9);
}

// The README's example of exact geodesy and grids, line for line, with the values it states.
TEST(Grid, TheReadmesExample) {
  namespace geo = zelmora::geodesy;
  geo::InverseSolution g = geo::inverse(-41.32, 174.81, 40.96, -5.50);
  // Feeds the inverse solution's azimuth and distance back in, so the direct solution must arrive
  // at the second point.
  geo::DirectSolution d = geo::direct(-41.32, 174.81, g.initialAzimuth, g.distance);
  // 343923 m in steps of at most 50000 m needs seven steps, hence eight points with both ends
  // included. Their summed length must equal the whole distance.
  auto track = geo::pointsBetween({51.5074, -0.1278}, {48.8566, 2.3522}, 50'000);
  double metres = geo::pathLength(track);
  // The ring is left open: the first corner is not repeated, yet the expected perimeter includes
  // the closing side.
  const geo::GeoPoint field[] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  geo::PolygonMeasure m = geo::polygonArea(field);
  // The tolerances here are mostly half a unit in the last digit that the README states.
  EXPECT_NEAR(g.distance, 19959679.267, 5e-4);
  EXPECT_NEAR(g.initialAzimuth, 161.07, 5e-3);
  EXPECT_NEAR(g.finalAzimuth, 18.83, 5e-3);
  EXPECT_NEAR(d.point.latitude, 40.96, 1e-12);
  EXPECT_NEAR(d.point.longitude, -5.5, 1e-12);
  EXPECT_EQ(track.size(), 8u);
  EXPECT_NEAR(metres, 343923.12, 5e-3);
  EXPECT_NEAR(m.area, 12308778361.5, 0.05);
  EXPECT_NEAR(m.perimeter, 443770.9, 0.05);
  EXPECT_EQ(geo::utmUpsText(60.5, 5.5), "32n 307793 6712209");
  // The same point as above: the last five digits of 307793 and 6712209 are the 07793 and 12209 of
  // the MGRS text.
  EXPECT_EQ(geo::mgrsText(60.5, 5.5), "32VLN0779312209");
  // One digit per coordinate names a 10 km square, and the reader answers its middle, not its
  // corner.
  geo::GeoPoint centre = geo::readMgrs("33UXP04");
  EXPECT_NEAR(centre.latitude, 48.2495, 5e-5);
  EXPECT_NEAR(centre.longitude, 16.4144, 5e-5);
  geo::GridPosition u = geo::readUtmUps("33n 500000 4500000");
  // The inner parentheses stop the macro from splitting the braces at their commas.
  EXPECT_EQ(u, (GridPosition{33, true, 500000, 4500000}));
  EXPECT_THROW(geo::readUtmUps("32v 500000 6700000"), std::invalid_argument);
}

}  // namespace
