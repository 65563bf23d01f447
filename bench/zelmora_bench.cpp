// zelmora_bench: the library's hot paths beside their peers, on the same inputs, in one binary.
//
// Geodesy runs over two sets of 2^20 coordinate pairs each, one spread over the globe and one of
// short distances (10 m to 10 km), drawn from a seeded generator in random order; text runs
// over 2^18 coordinates. Each set is far larger than the branch predictor's history and the
// caches, so no contender can learn its inputs. Every contender walks the same inputs in the
// same order and reports items (pairs, texts) per second; bench/run turns the JSON output into
// the table of goals in bench/goals. Before any timing the binary checks that the text
// contenders produce the same results, and measures how far the contenders' distances and
// courses stray from each other and from the exact geodesic; the figures go into the report's
// context.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>
#include <geodesic.h>
#include <GeographicLib/Geodesic.hpp>
#include <QtPositioning/QGeoCoordinate>
#include <boost/geometry/core/cs.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/srs/spheroid.hpp>
#include <boost/geometry/strategies/geographic/azimuth.hpp>
#include <boost/geometry/strategies/geographic/distance_andoyer.hpp>

#include "geodesy/batch_paths.h"
#include "geodesy/geodesic_formula.h"
#include "zelmora/geodesy/batch.h"
#include "zelmora/geodesy/coordinate.h"
#include "zelmora/geodesy/exact.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/text.h"

namespace {

namespace bg = boost::geometry;
using zelmora::platform::Notification;
using zelmora::platform::NotificationCenter;
using zelmora::platform::Text;

using BoostPoint = bg::model::point<double, 2, bg::cs::geographic<bg::degree>>;

constexpr std::size_t kPairs = std::size_t{1} << 20;  // per geodesy set; a power of two
constexpr std::size_t kPairMask = kPairs - 1;
constexpr std::size_t kTexts = std::size_t{1} << 18;
constexpr std::size_t kTextMask = kTexts - 1;
constexpr std::size_t kChunk = 1024;  // pairs per call of a batch function
constexpr std::uint64_t kSeed = 20261222;
constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kRadToDeg = 180.0 / std::numbers::pi;

// The distance bands of the accuracy report, in metres; each gets a quarter of the inputs.
struct Band {
  const char* label;
  double low, high;  // m
};
constexpr std::array<Band, 4> kBands{{{"<100 km", 10.0, 100e3},
                                      {"100-1000 km", 100e3, 1000e3},
                                      {"1000-10000 km", 1000e3, 10000e3},
                                      {">10000 km", 10000e3, 19990e3}}};
constexpr std::array<Band, 1> kShortBand{{{"10 m-10 km", 10.0, 10e3}}};

std::size_t bandOf(double metres) {
  if (metres < 100e3) return 0;
  if (metres < 1000e3) return 1;
  if (metres < 10000e3) return 2;
  return 3;
}

struct Pair {
  double lat1, lon1, lat2, lon2;  // degrees
};

// Pairs from the first point uniform on the sphere to a second at a random azimuth and at a
// log-uniform geodesic distance within one of the bands (i mod the number of bands), shuffled.
template <std::size_t N>
std::vector<Pair> makePairs(std::size_t count, std::uint64_t seed,
                            const std::array<Band, N>& bands) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> angle(-180.0, 180.0);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  const auto& wgs84 = GeographicLib::Geodesic::WGS84();
  std::vector<Pair> pairs(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Band& band = bands[i % bands.size()];
    Pair& p = pairs[i];
    p.lat1 = std::asin(unit(rng)) / kDegToRad;
    p.lon1 = angle(rng);
    const double s = band.low * std::pow(band.high / band.low, fraction(rng));  // m
    wgs84.Direct(p.lat1, p.lon1, angle(rng), s, p.lat2, p.lon2);
  }
  std::shuffle(pairs.begin(), pairs.end(), rng);
  return pairs;
}

// One set of pairs in every form the contenders take them.
struct PairSet {
  std::vector<Pair> pairs;
  std::vector<std::shared_ptr<ZMCoordinate>> a, b;
  std::vector<BoostPoint> pa, pb;
  std::vector<QGeoCoordinate> qa, qb;
  std::vector<double> latA, lonA, latB, lonB;  // the batch functions' structure of arrays

  explicit PairSet(std::vector<Pair> p) : pairs(std::move(p)) {
    for (const Pair& q : pairs) {
      a.push_back(ZMCoordinate::coordinateWithLongitude(q.lon1, q.lat1, 0.0, 0.0));
      b.push_back(ZMCoordinate::coordinateWithLongitude(q.lon2, q.lat2, 0.0, 0.0));
      pa.emplace_back(q.lon1, q.lat1);
      pb.emplace_back(q.lon2, q.lat2);
      qa.emplace_back(q.lat1, q.lon1);
      qb.emplace_back(q.lat2, q.lon2);
      latA.push_back(q.lat1);
      lonA.push_back(q.lon1);
      latB.push_back(q.lat2);
      lonB.push_back(q.lon2);
    }
  }
};

const PairSet& globalSet() {
  static const PairSet set(makePairs(kPairs, kSeed, kBands));
  return set;
}

const PairSet& shortSet() {
  static const PairSet set(makePairs(kPairs, kSeed + 3, kShortBand));
  return set;
}

// The coordinates of the text benchmarks, and the parse form of each; every other text has an
// altitude group.
struct TextSet {
  std::vector<std::shared_ptr<ZMCoordinate>> coordinates;
  std::vector<Text> texts;
};

const TextSet& textSet() {
  static const TextSet set = [] {
    TextSet r;
    std::mt19937_64 rng(kSeed + 1);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), altitude(-400.0, 8000.0);  // m
    for (std::size_t i = 0; i < kTexts; ++i) {
      r.coordinates.push_back(ZMCoordinate::coordinateWithLongitude(
          180.0 * unit(rng), std::asin(unit(rng)) / kDegToRad, 0.0, 0.0));
      const ZMCoordinate& c = *r.coordinates.back();
      char text[96];
      std::snprintf(text, sizeof text, "%c%.0f' %.4f\" %c%.0f %.4f\"", c.longitudeHemisphere(),
                    c.longitudeDegrees(), c.longitudeMinutes(), c.latitudeHemisphere(),
                    c.latitudeDegrees(), c.latitudeMinutes());
      std::string s = text;
      if (i % 2) {
        std::snprintf(text, sizeof text, " MSL%.1f", altitude(rng));
        s += text;
      }
      r.texts.emplace_back(std::move(s));
    }
    return r;
  }();
  return set;
}

// Coordinates with altitudes, as every real fix has, in the same spread as textSet()'s.
const std::vector<std::shared_ptr<ZMCoordinate>>& altitudeSet() {
  static const auto set = [] {
    std::vector<std::shared_ptr<ZMCoordinate>> r;
    std::mt19937_64 rng(kSeed + 3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), altitude(-400.0, 8000.0);  // m
    for (std::size_t i = 0; i < kTexts; ++i) {
      const double longitude = 180.0 * unit(rng), latitude = std::asin(unit(rng)) / kDegToRad;
      r.push_back(ZMCoordinate::coordinateWithLongitude(longitude, latitude, altitude(rng), 0.0));
    }
    return r;
  }();
  return set;
}

using Scalar = void (*)(benchmark::State&, const PairSet&);

// Runs `measure(set, i)` on pair after pair of the set, one pair per iteration.
template <typename Measure>
void eachPair(benchmark::State& state, const PairSet& set, Measure measure) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(measure(set, i));
    i = (i + 1) & kPairMask;
  }
  state.SetItemsProcessed(state.iterations());
}

// Runs a batch function on chunk after chunk of the set.
template <typename Batch>
void eachChunk(benchmark::State& state, const PairSet& set, Batch batch) {
  std::vector<double> out(kChunk);
  std::size_t i = 0;
  for (auto _ : state) {
    batch(set, i, std::span<double>(out));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    i = (i + kChunk) & kPairMask;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kChunk));
}

std::span<const double> chunk(const std::vector<double>& v, std::size_t i) {
  return std::span<const double>(v).subspan(i, kChunk);
}

// --- distanceTo ---

double zelmoraDistance(const PairSet& s, std::size_t i) {
  return s.a[i]->distanceTo(s.b[i].get());
}

double boostDistance(const PairSet& s, std::size_t i) {
  static const bg::strategy::distance::andoyer<bg::srs::spheroid<double>> andoyer;
  return andoyer.apply(s.pa[i], s.pb[i]);
}

double qtDistance(const PairSet& s, std::size_t i) {
  return s.qa[i].distanceTo(s.qb[i]);  // m, on a sphere
}

double geographicLibDistance(const PairSet& s, std::size_t i) {
  const Pair& p = s.pairs[i];
  double s12;  // m
  GeographicLib::Geodesic::WGS84().Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s12);
  return s12;
}

// --- the exact inverse: distance and both azimuths ---
// Ours beside the two builds of the same algorithm that Debian ships: GeographicLib's C++
// library, which ours calls, and the C copy inside PROJ, which pyproj's Geod.inv calls. The
// Python row (bench/python_bench.py) compares ours with the latter; these say how much of that
// ratio is the libraries' own.

double zelmoraInverse(const PairSet& s, std::size_t i) {
  const Pair& p = s.pairs[i];
  const auto solution = zelmora::geodesy::inverse(p.lat1, p.lon1, p.lat2, p.lon2);
  return solution.distance + solution.initialAzimuth + solution.finalAzimuth;
}

double geographicLibInverse(const PairSet& s, std::size_t i) {
  const Pair& p = s.pairs[i];
  double s12, azi1, azi2;  // m, degrees
  GeographicLib::Geodesic::WGS84().Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s12, azi1, azi2);
  return s12 + azi1 + azi2;
}

double projInverse(const PairSet& s, std::size_t i) {
  static const geod_geodesic wgs84 = [] {
    geod_geodesic g;
    geod_init(&g, GeographicLib::Constants::WGS84_a(), GeographicLib::Constants::WGS84_f());
    return g;
  }();
  const Pair& p = s.pairs[i];
  double s12, azi1, azi2;  // m, degrees
  geod_inverse(&wgs84, p.lat1, p.lon1, p.lat2, p.lon2, &s12, &azi1, &azi2);
  return s12 + azi1 + azi2;
}

void distancesPairwise(const PairSet& s, std::size_t i, std::span<double> out) {
  zelmora::geodesy::distancesPairwise(chunk(s.latA, i), chunk(s.lonA, i), chunk(s.latB, i),
                                      chunk(s.lonB, i), out);
}

void distancesFromOne(const PairSet& s, std::size_t i, std::span<double> out) {
  zelmora::geodesy::distancesFrom(s.latA[i], s.lonA[i], chunk(s.latB, i), chunk(s.lonB, i), out);
}

// --- directionTo ---

double zelmoraDirection(const PairSet& s, std::size_t i) {
  return s.a[i]->directionTo(s.b[i].get());
}

double boostAzimuth(const PairSet& s, std::size_t i) {
  static const bg::strategy::azimuth::geographic<bg::strategy::andoyer, bg::srs::spheroid<double>>
      andoyer;
  // Boost's azimuth takes radians; the conversion belongs to its side, as ours is in ours.
  const Pair& p = s.pairs[i];
  double azimuth;  // rad
  andoyer.apply(p.lon1 * kDegToRad, p.lat1 * kDegToRad, p.lon2 * kDegToRad, p.lat2 * kDegToRad,
                azimuth);
  return azimuth;
}

double qtAzimuth(const PairSet& s, std::size_t i) {
  return s.qa[i].azimuthTo(s.qb[i]);
}

// The initial course on the sphere as it is usually written, inlined: the least a caller could
// write by hand.
inline double plainCourse(const Pair& p) {
  const double phi1 = p.lat1 * kDegToRad, phi2 = p.lat2 * kDegToRad;
  const double dLambda = (p.lon2 - p.lon1) * kDegToRad;
  const double y = std::sin(dLambda) * std::cos(phi2);
  const double x =
      std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
  const double course = std::atan2(y, x) * kRadToDeg;
  return course < 0.0 ? course + 360.0 : course;
}

double plainDirection(const PairSet& s, std::size_t i) {
  return plainCourse(s.pairs[i]);
}

void directionsPairwise(const PairSet& s, std::size_t i, std::span<double> out) {
  zelmora::geodesy::directionsPairwise(chunk(s.latA, i), chunk(s.lonA, i), chunk(s.latB, i),
                                       chunk(s.lonB, i), out);
}

void directionsFromOne(const PairSet& s, std::size_t i, std::span<double> out) {
  zelmora::geodesy::directionsFrom(s.latA[i], s.lonA[i], chunk(s.latB, i), chunk(s.lonB, i), out);
}

// --- the batch against the scalar formula, over the same arrays ---
//
// The batch rows above are set against distanceTo, calls and shared pointers included. Here
// every contender reads the very same structure of arrays: a plain loop that calls the scalar
// formula itself (what a caller holding the arrays would write, inlined into this binary), and
// the batch functions on each code path this processor runs. The arrays hold 1e3, 1e5 and 1e7
// pairs drawn at random from the global set, so in random order and, at the larger sizes, out of
// the caches as users' arrays are.

struct SameArrays {
  std::vector<double> latA, lonA, latB, lonB, out;
};

SameArrays& sameArrays(std::size_t n) {
  static std::vector<std::pair<std::size_t, std::unique_ptr<SameArrays>>> made;
  for (const auto& [size, arrays] : made) {
    if (size == n) return *arrays;
  }
  const PairSet& set = globalSet();
  auto arrays = std::make_unique<SameArrays>();
  std::mt19937_64 rng(kSeed + 5 + n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = rng() & kPairMask;
    arrays->latA.push_back(set.latA[i]);
    arrays->lonA.push_back(set.lonA[i]);
    arrays->latB.push_back(set.latB[i]);
    arrays->lonB.push_back(set.lonB[i]);
  }
  arrays->out.resize(n);
  return *made.emplace_back(n, std::move(arrays)).second;
}

template <double (*formula)(double, double, double, double) noexcept>
void scalarFormula(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  SameArrays& a = sameArrays(n);
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i)
      a.out[i] = formula(a.latA[i], a.lonA[i], a.latB[i], a.lonB[i]);
    benchmark::DoNotOptimize(a.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// One batch function over the whole arrays, on one path; the path the library chose is put back
// for the other rows.
template <void (*batch)(std::span<const double>, std::span<const double>, std::span<const double>,
                        std::span<const double>, std::span<double>)>
void batchOnPath(benchmark::State& state, zelmora::geodesy::BatchPath path) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  SameArrays& a = sameArrays(n);
  const zelmora::geodesy::BatchPath chosen = zelmora::geodesy::batchPath();
  zelmora::geodesy::detail::setBatchPath(path);
  for (auto _ : state) {
    batch(a.latA, a.lonA, a.latB, a.lonB, a.out);
    benchmark::DoNotOptimize(a.out.data());
    benchmark::ClobberMemory();
  }
  zelmora::geodesy::detail::setBatchPath(chosen);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// Rows same_arrays/distances/scalar_formula/1000 and so on, and a row for each batch path that
// runs here: a path this processor lacks has no row, and its goals show it as not measured.
void registerSameArrays() {
  namespace g = zelmora::geodesy;
  const auto sizes = [](benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(100000)->Arg(10000000);
  };
  sizes(benchmark::RegisterBenchmark("same_arrays/distances/scalar_formula",
                                     scalarFormula<g::formula::distance>));
  sizes(benchmark::RegisterBenchmark("same_arrays/directions/scalar_formula",
                                     scalarFormula<g::formula::direction>));
  for (g::BatchPath path : {g::BatchPath::Baseline, g::BatchPath::Avx2, g::BatchPath::Avx512}) {
    if (!g::batchPathRuns(path)) continue;
    const std::string name = g::batchPathName(path);
    sizes(benchmark::RegisterBenchmark(("same_arrays/distances/" + name).c_str(),
                                       batchOnPath<g::distancesPairwise>, path));
    sizes(benchmark::RegisterBenchmark(("same_arrays/directions/" + name).c_str(),
                                       batchOnPath<g::directionsPairwise>, path));
  }
}

// --- description ---

constexpr const char* kPrintedFormat = "%c%.0lf\u00b0 %.4lf' %c%.0lf\u00b0 %.4lf'%s";
constexpr const char* kPrintedFmtFormat = "{}{:.0f}\u00b0 {:.4f}' {}{:.0f}\u00b0 {:.4f}'{}";

// The printed format through snprintf, fed the coordinate's own decomposition.
int printWithSnprintf(char* out, std::size_t size, const ZMCoordinate& c, const char* suffix) {
  return std::snprintf(out, size, kPrintedFormat, c.latitudeHemisphere(), c.latitudeDegrees(),
                       c.latitudeMinutes(), c.longitudeHemisphere(), c.longitudeDegrees(),
                       c.longitudeMinutes(), suffix);
}

// The same through {fmt}, with the format given at run time as a translated one would be.
std::string printWithFmt(const ZMCoordinate& c, const char* suffix) {
  return fmt::format(fmt::runtime(kPrintedFmtFormat), c.latitudeHemisphere(), c.latitudeDegrees(),
                     c.latitudeMinutes(), c.longitudeHemisphere(), c.longitudeDegrees(),
                     c.longitudeMinutes(), suffix);
}

void descriptionZelmora(benchmark::State& state) {
  const TextSet& set = textSet();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = set.coordinates[i]->description();
    benchmark::DoNotOptimize(text.data());
    i = (i + 1) & kTextMask;
  }
  state.SetItemsProcessed(state.iterations());
}

void descriptionSnprintf(benchmark::State& state) {
  const TextSet& set = textSet();
  std::size_t i = 0;
  for (auto _ : state) {
    char text[96];
    benchmark::DoNotOptimize(printWithSnprintf(text, sizeof text, *set.coordinates[i], ""));
    benchmark::ClobberMemory();
    i = (i + 1) & kTextMask;
  }
  state.SetItemsProcessed(state.iterations());
}

void descriptionFmt(benchmark::State& state) {
  const TextSet& set = textSet();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = printWithFmt(*set.coordinates[i], "");
    benchmark::DoNotOptimize(text.data());
    i = (i + 1) & kTextMask;
  }
  state.SetItemsProcessed(state.iterations());
}

// With an altitude: the peers print the same text, the suffix in their own format, the one
// parsed at run time into a string, the compiled one into a buffer on the stack.
constexpr const char* kAltitudeFmtFormat =
    "{}{:.0f}\u00b0 {:.4f}' {}{:.0f}\u00b0 {:.4f}' MSL{:+.1f}";

std::string printAltitudeWithFmt(const ZMCoordinate& c) {
  return fmt::format(fmt::runtime(kAltitudeFmtFormat), c.latitudeHemisphere(), c.latitudeDegrees(),
                     c.latitudeMinutes(), c.longitudeHemisphere(), c.longitudeDegrees(),
                     c.longitudeMinutes(), c.altitude());
}

// format_to_n would count every character through a truncating iterator, slower than the
// run-time format; the bench's altitudes keep the text well inside the buffer.
std::size_t printAltitudeWithCompiledFmt(char (&out)[128], const ZMCoordinate& c) {
  const char* end = fmt::format_to(
      out, FMT_COMPILE("{}{:.0f}\u00b0 {:.4f}' {}{:.0f}\u00b0 {:.4f}' MSL{:+.1f}"),
      c.latitudeHemisphere(), c.latitudeDegrees(), c.latitudeMinutes(), c.longitudeHemisphere(),
      c.longitudeDegrees(), c.longitudeMinutes(), c.altitude());
  return static_cast<std::size_t>(end - out);
}

void descriptionAltitudeZelmora(benchmark::State& state) {
  const auto& set = altitudeSet();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = set[i]->description();
    benchmark::DoNotOptimize(text.data());
    i = (i + 1) & kTextMask;
  }
  state.SetItemsProcessed(state.iterations());
}

void descriptionAltitudeFmt(benchmark::State& state) {
  const auto& set = altitudeSet();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = printAltitudeWithFmt(*set[i]);
    benchmark::DoNotOptimize(text.data());
    i = (i + 1) & kTextMask;
  }
  state.SetItemsProcessed(state.iterations());
}

void descriptionAltitudeFmtCompiled(benchmark::State& state) {
  const auto& set = altitudeSet();
  std::size_t i = 0;
  for (auto _ : state) {
    char text[128];
    benchmark::DoNotOptimize(printAltitudeWithCompiledFmt(text, *set[i]));
    benchmark::ClobberMemory();
    i = (i + 1) & kTextMask;
  }
  state.SetItemsProcessed(state.iterations());
}

// --- coordinateWithString ---

constexpr const char* kParseFormat = "%c%lf' %lf\" %c%lf %lf\" MSL%lf";

struct Parsed {
  int count = 0;  // values read, as sscanf counts them
  char lonHemisphere = 0, latHemisphere = 0;
  double lonDegrees = 0, lonMinutes = 0, latDegrees = 0, latMinutes = 0, altitude = 0;
};

Parsed parseWithSscanf(const char* text) {
  Parsed r;
  r.count = std::sscanf(text, kParseFormat, &r.lonHemisphere, &r.lonDegrees, &r.lonMinutes,
                        &r.latHemisphere, &r.latDegrees, &r.latMinutes, &r.altitude);
  return r;
}

// A reader of the parse format as one would write it by hand with std::from_chars: each piece
// in turn, white space where the format has a space, numbers in from_chars' syntax (which has
// no leading '+', nor "0x").
Parsed parseWithFromChars(std::string_view text) {
  Parsed r;
  const char* p = text.data();
  const char* const end = p + text.size();
  const auto spaces = [&] {
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  };
  const auto number = [&](double& v) {
    spaces();
    const auto result = std::from_chars(p, end, v);
    if (result.ec != std::errc()) return false;
    p = result.ptr;
    ++r.count;
    return true;
  };
  const auto literal = [&](char c) {
    if (p == end || *p != c) return false;
    ++p;
    return true;
  };
  if (p == end) return r;
  r.lonHemisphere = *p++;
  ++r.count;
  if (!number(r.lonDegrees) || !literal('\'') || !number(r.lonMinutes) || !literal('"')) return r;
  spaces();
  if (p == end) return r;
  r.latHemisphere = *p++;
  ++r.count;
  if (!number(r.latDegrees) || !number(r.latMinutes) || !literal('"')) return r;
  spaces();
  if (end - p < 3 || std::memcmp(p, "MSL", 3) != 0) return r;
  p += 3;
  number(r.altitude);
  return r;
}

// What the library makes of a reading: the hemisphere rule of initWithLongitudeHemisphere.
struct Position {
  double latitude, longitude, altitude;
};

Position positionOf(const Parsed& r) {
  return {(r.latMinutes / 60.0 + r.latDegrees) * (r.latHemisphere == 'S' ? -1.0 : 1.0),
          (r.lonMinutes / 60.0 + r.lonDegrees) * (r.lonHemisphere == 'W' ? -1.0 : 1.0),
          r.count == 7 ? r.altitude : 0.0};
}

void parseZelmora(benchmark::State& state) {
  const TextSet& set = textSet();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZMCoordinate::coordinateWithString(set.texts[i]));
    i = (i + 1) & kTextMask;
  }
  state.SetItemsProcessed(state.iterations());
}

void parseSscanf(benchmark::State& state) {
  const TextSet& set = textSet();
  std::size_t i = 0;
  for (auto _ : state) {
    const Parsed r = parseWithSscanf(set.texts[i].c_str());
    benchmark::DoNotOptimize(r.count >= 6 ? positionOf(r) : Position{});
    i = (i + 1) & kTextMask;
  }
  state.SetItemsProcessed(state.iterations());
}

void parseFromChars(benchmark::State& state) {
  const TextSet& set = textSet();
  std::size_t i = 0;
  for (auto _ : state) {
    const Parsed r = parseWithFromChars(set.texts[i].view());
    benchmark::DoNotOptimize(r.count >= 6 ? positionOf(r) : Position{});
    i = (i + 1) & kTextMask;
  }
  state.SetItemsProcessed(state.iterations());
}

// --- coordinateWithString from each entry form, in cache and out of cache ---

// Texts as callers hold them: each a separately allocated std::string, the same bytes as a C
// string (the string's own buffer) and as a Text, visited through one random permutation, so
// that neither the heap's layout nor a prefetcher favours a contender. Ours and the peer of each
// form read the very same objects in the very same order.
struct EntrySet {
  std::vector<std::string> strings;
  std::vector<const char*> cStrings;
  std::vector<Text> texts;
  std::vector<std::uint32_t> order;
};

EntrySet makeEntrySet(std::size_t n, std::uint64_t seed) {
  EntrySet r;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), altitude(-400.0, 8000.0);  // m
  r.strings.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ZMCoordinate c(180.0 * unit(rng), std::asin(unit(rng)) / kDegToRad, 0.0, 0.0);
    char text[96];
    int length = std::snprintf(text, sizeof text, "%c%.0f' %.4f\" %c%.0f %.4f\"",
                               c.longitudeHemisphere(), c.longitudeDegrees(), c.longitudeMinutes(),
                               c.latitudeHemisphere(), c.latitudeDegrees(), c.latitudeMinutes());
    if (i % 2) {
      length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                              " MSL%.1f", altitude(rng));
    }
    r.strings.emplace_back(text, static_cast<std::size_t>(length));
  }
  r.cStrings.reserve(n);
  r.texts.reserve(n);
  for (const std::string& s : r.strings) {
    r.cStrings.push_back(s.c_str());
    r.texts.emplace_back(std::string_view(s));
  }
  r.order.resize(n);
  for (std::size_t i = 0; i < n; ++i) r.order[i] = static_cast<std::uint32_t>(i);
  std::shuffle(r.order.begin(), r.order.end(), rng);
  return r;
}

// 2^11 texts: a few hundred KiB in every form, inside the L2 cache.
const EntrySet& inCacheSet() {
  static const EntrySet set = makeEntrySet(std::size_t{1} << 11, kSeed + 5);
  return set;
}

// 2^22 texts: hundreds of MiB in every form, far beyond the last-level cache.
const EntrySet& outOfCacheSet() {
  static const EntrySet set = makeEntrySet(std::size_t{1} << 22, kSeed + 6);
  return set;
}

template <typename Read>
void eachEntry(benchmark::State& state, const EntrySet& set, Read read) {
  const std::size_t mask = set.order.size() - 1;
  std::size_t i = 0;
  for (auto _ : state) {
    read(set, set.order[i]);
    i = (i + 1) & mask;
  }
  state.SetItemsProcessed(state.iterations());
}

void peerResult(const Parsed& r) {
  benchmark::DoNotOptimize(r.count >= 6 ? positionOf(r) : Position{});
}

// Every entry form reads every text of the in-cache set as the peer does, before any timing.
bool checkEntryFormAgreement() {
  const EntrySet& set = inCacheSet();
  for (std::size_t k = 0; k < set.strings.size(); ++k) {
    const Parsed read = parseWithFromChars(set.strings[k]);
    const Position expected = positionOf(read);
    for (const auto& parsed : {ZMCoordinate::coordinateWithString(set.texts[k]),
                               ZMCoordinate::coordinateWithString(set.strings[k]),
                               ZMCoordinate::coordinateWithString(set.cStrings[k])}) {
      if (read.count < 6 || !parsed || parsed->latitude() != expected.latitude ||
          parsed->longitude() != expected.longitude || parsed->altitude() != expected.altitude) {
        std::fprintf(stderr, "an entry form differs from the peer on %s\n", set.cStrings[k]);
        return false;
      }
    }
  }
  return true;
}

void registerEntryForms(const char* group, const EntrySet& (*set)()) {
  const std::string g = std::string(group) + "/";
  const auto add = [&](const char* name, auto read) {
    benchmark::RegisterBenchmark((g + name).c_str(), [set, read](benchmark::State& state) {
      eachEntry(state, set(), read);
    });
  };
  add("zelmora_text", [](const EntrySet& s, std::size_t k) {
    benchmark::DoNotOptimize(ZMCoordinate::coordinateWithString(s.texts[k]));
  });
  add("zelmora_string", [](const EntrySet& s, std::size_t k) {
    benchmark::DoNotOptimize(ZMCoordinate::coordinateWithString(s.strings[k]));
  });
  add("zelmora_c_string", [](const EntrySet& s, std::size_t k) {
    benchmark::DoNotOptimize(ZMCoordinate::coordinateWithString(s.cStrings[k]));
  });
  add("from_chars_text",
      [](const EntrySet& s, std::size_t k) { peerResult(parseWithFromChars(s.texts[k].view())); });
  add("from_chars_string",
      [](const EntrySet& s, std::size_t k) { peerResult(parseWithFromChars(s.strings[k])); });
  // A C string's reader must find its end first, as from_chars needs it.
  add("from_chars_c_string", [](const EntrySet& s, std::size_t k) {
    peerResult(parseWithFromChars(std::string_view(s.cStrings[k])));
  });
}

// --- notification post ---

void post(benchmark::State& state) {
  NotificationCenter center;
  const Text name("ZMBenchDidChangeNotification");
  const auto sender = ZMCoordinate::coordinate();
  std::uint64_t calls = 0;
  for (std::int64_t k = 0; k < state.range(0); ++k) {
    center.addObserver(name, nullptr, [&calls](const Notification&) { ++calls; });
  }
  for (auto _ : state) {
    center.post(name, sender);
  }
  benchmark::DoNotOptimize(calls);
  if (calls != state.iterations() * static_cast<std::uint64_t>(state.range(0))) {
    state.SkipWithError("an observer missed a post");
  }
  state.SetItemsProcessed(state.iterations());
}

// --- checks, accuracy and agreement, into the report's context ---

struct Errors {
  std::vector<double> metres;
  std::vector<double> relative;
};

std::string summarise(Errors e) {
  if (e.metres.empty()) return "no pairs";
  std::sort(e.metres.begin(), e.metres.end());
  const auto at = [&](double q) {
    return e.metres[static_cast<std::size_t>(q * static_cast<double>(e.metres.size() - 1))];
  };
  const double maxRelative = *std::max_element(e.relative.begin(), e.relative.end());
  char text[160];
  std::snprintf(text, sizeof text, "n=%zu median %.1f m, p95 %.1f m, max %.1f m (max %.1f ppm)",
                e.metres.size(), at(0.5), at(0.95), e.metres.back(), maxRelative * 1e6);
  return text;
}

void reportAccuracy(const char* label, const std::vector<Pair>& pairs) {
  const auto& wgs84 = GeographicLib::Geodesic::WGS84();
  std::array<Errors, kBands.size()> errors;
  Errors far, nearAntipodal;  // the last band split at 19000 km, where the formula degrades
  for (const Pair& p : pairs) {
    double exact;  // m
    wgs84.Inverse(p.lat1, p.lon1, p.lat2, p.lon2, exact);
    const ZMCoordinate a(p.lon1, p.lat1, 0.0, 0.0), b(p.lon2, p.lat2, 0.0, 0.0);
    const double error = std::fabs(a.distanceTo(&b) * 1000.0 - exact);
    const auto add = [&](Errors& e) {
      e.metres.push_back(error);
      e.relative.push_back(error / exact);
    };
    add(errors[bandOf(exact)]);
    if (exact >= 10000e3) add(exact < 19000e3 ? far : nearAntipodal);
  }
  const std::string prefix = std::string("distanceTo error, ") + label + ", ";
  for (std::size_t k = 0; k < kBands.size(); ++k) {
    if (errors[k].metres.empty()) continue;
    benchmark::AddCustomContext(prefix + std::to_string(k + 1) + " " + kBands[k].label,
                                summarise(errors[k]));
  }
  if (!far.metres.empty()) {
    benchmark::AddCustomContext(prefix + "4a of which 10000-19000 km", summarise(far));
    benchmark::AddCustomContext(prefix + "4b of which >19000 km", summarise(nearAntipodal));
  }
}

double circularDifference(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// The geodesy contenders side by side on the global set: how far each strays from ours, and
// how far the batch functions stray from the scalar ones.
void reportGeodesyAgreement() {
  const PairSet& s = globalSet();
  const std::size_t n = s.pairs.size();
  std::vector<double> batchDistance(n), batchDirection(n);
  zelmora::geodesy::distancesPairwise(s.latA, s.lonA, s.latB, s.lonB, batchDistance);
  zelmora::geodesy::directionsPairwise(s.latA, s.lonA, s.latB, s.lonB, batchDirection);
  double batchDistanceWorst = 0, batchDirectionWorst = 0, qtDistanceWorst = 0;
  double boostCourseWorst[2] = {0, 0}, qtCourseWorst = 0, plainCourseWorst = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = zelmoraDistance(s, i), r = zelmoraDirection(s, i);
    if (d > 0)
      batchDistanceWorst = std::max(batchDistanceWorst, std::fabs(batchDistance[i] - d) / d);
    if (r > 1.0 && r < 359.0) {
      batchDirectionWorst =
          std::max(batchDirectionWorst, circularDifference(batchDirection[i], r) / r);
    }
    if (d > 0)
      qtDistanceWorst = std::max(qtDistanceWorst, std::fabs(qtDistance(s, i) / 1000.0 - d) / d);
    // Ours is the spherical course; Boost's the ellipsoidal one, which parts from it most near
    // the antipode.
    double& boost = boostCourseWorst[d < 10000.0 ? 0 : 1];
    boost = std::max(boost, circularDifference(boostAzimuth(s, i) * kRadToDeg, r));
    qtCourseWorst = std::max(qtCourseWorst, circularDifference(qtAzimuth(s, i), r));
    plainCourseWorst = std::max(plainCourseWorst, circularDifference(plainDirection(s, i), r));
  }
  char text[160];
  std::snprintf(text, sizeof text, "distances %.2g relative, directions %.2g relative",
                batchDistanceWorst, batchDirectionWorst);
  benchmark::AddCustomContext("batch vs scalar, largest difference", text);
  benchmark::AddCustomContext("batch vs scalar, path chosen at load",
                              zelmora::geodesy::batchPathName(zelmora::geodesy::batchPath()));
  std::snprintf(text, sizeof text, "%.2f %% (a sphere against the ellipsoid)",
                qtDistanceWorst * 100);
  benchmark::AddCustomContext("Qt distanceTo vs distanceTo, largest difference", text);
  std::snprintf(text, sizeof text,
                "Boost %.3f degrees under 10000 km, %.3f over; Qt %.2g; plain atan2 %.2g",
                boostCourseWorst[0], boostCourseWorst[1], qtCourseWorst, plainCourseWorst);
  benchmark::AddCustomContext("directionTo vs the other courses, largest difference", text);
}

// The text contenders must produce the same results before they are timed; a difference ends
// the run.
bool checkTextAgreement() {
  const TextSet& set = textSet();
  std::size_t carried = 0;
  for (std::size_t i = 0; i < kTexts; ++i) {
    const ZMCoordinate& c = *set.coordinates[i];
    char printed[96];
    printWithSnprintf(printed, sizeof printed, c, "");
    const std::string ours = c.description();
    if (printWithFmt(c, "") != printed) {
      std::fprintf(stderr, "fmt::format and snprintf differ: %s\n", printed);
      return false;
    }
    if (ours != printed) {
      // Ours carries minutes that round to 60.0000 into the degrees; the peers print 60.0000.
      if (std::strstr(printed, "60.0000") == nullptr) {
        std::fprintf(stderr, "description differs: %s against %s\n", ours.c_str(), printed);
        return false;
      }
      ++carried;
    }

    const ZMCoordinate& high = *altitudeSet()[i];
    char compiled[128];
    const std::string peer(compiled, printAltitudeWithCompiledFmt(compiled, high));
    if (peer != printAltitudeWithFmt(high)) {
      std::fprintf(stderr, "fmt's compiled and run-time formats differ: %s\n", peer.c_str());
      return false;
    }
    if (high.description() != peer && peer.find("60.0000") == std::string::npos) {
      std::fprintf(stderr, "description differs: %s against %s\n", high.description().c_str(),
                   peer.c_str());
      return false;
    }

    const auto parsed = ZMCoordinate::coordinateWithString(set.texts[i]);
    const Parsed scanned = parseWithSscanf(set.texts[i].c_str());
    const Parsed read = parseWithFromChars(set.texts[i].view());
    const Position a = positionOf(scanned), b = positionOf(read);
    if (!parsed || scanned.count < 6 || read.count != scanned.count || a.latitude != b.latitude ||
        a.longitude != b.longitude || a.altitude != b.altitude ||
        parsed->latitude() != a.latitude || parsed->longitude() != a.longitude ||
        parsed->altitude() != a.altitude) {
      std::fprintf(stderr, "the readers differ on %s\n", set.texts[i].c_str());
      return false;
    }
  }
  benchmark::AddCustomContext("text contenders agree",
                              std::to_string(kTexts) + " of " + std::to_string(kTexts) +
                                  " texts printed and read alike (" + std::to_string(carried) +
                                  " printed with the minutes carried into the degrees)");
  return true;
}

template <typename Measure>
void registerEach(const char* name, Measure measure, const PairSet& (*set)()) {
  benchmark::RegisterBenchmark(
      name, [measure, set](benchmark::State& state) { eachPair(state, set(), measure); });
}

template <typename Batch>
void registerChunks(const char* name, Batch batch, const PairSet& (*set)()) {
  benchmark::RegisterBenchmark(
      name, [batch, set](benchmark::State& state) { eachChunk(state, set(), batch); });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  if (!checkTextAgreement() || !checkEntryFormAgreement()) return 1;
  reportGeodesyAgreement();
  reportAccuracy("input set", globalSet().pairs);
  reportAccuracy("sweep", makePairs(4 * 65536, kSeed + 2, kBands));

  for (const auto& [suffix, set] : {std::pair{"", &globalSet}, std::pair{"_short", &shortSet}}) {
    const std::string d = std::string("distanceTo") + suffix + "/";
    registerEach((d + "zelmora").c_str(), zelmoraDistance, set);
    registerEach((d + "boost_andoyer").c_str(), boostDistance, set);
    registerEach((d + "qt").c_str(), qtDistance, set);
    registerEach((d + "geographiclib_inverse").c_str(), geographicLibDistance, set);
    registerChunks((d + "batch_pairwise").c_str(), distancesPairwise, set);
    registerChunks((d + "batch_from_one").c_str(), distancesFromOne, set);
    const std::string r = std::string("directionTo") + suffix + "/";
    registerEach((r + "zelmora").c_str(), zelmoraDirection, set);
    registerEach((r + "boost_andoyer").c_str(), boostAzimuth, set);
    registerEach((r + "qt").c_str(), qtAzimuth, set);
    registerEach((r + "plain_atan2").c_str(), plainDirection, set);
    registerChunks((r + "batch_pairwise").c_str(), directionsPairwise, set);
    registerChunks((r + "batch_from_one").c_str(), directionsFromOne, set);
  }
  registerEach("exact_inverse/zelmora", zelmoraInverse, &globalSet);
  registerEach("exact_inverse/geographiclib", geographicLibInverse, &globalSet);
  registerEach("exact_inverse/proj", projInverse, &globalSet);
  registerSameArrays();
  benchmark::RegisterBenchmark("description/zelmora", descriptionZelmora);
  benchmark::RegisterBenchmark("description/snprintf", descriptionSnprintf);
  benchmark::RegisterBenchmark("description/fmt_format", descriptionFmt);
  benchmark::RegisterBenchmark("description_altitude/zelmora", descriptionAltitudeZelmora);
  benchmark::RegisterBenchmark("description_altitude/fmt_format", descriptionAltitudeFmt);
  benchmark::RegisterBenchmark("description_altitude/fmt_compiled", descriptionAltitudeFmtCompiled);
  benchmark::RegisterBenchmark("coordinateWithString/zelmora", parseZelmora);
  benchmark::RegisterBenchmark("coordinateWithString/sscanf", parseSscanf);
  benchmark::RegisterBenchmark("coordinateWithString/from_chars", parseFromChars);
  registerEntryForms("coordinateWithString_in_cache", inCacheSet);
  registerEntryForms("coordinateWithString_out_of_cache", outOfCacheSet);
  benchmark::RegisterBenchmark("post", post)->Arg(1)->Arg(10)->ArgName("observers");

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
