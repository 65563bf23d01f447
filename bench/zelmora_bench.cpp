// zelmora_bench: the library's hot paths beside their peers, on the same inputs, in one binary.
//
// Each operation runs over a fixed set of 1024 coordinate pairs drawn from a seeded generator
// and cycled, so that the compiler can fold nothing and the branch predictor learns nothing
// a real caller would not give it. bench/run turns the JSON output into a table of ratios.
// Before the timings the binary measures how far distanceTo strays from the exact geodesic
// and puts the figures in the report's context.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <GeographicLib/Geodesic.hpp>
#include <boost/geometry/core/cs.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/srs/spheroid.hpp>
#include <boost/geometry/strategies/geographic/azimuth.hpp>
#include <boost/geometry/strategies/geographic/distance_andoyer.hpp>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/text.h"

namespace {

namespace bg = boost::geometry;
using zelmora::platform::Notification;
using zelmora::platform::NotificationCenter;
using zelmora::platform::Text;

using BoostPoint = bg::model::point<double, 2, bg::cs::geographic<bg::degree>>;

constexpr std::size_t kInputs = 1024;  // a power of two: the index is cycled with a mask
constexpr std::size_t kMask = kInputs - 1;
constexpr std::uint64_t kSeed = 20261222;
constexpr double kDegToRad = std::numbers::pi / 180.0;

// The distance bands of the accuracy report, in metres; each gets a quarter of the inputs.
struct Band {
  const char* label;
  double low, high;  // m
};
constexpr std::array<Band, 4> kBands{{{"<100 km", 10.0, 100e3},
                                      {"100-1000 km", 100e3, 1000e3},
                                      {"1000-10000 km", 1000e3, 10000e3},
                                      {">10000 km", 10000e3, 19990e3}}};

std::size_t bandOf(double metres) {
  if (metres < 100e3) return 0;
  if (metres < 1000e3) return 1;
  if (metres < 10000e3) return 2;
  return 3;
}

struct Pair {
  double lat1, lon1, lat2, lon2;  // degrees
};

// Pairs spread over the whole globe: the first point uniform on the sphere, the second at a
// random azimuth and at a log-uniform geodesic distance within the band (i mod 4), shuffled.
std::vector<Pair> makePairs(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> angle(-180.0, 180.0);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  const auto& wgs84 = GeographicLib::Geodesic::WGS84();
  std::vector<Pair> pairs(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Band& band = kBands[i % kBands.size()];
    Pair& p = pairs[i];
    p.lat1 = std::asin(unit(rng)) / kDegToRad;
    p.lon1 = angle(rng);
    const double s = band.low * std::pow(band.high / band.low, fraction(rng));  // m
    wgs84.Direct(p.lat1, p.lon1, angle(rng), s, p.lat2, p.lon2);
  }
  std::shuffle(pairs.begin(), pairs.end(), rng);
  return pairs;
}

// The same pairs in every form the contenders take them.
struct Inputs {
  std::vector<Pair> pairs;
  std::vector<std::shared_ptr<ZMCoordinate>> a, b;  // altitude 0: the plain printed form
  std::vector<std::shared_ptr<ZMCoordinate>> withAltitude;
  std::vector<BoostPoint> pa, pb;
  std::vector<Text> texts;  // the parse form; every other one with an altitude group
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs r;
    r.pairs = makePairs(kInputs, kSeed);
    std::mt19937_64 rng(kSeed + 1);
    std::uniform_real_distribution<double> altitude(-400.0, 8000.0);  // m
    for (std::size_t i = 0; i < kInputs; ++i) {
      const Pair& p = r.pairs[i];
      r.a.push_back(ZMCoordinate::coordinateWithLongitude(p.lon1, p.lat1, 0.0, 0.0));
      r.b.push_back(ZMCoordinate::coordinateWithLongitude(p.lon2, p.lat2, 0.0, 0.0));
      r.withAltitude.push_back(
          ZMCoordinate::coordinateWithLongitude(p.lon1, p.lat1, altitude(rng), 0.0));
      r.pa.emplace_back(p.lon1, p.lat1);
      r.pb.emplace_back(p.lon2, p.lat2);
      const ZMCoordinate& c = *r.a[i];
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
  return in;
}

// --- distanceTo ---

void distanceZelmora(benchmark::State& state) {
  const Inputs& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(in.a[i]->distanceTo(in.b[i].get()));
    i = (i + 1) & kMask;
  }
}

void distanceBoostAndoyer(benchmark::State& state) {
  const Inputs& in = inputs();
  const bg::strategy::distance::andoyer<bg::srs::spheroid<double>> andoyer;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(andoyer.apply(in.pa[i], in.pb[i]));
    i = (i + 1) & kMask;
  }
}

void distanceGeographicLib(benchmark::State& state) {
  const Inputs& in = inputs();
  const auto& wgs84 = GeographicLib::Geodesic::WGS84();
  std::size_t i = 0;
  for (auto _ : state) {
    const Pair& p = in.pairs[i];
    double s12;
    wgs84.Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s12);
    benchmark::DoNotOptimize(s12);
    i = (i + 1) & kMask;
  }
}

// --- directionTo ---

void directionZelmora(benchmark::State& state) {
  const Inputs& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(in.a[i]->directionTo(in.b[i].get()));
    i = (i + 1) & kMask;
  }
}

void directionBoostAndoyer(benchmark::State& state) {
  const Inputs& in = inputs();
  const bg::strategy::azimuth::geographic<bg::strategy::andoyer, bg::srs::spheroid<double>> andoyer;
  std::size_t i = 0;
  for (auto _ : state) {
    // Boost's azimuth takes radians; the conversion belongs to its side, as ours is in ours.
    const Pair& p = in.pairs[i];
    double azimuth;  // rad
    andoyer.apply(p.lon1 * kDegToRad, p.lat1 * kDegToRad, p.lon2 * kDegToRad, p.lat2 * kDegToRad,
                  azimuth);
    benchmark::DoNotOptimize(azimuth);
    i = (i + 1) & kMask;
  }
}

// --- description ---

constexpr const char* kPrintedFormat = "%c%.0lf\u00b0 %.4lf' %c%.0lf\u00b0 %.4lf'%s";

// The printed format through snprintf, fed the coordinate's own decomposition.
int printWithSnprintf(char* out, std::size_t size, const ZMCoordinate& c, const char* suffix) {
  return std::snprintf(out, size, kPrintedFormat, c.latitudeHemisphere(), c.latitudeDegrees(),
                       c.latitudeMinutes(), c.longitudeHemisphere(), c.longitudeDegrees(),
                       c.longitudeMinutes(), suffix);
}

void descriptionZelmora(benchmark::State& state) {
  const Inputs& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = in.a[i]->description();
    benchmark::DoNotOptimize(text.data());
    i = (i + 1) & kMask;
  }
}

void descriptionSnprintf(benchmark::State& state) {
  const Inputs& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    char text[96];
    benchmark::DoNotOptimize(printWithSnprintf(text, sizeof text, *in.a[i], ""));
    benchmark::ClobberMemory();
    i = (i + 1) & kMask;
  }
}

// With an altitude the suffix " MSL%+.1f" is looked up in the catalogs and formatted too.
void descriptionAltitudeZelmora(benchmark::State& state) {
  const Inputs& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    std::string text = in.withAltitude[i]->description();
    benchmark::DoNotOptimize(text.data());
    i = (i + 1) & kMask;
  }
}

void descriptionAltitudeSnprintf(benchmark::State& state) {
  const Inputs& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    const ZMCoordinate& c = *in.withAltitude[i];
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, " MSL%+.1f", c.altitude());
    char text[128];
    benchmark::DoNotOptimize(printWithSnprintf(text, sizeof text, c, suffix));
    benchmark::ClobberMemory();
    i = (i + 1) & kMask;
  }
}

// --- coordinateWithString ---

constexpr const char* kParseFormat = "%c%lf' %lf\" %c%lf %lf\" MSL%lf";

void parseZelmora(benchmark::State& state) {
  const Inputs& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZMCoordinate::coordinateWithString(in.texts[i]));
    i = (i + 1) & kMask;
  }
}

void parseSscanf(benchmark::State& state) {
  const Inputs& in = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    char lonHemisphere = 0, latHemisphere = 0;
    double lonDegrees = 0, lonMinutes = 0, latDegrees = 0, latMinutes = 0, altitude = 0;
    const int n = std::sscanf(in.texts[i].c_str(), kParseFormat, &lonHemisphere, &lonDegrees,
                              &lonMinutes, &latHemisphere, &latDegrees, &latMinutes, &altitude);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(lonHemisphere);
    benchmark::DoNotOptimize(lonMinutes / 60.0 + lonDegrees);
    benchmark::DoNotOptimize(latHemisphere);
    benchmark::DoNotOptimize(latMinutes / 60.0 + latDegrees);
    benchmark::DoNotOptimize(altitude);
    i = (i + 1) & kMask;
  }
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
}

// --- accuracy and agreement, into the report's context ---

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
    benchmark::AddCustomContext(prefix + std::to_string(k + 1) + " " + kBands[k].label,
                                summarise(errors[k]));
  }
  benchmark::AddCustomContext(prefix + "4a of which 10000-19000 km", summarise(far));
  benchmark::AddCustomContext(prefix + "4b of which >19000 km", summarise(nearAntipodal));
}

// Confirms the contenders compute the same thing, so that the timings compare like with like.
void reportAgreement() {
  const Inputs& in = inputs();
  std::size_t printed = 0, parsed = 0;
  // Degrees between our course on the sphere and Boost's on the ellipsoid, under and over
  // 10000 km: they part most where the geodesic nears the antipode.
  double worstCourse[2] = {0.0, 0.0};
  const auto& wgs84 = GeographicLib::Geodesic::WGS84();
  const bg::strategy::azimuth::geographic<bg::strategy::andoyer, bg::srs::spheroid<double>> andoyer;
  for (std::size_t i = 0; i < kInputs; ++i) {
    char text[96];
    printWithSnprintf(text, sizeof text, *in.a[i], "");
    printed += in.a[i]->description() == text;

    const auto c = ZMCoordinate::coordinateWithString(in.texts[i]);
    char lonH = 0, latH = 0;
    double lonD = 0, lonM = 0, latD = 0, latM = 0, alt = 0;
    const int n = std::sscanf(in.texts[i].c_str(), kParseFormat, &lonH, &lonD, &lonM, &latH, &latD,
                              &latM, &alt);
    const double lat = (latM / 60.0 + latD) * (latH == 'S' ? -1.0 : 1.0);
    const double lon = (lonM / 60.0 + lonD) * (lonH == 'W' ? -1.0 : 1.0);
    parsed += n >= 6 && c && c->latitude() == lat && c->longitude() == lon && c->altitude() == alt;

    const Pair& p = in.pairs[i];
    double azimuth;  // rad
    andoyer.apply(p.lon1 * kDegToRad, p.lat1 * kDegToRad, p.lon2 * kDegToRad, p.lat2 * kDegToRad,
                  azimuth);
    double difference = std::fabs(in.a[i]->directionTo(in.b[i].get()) - azimuth / kDegToRad);
    difference = std::fmod(difference, 360.0);
    double s12;  // m
    wgs84.Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s12);
    double& worst = worstCourse[s12 < 10000e3 ? 0 : 1];
    worst = std::max(worst, std::min(difference, 360.0 - difference));
  }
  benchmark::AddCustomContext("description equals snprintf",
                              std::to_string(printed) + " of " + std::to_string(kInputs));
  benchmark::AddCustomContext("coordinateWithString equals sscanf",
                              std::to_string(parsed) + " of " + std::to_string(kInputs));
  char text[64];
  std::snprintf(text, sizeof text, "%.3f degrees under 10000 km, %.3f over", worstCourse[0],
                worstCourse[1]);
  benchmark::AddCustomContext("directionTo vs Boost azimuth, largest difference", text);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  reportAgreement();
  reportAccuracy("input set", inputs().pairs);
  reportAccuracy("sweep", makePairs(4 * 65536, kSeed + 2));

  benchmark::RegisterBenchmark("distanceTo/zelmora", distanceZelmora);
  benchmark::RegisterBenchmark("distanceTo/boost_andoyer", distanceBoostAndoyer);
  benchmark::RegisterBenchmark("distanceTo/geographiclib_inverse", distanceGeographicLib);
  benchmark::RegisterBenchmark("directionTo/zelmora", directionZelmora);
  benchmark::RegisterBenchmark("directionTo/boost_andoyer", directionBoostAndoyer);
  benchmark::RegisterBenchmark("description/zelmora", descriptionZelmora);
  benchmark::RegisterBenchmark("description/snprintf", descriptionSnprintf);
  benchmark::RegisterBenchmark("description_altitude/zelmora", descriptionAltitudeZelmora);
  benchmark::RegisterBenchmark("description_altitude/snprintf", descriptionAltitudeSnprintf);
  benchmark::RegisterBenchmark("coordinateWithString/zelmora", parseZelmora);
  benchmark::RegisterBenchmark("coordinateWithString/sscanf", parseSscanf);
  benchmark::RegisterBenchmark("post", post)->Arg(1)->Arg(10)->ArgName("observers");

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
