// The batch functions on every code path this processor runs, on the scalar functions' tables
// and on sweeps that reach their edges.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geodesy/batch_emulated.h"
#include "geodesy/batch_kernels.h"
#include "geodesy/batch_paths.h"
#include "geodesy/geodesic_cases.h"
#include "support/process.h"
#include "zelmora/geodesy/batch.h"
#include "zelmora/geodesy/coordinate.h"

namespace zelmora::geodesy {
// Table rows print by name.
void PrintTo(BatchPath path, std::ostream* out) {
  *out << "the " << batchPathName(path) << " path";
}
}  // namespace zelmora::geodesy

namespace {

using namespace geodesic_cases;
namespace geodesy = zelmora::geodesy;
using geodesy::BatchPath;
using geodesy::batch::Kernels;
using geodesy::batch::Pairs;

// A code path under test: one of the library's, through the public functions, or a vector
// path's kernels over emulated registers, called directly.
struct Path {
  const char* name;
  BatchPath path;  // the library's path, when `emulated` is null
  const Kernels* emulated = nullptr;
};

void PrintTo(const Path& path, std::ostream* out) {
  *out << path.name;
}

// Every path this processor runs, and the emulations, which run on any.
std::vector<Path> pathsThatRun() {
  std::vector<Path> paths{{"Baseline", BatchPath::Baseline}};
  if (geodesy::batchPathRuns(BatchPath::Avx2)) paths.push_back({"Avx2", BatchPath::Avx2});
  if (geodesy::batchPathRuns(BatchPath::Avx512)) paths.push_back({"Avx512", BatchPath::Avx512});
  paths.push_back(
      {"EmulatedFourLanes", BatchPath::Baseline, &geodesy::batch::emulated::kFourLanes});
  paths.push_back(
      {"EmulatedEightLanes", BatchPath::Baseline, &geodesy::batch::emulated::kEightLanes});
  return paths;
}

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

// The kernels' arguments, once the lengths are checked as the library checks them.
Pairs fromOne(const double& latitude, const double& longitude, std::span<const double> latitudes,
              std::span<const double> longitudes, std::span<double> out) {
  EXPECT_EQ(latitudes.size(), out.size());
  EXPECT_EQ(longitudes.size(), out.size());
  return {&latitude, &longitude, latitudes.data(), longitudes.data(), out.data(), out.size(), true};
}

Pairs pairwise(std::span<const double> latA, std::span<const double> lonA,
               std::span<const double> latB, std::span<const double> lonB, std::span<double> out) {
  for (std::size_t n : {latA.size(), lonA.size(), latB.size(), lonB.size()}) {
    EXPECT_EQ(n, out.size());
  }
  return {latA.data(), lonA.data(), latB.data(), lonB.data(), out.data(), out.size(), false};
}

// Runs the batch functions on one path and restores the path the library chose.
class BatchPathTest : public testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!GetParam().emulated) geodesy::detail::setBatchPath(GetParam().path);
  }
  void TearDown() override { geodesy::detail::setBatchPath(chosen_); }

  // The four functions on the path under test; an emulation's kernels are called as the
  // library calls its own, once the lengths are checked.
  void distancesFrom(double latitude, double longitude, std::span<const double> latitudes,
                     std::span<const double> longitudes, std::span<double> out) {
    if (!GetParam().emulated) {
      return geodesy::distancesFrom(latitude, longitude, latitudes, longitudes, out);
    }
    GetParam().emulated->distance(fromOne(latitude, longitude, latitudes, longitudes, out));
  }
  void directionsFrom(double latitude, double longitude, std::span<const double> latitudes,
                      std::span<const double> longitudes, std::span<double> out) {
    if (!GetParam().emulated) {
      return geodesy::directionsFrom(latitude, longitude, latitudes, longitudes, out);
    }
    GetParam().emulated->direction(fromOne(latitude, longitude, latitudes, longitudes, out));
  }
  void distancesPairwise(std::span<const double> latA, std::span<const double> lonA,
                         std::span<const double> latB, std::span<const double> lonB,
                         std::span<double> out) {
    if (!GetParam().emulated) return geodesy::distancesPairwise(latA, lonA, latB, lonB, out);
    GetParam().emulated->distance(pairwise(latA, lonA, latB, lonB, out));
  }
  void directionsPairwise(std::span<const double> latA, std::span<const double> lonA,
                          std::span<const double> latB, std::span<const double> lonB,
                          std::span<double> out) {
    if (!GetParam().emulated) return geodesy::directionsPairwise(latA, lonA, latB, lonB, out);
    GetParam().emulated->direction(pairwise(latA, lonA, latB, lonB, out));
  }

  // Checks both forms of both functions against the scalar ones, pair by pair; the one-point
  // form from seven of the track's first points to all of its second points.
  void expectScalarAnswers(const Track& t) {
    const std::size_t n = t.size();
    std::vector<double> distance(n), direction(n);
    distancesPairwise(t.latA, t.lonA, t.latB, t.lonB, distance);
    directionsPairwise(t.latA, t.lonA, t.latB, t.lonB, direction);
    const auto pair = [&](std::size_t i, std::size_t j) {
      return testing::Message() << "from " << t.latA[i] << "," << t.lonA[i] << " to " << t.latB[j]
                                << "," << t.lonB[j];
    };
    for (std::size_t i = 0; i < n; ++i) {
      const double sd = t.scalarDistance(i), sr = t.scalarDirection(i);
      ASSERT_TRUE(closeDistance(distance[i], sd)) << pair(i, i);
      ASSERT_TRUE(closeDirection(direction[i], sr, inRange(t.latA[i]) && inRange(t.latB[i])))
          << pair(i, i);
      if (!GetParam().emulated && GetParam().path == BatchPath::Baseline) {
        // the scalar code itself, bit for bit
        ASSERT_TRUE((std::isnan(sd) && std::isnan(distance[i])) || sd == distance[i]) << pair(i, i);
        ASSERT_TRUE((std::isnan(sr) && std::isnan(direction[i])) || sr == direction[i])
            << pair(i, i);
      }
    }
    // From one point: the same answers as the pairs that start there.
    std::vector<double> one(n), oneDirection(n);
    for (std::size_t i = 0; i < n; i += std::max<std::size_t>(1, n / 7)) {
      distancesFrom(t.latA[i], t.lonA[i], t.latB, t.lonB, one);
      directionsFrom(t.latA[i], t.lonA[i], t.latB, t.lonB, oneDirection);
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
  BatchPath chosen_ = geodesy::batchPath();
};

std::string pathName(const testing::TestParamInfo<Path>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Paths, BatchPathTest, testing::ValuesIn(pathsThatRun()), pathName);

TEST_P(BatchPathTest, WorkedValues) {
  Track t;
  for (const auto& c : kWorkedValues) t.add(c.from, c.to);
  expectScalarAnswers(t);
  std::vector<double> distance(t.size()), direction(t.size());
  distancesPairwise(t.latA, t.lonA, t.latB, t.lonB, distance);
  directionsPairwise(t.latA, t.lonA, t.latB, t.lonB, direction);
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
  distancesPairwise(t.latA, t.lonA, t.latB, t.lonB, distance);
  directionsPairwise(t.latA, t.lonA, t.latB, t.lonB, direction);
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
  distancesPairwise(latA, lonA, latB, lonB, all);
  directionsPairwise(latA, lonA, latB, lonB, allDirections);
  for (std::size_t offset = 0; offset < 4; ++offset) {
    for (std::size_t n = 0; n <= kMax; ++n) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", length " << n);
      const auto part = [&](std::vector<double>& v) {
        return std::span<const double>(v).subspan(offset, n);
      };
      std::vector<double> out(n + 2, -1.0);
      distancesPairwise(part(latA), part(lonA), part(latB), part(lonB),
                        std::span<double>(out).subspan(1, n));
      EXPECT_EQ(out.front(), -1.0);
      EXPECT_EQ(out.back(), -1.0);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[1 + i], all[offset + i]);
      directionsPairwise(part(latA), part(lonA), part(latB), part(lonB),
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
  distancesFrom(kLondon.latitude, kLondon.longitude, lat, lon, expected);
  distancesFrom(kLondon.latitude, kLondon.longitude, latitudes, longitudes, latitudes);
  EXPECT_EQ(latitudes, expected);
  directionsPairwise(lat, lon, lon, lat, expected);
  longitudes = lon;
  directionsPairwise(lat, lon, longitudes, lat, longitudes);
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

// The path taken is the one chosen at load for this processor, this system and the
// environment's cap, and it runs.
TEST(Batch, TheChosenPathRunsAndIsNamed) {
  const BatchPath chosen = geodesy::detail::chosenPath(geodesy::detail::cpuFeatures(),
                                                       std::getenv("ZELMORA_BATCH_PATH"));
  EXPECT_EQ(geodesy::batchPath(), chosen);
  EXPECT_TRUE(geodesy::batchPathRuns(chosen));
  EXPECT_TRUE(geodesy::batchPathRuns(BatchPath::Baseline));
  EXPECT_STREQ(geodesy::batchPathName(BatchPath::Baseline), "baseline");
  EXPECT_STREQ(geodesy::batchPathName(BatchPath::Avx2), "avx2");
  EXPECT_STREQ(geodesy::batchPathName(BatchPath::Avx512), "avx512");
  EXPECT_THROW(geodesy::detail::setBatchPath(static_cast<BatchPath>(7)), std::invalid_argument);
}

// ZELMORA_BATCH_PATH caps the choice when the library loads: the test binary run again with
// each request, on the test above alone, which checks the path against the request.
TEST(Batch, TheEnvironmentCapsThePathWhenTheLibraryLoads) {
  for (const char* request : {"baseline", "avx2", "avx512"}) {
    SCOPED_TRACE(request);
    const std::string log = testing::TempDir() + "batch_path_" + request + ".log";
    std::remove(log.c_str());
    const pid_t child = zelmora::test::spawnProcess(
        {"/proc/self/exe", "--gtest_filter=Batch.TheChosenPathRunsAndIsNamed"}, log,
        {std::string("ZELMORA_BATCH_PATH=") + request});
    EXPECT_EQ(zelmora::test::waitForChild(child), 0) << zelmora::test::readFileText(log);
    EXPECT_NE(zelmora::test::readFileText(log).find("[  PASSED  ] 1 test."), std::string::npos)
        << zelmora::test::readFileText(log);
  }
}

// The choice on processors and systems made up for the purpose: the widest path whose
// instructions the processor has and whose registers the system saves (XCR0), no wider than
// the environment asks.
TEST(Batch, ThePathFollowsTheProcessorTheSystemAndTheRequest) {
  using geodesy::detail::CpuFeatures;
  CpuFeatures avx2;
  avx2.osxsave = avx2.avx = avx2.fma = avx2.avx2 = true;
  avx2.xcr0 = 0x7;  // x87, SSE and AVX state
  CpuFeatures avx512 = avx2;
  avx512.avx512f = avx512.avx512dq = true;
  avx512.xcr0 = 0xE7;  // and the mask registers and both parts of the zmm registers
  const auto with = [](CpuFeatures f, auto change) {
    change(f);
    return f;
  };
  const struct {
    const char* what;
    CpuFeatures features;
    const char* request;
    BatchPath expected;
  } cases[] = {
      {"nothing", CpuFeatures{}, nullptr, BatchPath::Baseline},
      {"AVX2 and FMA", avx2, nullptr, BatchPath::Avx2},
      {"AVX2 without FMA", with(avx2, [](CpuFeatures& f) { f.fma = false; }), nullptr,
       BatchPath::Baseline},
      {"AVX2, the system saving no ymm state", with(avx2, [](CpuFeatures& f) { f.xcr0 = 0x3; }),
       nullptr, BatchPath::Baseline},
      {"AVX2, no XSAVE for the system", with(avx2, [](CpuFeatures& f) { f.osxsave = false; }),
       nullptr, BatchPath::Baseline},
      {"AVX-512F and DQ", avx512, nullptr, BatchPath::Avx512},
      {"AVX-512F without DQ", with(avx512, [](CpuFeatures& f) { f.avx512dq = false; }), nullptr,
       BatchPath::Avx2},
      {"AVX-512DQ without F", with(avx512, [](CpuFeatures& f) { f.avx512f = false; }), nullptr,
       BatchPath::Avx2},
      {"AVX-512, no mask state", with(avx512, [](CpuFeatures& f) { f.xcr0 = 0xC7; }), nullptr,
       BatchPath::Avx2},
      {"AVX-512, no upper zmm0-15 state", with(avx512, [](CpuFeatures& f) { f.xcr0 = 0xA7; }),
       nullptr, BatchPath::Avx2},
      {"AVX-512, no zmm16-31 state", with(avx512, [](CpuFeatures& f) { f.xcr0 = 0x67; }), nullptr,
       BatchPath::Avx2},
      {"AVX-512, no ymm state", with(avx512, [](CpuFeatures& f) { f.xcr0 = 0xE3; }), nullptr,
       BatchPath::Baseline},
      {"AVX-512 without AVX2, which its file may use",
       with(avx512, [](CpuFeatures& f) { f.avx2 = false; }), nullptr, BatchPath::Baseline},
      {"AVX-512, asked for AVX2", avx512, "avx2", BatchPath::Avx2},
      {"AVX-512, asked for the baseline", avx512, "baseline", BatchPath::Baseline},
      {"AVX-512, asked for AVX-512", avx512, "avx512", BatchPath::Avx512},
      {"AVX2, asked for AVX-512", avx2, "avx512", BatchPath::Avx2},
      {"AVX-512, an unknown request", avx512, "AVX2", BatchPath::Avx512},
      {"AVX-512, an empty request", avx512, "", BatchPath::Avx512},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geodesy::detail::chosenPath(c.features, c.request), c.expected) << c.what;
  }
}

// Each vector path this processor runs gives bit for bit what its emulation gives, on pairs
// whose angles stay within the kernels' own reduction (beyond it the registers call libmvec,
// the emulation the math library). So the emulations, which the table tests above run on any
// processor, stand for the registers.
class VectorPathTest : public testing::TestWithParam<Path> {};

std::vector<Path> vectorPathsThatRun() {
  std::vector<Path> paths;
  if (geodesy::batchPathRuns(BatchPath::Avx2)) {
    paths.push_back({"Avx2", BatchPath::Avx2, &geodesy::batch::emulated::kFourLanes});
  }
  if (geodesy::batchPathRuns(BatchPath::Avx512)) {
    paths.push_back({"Avx512", BatchPath::Avx512, &geodesy::batch::emulated::kEightLanes});
  }
  return paths;
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorPathTest, testing::ValuesIn(vectorPathsThatRun()), pathName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VectorPathTest);

TEST_P(VectorPathTest, TheRegistersGiveWhatTheirEmulationGives) {
  const BatchPath chosen = geodesy::batchPath();
  geodesy::detail::setBatchPath(GetParam().path);
  std::mt19937_64 rng(27);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  constexpr std::size_t kPairs = 30011;  // not a multiple of any register's pairs
  std::vector<double> latA(kPairs), lonA(kPairs), latB(kPairs), lonB(kPairs);
  for (std::size_t i = 0; i < kPairs; ++i) {
    latA[i] = 90.0 * unit(rng), lonA[i] = 180.0 * unit(rng);
    const double s = i % 2 ? std::pow(10.0, -7.0 * std::fabs(unit(rng))) : 180.0;
    latB[i] = std::clamp(latA[i] + s * unit(rng), -90.0, 90.0);
    lonB[i] = lonA[i] + s * unit(rng);
    if (i % 97 == 0) latB[i] = latA[i], lonB[i] = lonA[i];  // the same point
    if (i % 89 == 0) lonB[i] = lonA[i];                     // the same meridian
    if (i % 353 == 0) latA[i] = kNaN;
  }
  const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
        return testing::AssertionFailure()
               << "pair " << i << ": " << a[i] << " against the emulation's " << b[i];
      }
    }
    return testing::AssertionSuccess();
  };
  const Kernels& emulation = *GetParam().emulated;
  for (std::size_t n : {kPairs, std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{65},
                        std::size_t{100}}) {
    SCOPED_TRACE(testing::Message() << n << " pairs");
    const auto first = [n](const std::vector<double>& v) {
      return std::span<const double>(v).first(n);
    };
    std::vector<double> real(n), emulated(n);
    geodesy::distancesPairwise(first(latA), first(lonA), first(latB), first(lonB), real);
    emulation.distance(pairwise(first(latA), first(lonA), first(latB), first(lonB), emulated));
    EXPECT_TRUE(same(real, emulated)) << "distancesPairwise";
    geodesy::directionsPairwise(first(latA), first(lonA), first(latB), first(lonB), real);
    emulation.direction(pairwise(first(latA), first(lonA), first(latB), first(lonB), emulated));
    EXPECT_TRUE(same(real, emulated)) << "directionsPairwise";
    geodesy::distancesFrom(latA[1], lonA[1], first(latB), first(lonB), real);
    emulation.distance(fromOne(latA[1], lonA[1], first(latB), first(lonB), emulated));
    EXPECT_TRUE(same(real, emulated)) << "distancesFrom";
    geodesy::directionsFrom(latA[1], lonA[1], first(latB), first(lonB), real);
    emulation.direction(fromOne(latA[1], lonA[1], first(latB), first(lonB), emulated));
    EXPECT_TRUE(same(real, emulated)) << "directionsFrom";
  }
  geodesy::detail::setBatchPath(chosen);
}

}  // namespace
