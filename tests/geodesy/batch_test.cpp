// The batch functions on every code path this processor runs, on the scalar functions' tables
// and on sweeps that reach their edges.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geodesy/batch_paths.h"
#include "geodesy/geodesic_cases.h"
#include "zelmora/geodesy/batch.h"
#include "zelmora/geodesy/coordinate.h"

namespace zelmora::geodesy::detail {
// Table rows print by name.
void PrintTo(BatchPath path, std::ostream* out) {
  *out << (path == BatchPath::Baseline ? "the baseline path" : "the AVX2 path");
}
}  // namespace zelmora::geodesy::detail

namespace {

using namespace geodesic_cases;
namespace geodesy = zelmora::geodesy;
using geodesy::detail::BatchPath;

// Positions as the batch functions take them, with the scalar answers for each pair.
struct Track {
  std::vector<double> latA, lonA, latB, lonB;

  void add(Point a, Point b) {
    latA.push_back(a.latitude);
    lonA.push_back(a.longitude);
    latB.push_back(b.latitude);
    lonB.push_back(b.longitude);
  }
  std::size_t size() const { return latA.size(); }
  double scalarDistance(std::size_t i) const {
    const ZMCoordinate a(lonA[i], latA[i], 0, 0), b(lonB[i], latB[i], 0, 0);
    return a.distanceTo(&b);
  }
  double scalarDirection(std::size_t i) const {
    const ZMCoordinate a(lonA[i], latA[i], 0, 0), b(lonB[i], latB[i], 0, 0);
    return a.directionTo(&b);
  }
};

// The header's bound: 1e-12 relative; a direction measured around the circle, and for courses
// within a degree of north, 1e-12 degrees.
constexpr double kBound = 1e-12;

bool inRange(double latitude) {
  return std::fabs(latitude) <= 90.0;
}

testing::AssertionResult closeDistance(double batch, double scalar) {
  if (std::isnan(scalar) ? std::isnan(batch) : std::fabs(batch - scalar) <= kBound * scalar) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "batch " << batch << " against scalar " << scalar << " ("
                                     << (batch - scalar) / scalar << " relative)";
}

// The bound on directions holds for latitudes within ±90 degrees. Beyond them (where the
// course depends on the last bits of the sine of a latitude 1e16 times the other) only the
// rules and the range are certain.
testing::AssertionResult closeDirection(double batch, double scalar, bool latitudesInRange) {
  if (std::isnan(scalar) || std::isnan(batch)) {
    if (std::isnan(scalar) && std::isnan(batch)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "batch " << batch << " against scalar " << scalar;
  }
  if (!(batch >= 0.0 && batch < 360.0)) {
    return testing::AssertionFailure() << "batch " << batch << " is outside [0, 360)";
  }
  if (scalar == 0.0 || scalar == 180.0) {
    if (batch == scalar) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "batch " << batch << " against the rule's " << scalar;
  }
  if (!latitudesInRange) return testing::AssertionSuccess();
  double d = std::fabs(batch - scalar);
  d = std::min(d, 360.0 - d);
  const double north = std::min(scalar, 360.0 - scalar);  // degrees from north
  if (d <= (north < 1.0 ? kBound : kBound * scalar)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "batch " << batch << " against scalar " << scalar << " (" << d << " degrees apart)";
}

// Runs the batch functions on one path and restores the path the library chose.
class BatchPathTest : public testing::TestWithParam<BatchPath> {
 protected:
  void SetUp() override {
    if (!geodesy::detail::batchPathRuns(GetParam())) {
      GTEST_SKIP() << "needs a processor with AVX2 and FMA";
    }
    geodesy::detail::setBatchPath(GetParam());
  }
  void TearDown() override { geodesy::detail::setBatchPath(chosen_); }

  // Checks both forms of both functions against the scalar ones, pair by pair; the one-point
  // form from seven of the track's first points to all of its second points.
  void expectScalarAnswers(const Track& t) {
    const std::size_t n = t.size();
    std::vector<double> distance(n), direction(n);
    geodesy::distancesPairwise(t.latA, t.lonA, t.latB, t.lonB, distance);
    geodesy::directionsPairwise(t.latA, t.lonA, t.latB, t.lonB, direction);
    const auto pair = [&](std::size_t i, std::size_t j) {
      return testing::Message() << "from " << t.latA[i] << "," << t.lonA[i] << " to " << t.latB[j]
                                << "," << t.lonB[j];
    };
    for (std::size_t i = 0; i < n; ++i) {
      const double sd = t.scalarDistance(i), sr = t.scalarDirection(i);
      ASSERT_TRUE(closeDistance(distance[i], sd)) << pair(i, i);
      ASSERT_TRUE(closeDirection(direction[i], sr, inRange(t.latA[i]) && inRange(t.latB[i])))
          << pair(i, i);
      if (GetParam() == BatchPath::Baseline) {  // the scalar code itself, bit for bit
        ASSERT_TRUE((std::isnan(sd) && std::isnan(distance[i])) || sd == distance[i]) << pair(i, i);
        ASSERT_TRUE((std::isnan(sr) && std::isnan(direction[i])) || sr == direction[i])
            << pair(i, i);
      }
    }
    // From one point: the same answers as the pairs that start there.
    std::vector<double> one(n), oneDirection(n);
    for (std::size_t i = 0; i < n; i += std::max<std::size_t>(1, n / 7)) {
      geodesy::distancesFrom(t.latA[i], t.lonA[i], t.latB, t.lonB, one);
      geodesy::directionsFrom(t.latA[i], t.lonA[i], t.latB, t.lonB, oneDirection);
      for (std::size_t j = 0; j < n; ++j) {
        const ZMCoordinate a(t.lonA[i], t.latA[i], 0, 0), b(t.lonB[j], t.latB[j], 0, 0);
        ASSERT_TRUE(closeDistance(one[j], a.distanceTo(&b))) << pair(i, j);
        ASSERT_TRUE(closeDirection(oneDirection[j], a.directionTo(&b),
                                   inRange(t.latA[i]) && inRange(t.latB[j])))
            << pair(i, j);
      }
    }
  }

 private:
  BatchPath chosen_ = geodesy::detail::batchPath();
};

std::string pathName(const testing::TestParamInfo<BatchPath>& info) {
  return info.param == BatchPath::Baseline ? "Baseline" : "Avx2";
}

INSTANTIATE_TEST_SUITE_P(Paths, BatchPathTest,
                         testing::Values(BatchPath::Baseline, BatchPath::Avx2), pathName);

TEST_P(BatchPathTest, WorkedValues) {
  Track t;
  for (const auto& c : kWorkedValues) t.add(c.from, c.to);
  expectScalarAnswers(t);
  std::vector<double> distance(t.size()), direction(t.size());
  geodesy::distancesPairwise(t.latA, t.lonA, t.latB, t.lonB, distance);
  geodesy::directionsPairwise(t.latA, t.lonA, t.latB, t.lonB, direction);
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_NEAR(distance[i], kWorkedValues[i].distanceKm, kWorkedValues[i].tolerance);
    EXPECT_NEAR(direction[i], kWorkedValues[i].bearing, 0.005);
  }
}

TEST_P(BatchPathTest, RulesGiveExactlyTheScalarValues) {
  Track t;
  for (const auto& p : kAntipodes) t.add(p[0], p[1]);
  for (const auto& p : kNaNPairs) t.add(p[0], p[1]);
  t.add(kLondon, kLondon);                // coincident: 0 km, direction 0
  t.add({0, 0}, {0.0000013, 0.0000012});  // one quantised point
  t.add({10, 5}, {-20, 5.000001});        // one quantised meridian, southwards
  t.add({-20, 5.000001}, {10, 5});        // and northwards
  t.add({0, -1.0}, {0, 1.0});             // -1 quantises to -359999: not one meridian
  const ZMCoordinate origin(0, 0, 0, 0), antipode(180, 0, 0, 0);
  const double halfMeridian = origin.distanceTo(&antipode);
  std::vector<double> distance(t.size()), direction(t.size());
  geodesy::distancesPairwise(t.latA, t.lonA, t.latB, t.lonB, distance);
  geodesy::directionsPairwise(t.latA, t.lonA, t.latB, t.lonB, direction);
  for (std::size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "pair " << i);
    const double d = t.scalarDistance(i), r = t.scalarDirection(i);
    if (std::isnan(d) || d == 0.0 || d == halfMeridian) {
      EXPECT_TRUE(std::isnan(d) ? std::isnan(distance[i]) : distance[i] == d) << distance[i];
    }
    if (std::isnan(r) || r == 0.0 || r == 180.0) {
      EXPECT_TRUE(std::isnan(r) ? std::isnan(direction[i]) : direction[i] == r) << direction[i];
    }
    EXPECT_FALSE(distance[i] > 20003.94);  // never beyond the half-meridian
  }
  expectScalarAnswers(t);
}

// Every pair of a set of awkward values: poles, the 180th meridian, signed zeros, values far
// outside the usual ranges (where the sines need full argument reduction), infinities.
TEST_P(BatchPathTest, EveryPairOfAwkwardValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0,   -0.0,   1e-310,  -1e-310, 1e-9,    90.0, -90.0, 89.99999999971,
                           180.0, -180.0, 179.999, 360.0,   1e6,     -3e9, 1e300, inf,
                           -inf,  kNaN,   51.5074, -0.1278, 45.00001};
  Track t;
  for (double latA : values) {
    for (double lonA : {0.0, 180.0, -1e6, 7.0}) {
      for (double latB : values) {
        for (double lonB : values) t.add({latA, lonA}, {latB, lonB});
      }
    }
  }
  expectScalarAnswers(t);
}

// Random pairs over the globe, close together, nearly antipodal, near the poles and around
// the 180th meridian; and, apart from them, pairs with longitudes far from the usual range. Kept
// apart because a vector path may take another way for a block with such a pair in it.
TEST_P(BatchPathTest, SweepsAgreeWithTheScalarFunctions) {
  std::mt19937_64 rng(20261223);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const auto latitude = [&] { return std::asin(unit(rng)) * 57.29577951308232; };
  Track t, far;
  for (int i = 0; i < 20000; ++i) {
    const Point a{latitude(), 180.0 * unit(rng)};
    const double s = std::pow(10.0, -8.0 * std::fabs(unit(rng)));  // 1e-8 to 1 degree
    switch (i % 6) {
      case 0:  // anywhere to anywhere
        t.add(a, {latitude(), 180.0 * unit(rng)});
        break;
      case 1:  // close together
        t.add(a, {a.latitude + s * unit(rng), a.longitude + s * unit(rng)});
        break;
      case 2:  // near the antipode
        t.add(a, {-a.latitude + s * unit(rng), a.longitude + 180.0 + s * unit(rng)});
        break;
      case 3:  // near a pole
        t.add({90.0 - s * std::fabs(unit(rng)), a.longitude},
              {unit(rng) > 0 ? 90.0 - s : -90.0 + s, 180.0 * unit(rng)});
        break;
      case 4:  // across the 180th meridian
        t.add({a.latitude, 179.9 + 0.1 * unit(rng)}, {latitude(), -179.9 + 0.1 * unit(rng)});
        break;
      default:  // longitudes far from the usual range
        far.add({a.latitude, a.longitude * 1e4}, {latitude(), 1e5 * unit(rng)});
        break;
    }
  }
  expectScalarAnswers(t);
  expectScalarAnswers(far);
}

// Any length and any start: every element is what the whole array gives for it, and the
// elements around the span are left alone. The lengths pass the longest run that a path
// measures in one go (64 pairs) twice over.
TEST_P(BatchPathTest, AnyLengthAndOffset) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
  constexpr std::size_t kMax = 140;
  std::vector<double> latA(kMax + 4), lonA(kMax + 4), latB(kMax + 4), lonB(kMax + 4);
  for (std::size_t i = 0; i < latA.size(); ++i) {
    latA[i] = lat(rng), lonA[i] = lon(rng), latB[i] = lat(rng), lonB[i] = lon(rng);
  }
  std::vector<double> all(latA.size()), allDirections(latA.size());
  geodesy::distancesPairwise(latA, lonA, latB, lonB, all);
  geodesy::directionsPairwise(latA, lonA, latB, lonB, allDirections);
  for (std::size_t offset = 0; offset < 4; ++offset) {
    for (std::size_t n = 0; n <= kMax; ++n) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", length " << n);
      const auto part = [&](std::vector<double>& v) {
        return std::span<const double>(v).subspan(offset, n);
      };
      std::vector<double> out(n + 2, -1.0);
      geodesy::distancesPairwise(part(latA), part(lonA), part(latB), part(lonB),
                                 std::span<double>(out).subspan(1, n));
      EXPECT_EQ(out.front(), -1.0);
      EXPECT_EQ(out.back(), -1.0);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[1 + i], all[offset + i]);
      geodesy::directionsPairwise(part(latA), part(lonA), part(latB), part(lonB),
                                  std::span<double>(out).subspan(1, n));
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[1 + i], allDirections[offset + i]);
      EXPECT_EQ(out.back(), -1.0);
    }
  }
}

// The results may replace one of the inputs, also over more pairs than a path measures in one
// go.
TEST_P(BatchPathTest, InPlace) {
  std::vector<double> lat, lon;
  for (int k = 0; k < 20; ++k) {
    lat.insert(lat.end(), {51.5074, 48.8566, 40.7128, 0, 1, -33.8688, 10.0 + k});
    lon.insert(lon.end(), {-0.1278, 2.3522, -74.0060, 0, 0, 151.2093, 179.0 - k});
  }
  std::vector<double> expected(lat.size()), latitudes = lat, longitudes = lon;
  geodesy::distancesFrom(kLondon.latitude, kLondon.longitude, lat, lon, expected);
  geodesy::distancesFrom(kLondon.latitude, kLondon.longitude, latitudes, longitudes, latitudes);
  EXPECT_EQ(latitudes, expected);
  geodesy::directionsPairwise(lat, lon, lon, lat, expected);
  longitudes = lon;
  geodesy::directionsPairwise(lat, lon, longitudes, lat, longitudes);
  EXPECT_EQ(longitudes, expected);
}

TEST(Batch, MismatchedLengthsAreRefusedBeforeAnythingIsWritten) {
  const std::vector<double> three = {1, 2, 3}, two = {1, 2};
  std::vector<double> out(3, -1.0), outTwo(2, -1.0);
  const auto refused = [&](auto call, const char* name) {
    try {
      call();
      ADD_FAILURE() << name << " accepted spans of different lengths";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    EXPECT_EQ(out, std::vector<double>(3, -1.0));
  };
  refused([&] { geodesy::distancesFrom(0, 0, three, two, out); }, "distancesFrom");
  refused([&] { geodesy::directionsFrom(0, 0, three, three, outTwo); }, "directionsFrom");
  refused([&] { geodesy::distancesPairwise(three, three, three, two, out); }, "distancesPairwise");
  refused([&] { geodesy::directionsPairwise(two, three, three, three, out); },
          "directionsPairwise");
  EXPECT_EQ(outTwo, std::vector<double>(2, -1.0));
  // Empty spans are a batch of none.
  geodesy::distancesPairwise({}, {}, {}, {}, {});
  geodesy::directionsFrom(0, 0, {}, {}, {});
}

TEST(Batch, TheWidestPathIsChosen) {
  if (geodesy::detail::batchPathRuns(BatchPath::Avx2)) {
    EXPECT_EQ(geodesy::detail::batchPath(), BatchPath::Avx2);
  } else {
    EXPECT_EQ(geodesy::detail::batchPath(), BatchPath::Baseline);
  }
  EXPECT_TRUE(geodesy::detail::batchPathRuns(BatchPath::Baseline));
}

}  // namespace
