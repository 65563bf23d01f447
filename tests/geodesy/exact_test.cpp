// The exact geodesy against GeographicLib's own tools: GeodSolve for the inverse and direct
// problems and the points along a geodesic, Planimeter for path lengths, areas and perimeters,
// on generated cases with the hard places in them (nearly antipodal points, the poles, the
// antimeridian, zero length, full circles), to the tools' printed precision (-p 9: nanometres,
// 1e-14 degrees, 1e-4 m²). Each test prints the largest differences it measured.
#include "zelmora/geodesy/exact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "geodesy/geographiclib_tools.h"

namespace {

using zelmora::geodesy::GeoPoint;
using zelmora::test::printedError;
using zelmora::test::runTool;
using zelmora::test::snap;
using zelmora::test::text;
using zelmora::test::words;

constexpr double kEquator = 40075016.685578488;       // 2π × 6378137 m
constexpr double kMeridian = 4 * 10001965.729312724;  // four quarter meridians

// The largest error seen, in units of the printed precision, and in the quantity's own unit.
struct Worst {
  const char* what;
  double printed = 0.0;
  double absolute = 0.0;
  void note(double value, const std::string& reference, bool angle = false) {
    printed = std::max(printed, printedError(value, reference, angle));
    double difference = value - std::strtod(reference.c_str(), nullptr);
    if (angle) difference = std::remainder(difference, 360.0);
    absolute = std::max(absolute, std::abs(difference));
  }
  ~Worst() {
    std::printf("  %-22s largest difference %.3g (%.2f of the printed precision)\n", what, absolute,
                printed);
    EXPECT_LE(printed, 1.0) << what;
  }
};

struct Pair {
  GeoPoint from;
  GeoPoint to;
};

std::vector<Pair> inverseCases() {
  std::vector<Pair> cases = {
      {{0, 0}, {0, 180}},                       // equatorial antipodes: the meridian is shortest
      {{0, 0}, {0.5, 179.7}},                   // nearly antipodal, where Vincenty fails
      {{0, 0}, {0, 179.5}},                     // on the equator, just inside the antipodal zone
      {{-41.32, 174.81}, {40.96, -5.50}},       // Wellington to Salamanca
      {{30, 0}, {-30, 180}},                    // exactly antipodal off the equator
      {{30, 0}, {-29.9, 179.8}},                // nearly so
      {{90, 0}, {-90, 0}},                      // pole to pole
      {{90, 0}, {-90, 70}},                     //   on two meridians
      {{90, 0}, {90, 120}},                     // one pole, two longitudes: zero length
      {{-90, 45}, {10, 45}},                    // from the south pole
      {{89.999999, 0}, {89.999999, 180}},       // across the pole
      {{10, 179.9}, {10, -179.9}},              // across the antimeridian
      {{-5, 180}, {5, -180}},                   // both on it, written both ways
      {{0, -180}, {0, 180}},                    // one point written two ways
      {{12.5, 45.25}, {12.5, 45.25}},           // coincident
      {{0, 0}, {0, 0}},                         //   at the origin
      {{0, 0}, {1e-12, 1e-12}},                 // nanometres apart
      {{51.5074, -0.1278}, {48.8566, 2.3522}},  // London to Paris
      {{45, 540}, {-45, -540}},                 // longitudes beyond ±180
  };
  std::mt19937_64 random(25);
  std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180),
      offset(-1e-3, 1e-3), near(-1, 1);
  for (int i = 0; i < 400; ++i) {  // anywhere to anywhere
    cases.push_back({{latitude(random), longitude(random)}, {latitude(random), longitude(random)}});
  }
  for (int i = 0; i < 300; ++i) {  // nearly antipodal, within a degree and within a millidegree
    const GeoPoint from{latitude(random), longitude(random)};
    const double d = i % 2 ? offset(random) : near(random);
    cases.push_back(
        {from, {std::clamp(-from.latitude + d, -90.0, 90.0), from.longitude + 180 - 2 * d}});
  }
  for (int i = 0; i < 100; ++i) {  // from or to a pole, and across the antimeridian
    cases.push_back(
        {{i % 2 ? 90.0 : -90.0, longitude(random)}, {latitude(random), longitude(random)}});
    cases.push_back({{latitude(random), 180 - std::abs(near(random))},
                     {latitude(random), -180 + std::abs(near(random))}});
  }
  for (auto& c : cases) {
    c.from = {snap(c.from.latitude), snap(c.from.longitude)};
    c.to = {snap(c.to.latitude), snap(c.to.longitude)};
  }
  return cases;
}

TEST(ExactGeodesy, InverseAgreesWithGeodSolve) {
  ZELMORA_REQUIRE_PROGRAM("GeodSolve");
  const auto cases = inverseCases();
  std::vector<std::string> input;
  for (const auto& c : cases) {
    input.push_back(text(c.from.latitude) + " " + text(c.from.longitude) + " " +
                    text(c.to.latitude) + " " + text(c.to.longitude));
  }
  const auto output = runTool("GeodSolve", {"-i", "-p", "9"}, input);
  ASSERT_EQ(output.size(), cases.size());
  Worst distance{"inverse distance (m)"}, initial{"initial azimuth (deg)"},
      final{"final azimuth (deg)"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(input[i] + " -> " + output[i]);
    const auto reference = words(output[i]);  // azi1 azi2 s12
    ASSERT_EQ(reference.size(), 3u);
    const auto ours = zelmora::geodesy::inverse(cases[i].from, cases[i].to);
    initial.note(ours.initialAzimuth, reference[0], true);
    final.note(ours.finalAzimuth, reference[1], true);
    distance.note(ours.distance, reference[2]);
  }
}

// Against GeodSolve -E, which solves with elliptic integrals instead of the series: an
// independent answer, so this measures the accuracy itself (GeographicLib documents 15 nm).
TEST(ExactGeodesy, InverseIsWithinNanometresOfTheEllipticSolution) {
  ZELMORA_REQUIRE_PROGRAM("GeodSolve");
  const auto cases = inverseCases();
  std::vector<std::string> input;
  for (const auto& c : cases) {
    input.push_back(text(c.from.latitude) + " " + text(c.from.longitude) + " " +
                    text(c.to.latitude) + " " + text(c.to.longitude));
  }
  const auto output = runTool("GeodSolve", {"-i", "-E", "-p", "9"}, input);
  ASSERT_EQ(output.size(), cases.size());
  double worst = 0.0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto reference = words(output[i]);
    ASSERT_EQ(reference.size(), 3u) << output[i];
    const double difference =
        std::abs(zelmora::geodesy::inverse(cases[i].from, cases[i].to).distance -
                 std::strtod(reference[2].c_str(), nullptr));
    worst = std::max(worst, difference);
    EXPECT_LT(difference, 30e-9) << input[i] << " -> " << output[i];
  }
  std::printf("  against the elliptic solution: largest distance difference %.3g m\n", worst);
}

struct Start {
  GeoPoint from;
  double azimuth;
  double distance;
};

std::vector<Start> directCases() {
  std::vector<Start> cases = {
      {{0, 10}, 90, kEquator},         // once round the equator: back to the start
      {{0, 0}, 0, kMeridian},          // once round a meridian, over both poles
      {{0, 0}, 0, kMeridian / 4},      // to the north pole
      {{0, 0}, 180, kMeridian / 2},    // through the south pole to the far side
      {{90, 30}, 180, 1000},           // from the north pole: 180 is down its meridian, 30° E
      {{-90, 0}, 45, 5e6},             // from the south pole
      {{10, 179.5}, 90, 2e5},          // east across the antimeridian
      {{10, -179.5}, -90, 2e5},        // and west
      {{40, 20}, 33, 0},               // no distance
      {{40, 20}, 33, -1e6},            // backwards
      {{-33, 151}, 75, 3 * kEquator},  // three times round, no closing
      {{0, 0}, 90, kEquator / 2},      // to the antipode along the equator
      {{60, -20}, 720 + 10, 1e5},      // an azimuth beyond 360
  };
  std::mt19937_64 random(2025);
  std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180),
      azimuth(-180, 180), distance(0, 2.1e7);
  for (int i = 0; i < 500; ++i) {
    cases.push_back({{latitude(random), longitude(random)}, azimuth(random), distance(random)});
  }
  for (auto& c : cases) {
    c = {{snap(c.from.latitude), snap(c.from.longitude)}, snap(c.azimuth), snap(c.distance)};
  }
  return cases;
}

TEST(ExactGeodesy, DirectAgreesWithGeodSolve) {
  ZELMORA_REQUIRE_PROGRAM("GeodSolve");
  const auto cases = directCases();
  std::vector<std::string> input;
  for (const auto& c : cases) {
    input.push_back(text(c.from.latitude) + " " + text(c.from.longitude) + " " + text(c.azimuth) +
                    " " + text(c.distance));
  }
  const auto output = runTool("GeodSolve", {"-p", "9"}, input);
  ASSERT_EQ(output.size(), cases.size());
  Worst latitude{"direct latitude (deg)"}, longitude{"direct longitude (deg)"},
      azimuth{"direct azimuth (deg)"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(input[i] + " -> " + output[i]);
    const auto reference = words(output[i]);  // lat2 lon2 azi2
    ASSERT_EQ(reference.size(), 3u);
    const auto ours = zelmora::geodesy::direct(cases[i].from, cases[i].azimuth, cases[i].distance);
    latitude.note(ours.point.latitude, reference[0]);
    longitude.note(ours.point.longitude, reference[1], true);
    azimuth.note(ours.finalAzimuth, reference[2], true);
    EXPECT_GE(ours.point.longitude, -180.0);
    EXPECT_LE(ours.point.longitude, 180.0);
  }
}

// pointsBetween and pointsFrom against GeodSolve's line mode (-I from two ends, -L from a start
// and an azimuth), at the distances k × spacing the points must lie at.
TEST(ExactGeodesy, PointsAlongAgreeWithGeodSolve) {
  ZELMORA_REQUIRE_PROGRAM("GeodSolve");
  struct Line {
    Pair ends;       // pointsBetween when the azimuth is NaN
    double azimuth;  // else pointsFrom(ends.from, azimuth, distance, spacing)
    double distance;
    double spacing;
    std::size_t count;  // points expected
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Line> lines = {
      {{{10, 20}, {-30, 140}}, nan, 0, 1e6, 0},           // count from the distance
      {{{0, 0}, {0.5, 179.7}}, nan, 0, 7e5, 0},           // nearly antipodal
      {{{80, 170}, {80, -170}}, nan, 0, 1e5, 0},          // over the antimeridian, near a pole
      {{{89, 0}, {89, 180}}, nan, 0, 5e4, 0},             // over the pole
      {{{0, 0}, {0, 1}}, nan, 0, 111319.49079327357, 2},  // one step exactly: the two ends
      {{{0, 0}, {0, 1}}, nan, 0, 111319.49079327357 / 2, 3},
      {{{5, 5}, {5, 5}}, nan, 0, 100, 2},      // zero length: both ends
      {{{0, 10}, {}}, 90, kEquator, 5e6, 10},  // a full circle of the equator
      {{{0, 0}, {}}, 0, kMeridian, 3e6, 15},   // a full meridian, over both poles
      {{{-90, 0}, {}}, 10, 2e7, 3e6, 8},       // from the south pole
      {{{40, 179}, {}}, 80, 5e5, 6e4, 10},     // east over the antimeridian
      {{{40, 179}, {}}, 80, 0, 10, 2},         // no distance: the start twice
  };
  Worst latitude{"points latitude (deg)"}, longitude{"points longitude (deg)"};
  for (const auto& line : lines) {
    const GeoPoint from = line.ends.from, to = line.ends.to;
    const bool between = std::isnan(line.azimuth);
    SCOPED_TRACE(testing::Message()
                 << from.latitude << "," << from.longitude << " spacing " << line.spacing);
    const auto points =
        between ? zelmora::geodesy::pointsBetween(from, to, line.spacing)
                : zelmora::geodesy::pointsFrom(from, line.azimuth, line.distance, line.spacing);
    const double length = between ? zelmora::geodesy::inverse(from, to).distance : line.distance;
    const std::size_t expected =
        line.count ? line.count : static_cast<std::size_t>(std::ceil(length / line.spacing)) + 1;
    ASSERT_EQ(points.size(), expected);
    EXPECT_EQ(points.front(), from);
    if (between) {
      EXPECT_EQ(points.back(), to);
    }
    std::vector<std::string> input;
    for (std::size_t k = 1; k < points.size(); ++k) {
      input.push_back(text(k + 1 == points.size() ? length : k * line.spacing));
    }
    const std::vector<std::string> arguments =
        between
            ? std::vector<std::string>{"-I",
                                       text(from.latitude),
                                       text(from.longitude),
                                       text(to.latitude),
                                       text(to.longitude),
                                       "-p",
                                       "9"}
            : std::vector<std::string>{
                  "-L", text(from.latitude), text(from.longitude), text(line.azimuth), "-p", "9"};
    const auto output = runTool("GeodSolve", arguments, input);
    ASSERT_EQ(output.size(), input.size());
    for (std::size_t k = 1; k < points.size(); ++k) {
      if (between && k + 1 == points.size()) break;  // the end is `to` as given
      const auto reference = words(output[k - 1]);
      ASSERT_EQ(reference.size(), 3u) << output[k - 1];
      latitude.note(points[k].latitude, reference[0]);
      longitude.note(points[k].longitude, reference[1], true);
    }
    if (line.distance == kEquator) {  // a full circle ends where it began
      EXPECT_NEAR(points.back().latitude, from.latitude, 1e-12);
      EXPECT_NEAR(points.back().longitude, from.longitude, 1e-12);
    }
  }
}

std::string vertexLines(const std::vector<GeoPoint>& points) {
  std::string lines;
  for (const auto& p : points) lines += text(p.latitude) + " " + text(p.longitude) + "\n";
  return lines;
}

std::vector<std::vector<GeoPoint>> polygonCases() {
  std::vector<std::vector<GeoPoint>> cases = {
      {{0, 0}, {0, 1}, {1, 1}, {1, 0}},                           // counter-clockwise
      {{0, 0}, {1, 0}, {1, 1}, {0, 1}},                           // the same, clockwise
      {{10, 179}, {10, -179}, {12, -179}, {12, 179}},             // across the antimeridian
      {{10, 179}, {12, 179}, {12, -179}, {10, -179}},             //   clockwise
      {{80, 0}, {80, 90}, {80, 180}, {80, -90}},                  // around the north pole
      {{80, 0}, {80, -90}, {80, 180}, {80, 90}},                  //   the other way: the rest
      {{-85, 0}, {-85, -120}, {-85, 120}},                        // around the south pole
      {{0, 0}, {0, 90}, {0, 180}, {0, -90}},                      // the equator: half the earth
      {{0, 0}, {0, -90}, {0, 180}, {0, 90}},                      //   either way
      {{-10, 0}, {-10, 120}, {-10, -120}},                        // more than half the earth
      {{0, 0}, {0, 1}, {1, 0}, {1, 1}},                           // a bow tie
      {{48.8566, 2.3522}, {48.8566, 2.3522}, {48.8566, 2.3522}},  // all one point
      {{5, 5}, {6, 6}},                                           // two points: no area
      {{5, 5}},                                                   // one point
      {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}},                   // first vertex repeated
      {{89.9, 0}, {89.9, 120}, {89.9, -120}},                     // a small cap round the pole
  };
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> latitude(-90, 90), longitude(-180, 180);
  for (int i = 0; i < 100; ++i) {
    std::vector<GeoPoint> polygon(3 + i % 6);
    for (auto& p : polygon) p = {latitude(random), longitude(random)};
    cases.push_back(polygon);
  }
  for (auto& polygon : cases)
    for (auto& p : polygon) p = {snap(p.latitude), snap(p.longitude)};
  return cases;
}

TEST(ExactGeodesy, PolygonAreaAgreesWithPlanimeter) {
  ZELMORA_REQUIRE_PROGRAM("Planimeter");
  const auto cases = polygonCases();
  std::vector<std::string> input;
  for (const auto& polygon : cases) input.push_back(vertexLines(polygon));  // blank line between
  const auto output = runTool("Planimeter", {"-p", "9"}, input);
  ASSERT_EQ(output.size(), cases.size());
  Worst perimeter{"perimeter (m)"}, area{"area (m2)"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(input[i] + " -> " + output[i]);
    const auto reference = words(output[i]);  // n perimeter area
    ASSERT_EQ(reference.size(), 3u);
    const auto ours = zelmora::geodesy::polygonArea(cases[i]);
    perimeter.note(ours.perimeter, reference[1]);
    area.note(ours.area, reference[2]);
    EXPECT_GT(ours.area, -zelmora::geodesy::kEarthArea / 2);
    EXPECT_LE(ours.area, zelmora::geodesy::kEarthArea / 2);
  }
}

TEST(ExactGeodesy, PathLengthAgreesWithPlanimeter) {
  ZELMORA_REQUIRE_PROGRAM("Planimeter");
  auto cases = polygonCases();
  cases.push_back({{0, 0}, {0, 90}, {0, 180}, {0, -90}, {0, 0}});  // the whole equator
  cases.push_back({{0, 0}, {90, 0}, {0, 180}, {-90, 0}, {0, 0}});  // a whole meridian
  std::vector<std::string> input;
  for (const auto& path : cases) input.push_back(vertexLines(path));
  const auto output = runTool("Planimeter", {"-l", "-p", "9"}, input);
  ASSERT_EQ(output.size(), cases.size());
  Worst length{"path length (m)"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(input[i] + " -> " + output[i]);
    const auto reference = words(output[i]);  // n length
    ASSERT_EQ(reference.size(), 2u);
    length.note(zelmora::geodesy::pathLength(cases[i]), reference[1]);
  }
  EXPECT_NEAR(zelmora::geodesy::pathLength(cases[cases.size() - 2]), kEquator, 1e-6);
  EXPECT_NEAR(zelmora::geodesy::pathLength(cases.back()), kMeridian, 1e-6);
}

TEST(ExactGeodesy, EdgeCasesOfTheirOwn) {
  using namespace zelmora::geodesy;
  EXPECT_EQ(pathLength(std::span<const GeoPoint>()), 0.0);
  const GeoPoint one[] = {{10, 20}};
  EXPECT_EQ(pathLength(one), 0.0);
  EXPECT_EQ(polygonArea(std::span<const GeoPoint>()).area, 0.0);
  EXPECT_EQ(polygonArea(std::span<const GeoPoint>()).perimeter, 0.0);
  // A polygon's orientation flips the sign of its area, not its size.
  const GeoPoint ccw[] = {{0, 0}, {0, 1}, {1, 1}}, cw[] = {{0, 0}, {1, 1}, {0, 1}};
  EXPECT_GT(polygonArea(ccw).area, 6e9);
  EXPECT_EQ(polygonArea(cw).area, -polygonArea(ccw).area);
  // NaN passes through, as distanceTo answers it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(inverse(nan, 0, 0, 0).distance));
  EXPECT_TRUE(std::isnan(direct(0, 0, nan, 10).point.latitude));
  // ZMCoordinate works as plain latitudes and longitudes do (its constructor is longitude first).
  const ZMCoordinate london(-0.1278, 51.5074, 0, 0), paris(2.3522, 48.8566, 0, 0);
  EXPECT_EQ(inverse(london, paris).distance, inverse(51.5074, -0.1278, 48.8566, 2.3522).distance);
  EXPECT_NEAR(inverse(london, paris).distance, 343923.12, 0.01);
  const std::vector<std::shared_ptr<ZMCoordinate>> path = {
      ZMCoordinate::coordinateWithLongitude(-0.1278, 51.5074, 0, 0),
      ZMCoordinate::coordinateWithLongitude(2.3522, 48.8566, 0, 0)};
  EXPECT_EQ(pathLength(path), inverse(london, paris).distance);
}

TEST(ExactGeodesy, RefusesWhatIsNoPosition) {
  using namespace zelmora::geodesy;
  const auto message = [](auto call) {
    try {
      call();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no std::invalid_argument");
  };
  EXPECT_NE(message([] { inverse(90.5, 0, 0, 0); }).find("90.5"), std::string::npos);
  EXPECT_NE(message([] { inverse(0, 0, -91, 0); }).find("second latitude"), std::string::npos);
  EXPECT_NE(message([] { direct(100, 0, 0, 1); }).find("100"), std::string::npos);
  for (double spacing : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), HUGE_VAL}) {
    SCOPED_TRACE(spacing);
    EXPECT_NE(message([&] {
                pointsBetween({0, 0}, {1, 1}, spacing);
              }).find("spacing"),
              std::string::npos);
    EXPECT_NE(message([&] {
                pointsFrom({0, 0}, 90, 1000, spacing);
              }).find("spacing"),
              std::string::npos);
  }
  EXPECT_NE(message([] { pointsFrom({0, 0}, 90, -1, 10); }).find("distance"), std::string::npos);
  EXPECT_NE(message([] { pointsBetween({0, 0}, {95, 1}, 10); }).find("95"), std::string::npos);
  const GeoPoint bad[] = {{0, 0}, {0, 1}, {-90.25, 1}};
  EXPECT_NE(message([&] { polygonArea(bad); }).find("point 2"), std::string::npos);
  EXPECT_NE(message([&] { pathLength(bad); }).find("point 2"), std::string::npos);
  const std::vector<std::shared_ptr<ZMCoordinate>> withNull = {ZMCoordinate::coordinate(), nullptr};
  EXPECT_NE(message([&] { pathLength(withNull); }).find("point 1 is null"), std::string::npos);
  EXPECT_THROW(pointsBetween({0, 0}, {0, 180}, 1e-3), std::length_error);
}

}  // namespace
