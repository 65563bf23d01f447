// Fences at scale: 100 000 polygon regions of 24 geodesic edges each, from 1 to 8 km across,
// spread over Europe (36° to 70° N, 10° W to 40° E, about 40 % of it covered), and 4096 fixes
// over the same area in random order with accuracies from 5 to 50 m: every fix is a jump, so
// each leaves the regions of the one before and enters those it lands in.
//
// The monitor with its R-tree beside a plain loop that weighs every region against each fix
// with the same rules (Region::placement, whose box test rejects most regions at once, and
// the same entered/left state), on the same regions and fixes. ns per fix.
#include <benchmark/benchmark.h>

#include <GeographicLib/Geodesic.hpp>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "zelmora/platform/notification_center.h"
#include "zelmora/regions/monitor.h"
#include "zelmora/regions/region.h"

namespace {

using zelmora::regions::GeoPoint;
using zelmora::regions::Placement;
using zelmora::regions::Polygon;
using zelmora::regions::Region;
using zelmora::regions::Ring;
using zelmora::regions::Sample;

constexpr int kRegions = 100000;
constexpr int kVertices = 24;
constexpr int kFixes = 4096;

struct Inputs {
  std::vector<Region> regions;
  std::vector<Sample> fixes;
};

const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    std::mt19937_64 random(100000);
    std::uniform_real_distribution<double> lat(36.0, 70.0), lon(-10.0, 40.0);
    std::uniform_real_distribution<double> size(500.0, 4000.0), jitter(0.6, 1.0);
    std::uniform_real_distribution<double> accuracy(5.0, 50.0);
    const auto& g = GeographicLib::Geodesic::WGS84();
    in.regions.reserve(kRegions);
    for (int i = 0; i < kRegions; ++i) {
      const GeoPoint centre{lat(random), lon(random)};
      const double radius = size(random);
      Ring ring;
      for (int v = 0; v < kVertices; ++v) {
        GeoPoint p;
        g.Direct(centre.latitude, centre.longitude, 360.0 * v / kVertices, radius * jitter(random),
                 p.latitude, p.longitude);
        ring.push_back(p);
      }
      in.regions.push_back(Region::polygon(std::to_string(i), Polygon{ring, {}}));
    }
    const auto start = std::chrono::system_clock::now();
    for (int i = 0; i < kFixes; ++i) {
      in.fixes.push_back(
          Sample{{lat(random), lon(random)}, accuracy(random), start + std::chrono::seconds(i)});
    }
    return in;
  }();
  return made;
}

void monitorWithIndex(benchmark::State& state) {
  const Inputs& in = inputs();
  zelmora::platform::NotificationCenter center;
  zelmora::regions::Monitor monitor(center);
  for (const Region& r : in.regions) monitor.add(r);
  std::size_t i = 0;
  for (auto _ : state) {
    monitor.update(in.fixes[i++ % in.fixes.size()]);
  }
  state.SetItemsProcessed(state.iterations());
}

void plainLoop(benchmark::State& state) {
  const Inputs& in = inputs();
  std::vector<char> inside(in.regions.size());
  std::size_t i = 0, changes = 0;
  for (auto _ : state) {
    const Sample& fix = in.fixes[i++ % in.fixes.size()];
    for (std::size_t r = 0; r < in.regions.size(); ++r) {
      const Placement p = in.regions[r].placement(fix.position, fix.horizontalAccuracy);
      if (!inside[r] && p == Placement::Inside) {
        inside[r] = 1;
        ++changes;
      } else if (inside[r] && p == Placement::Outside) {
        inside[r] = 0;
        ++changes;
      }
    }
    benchmark::DoNotOptimize(changes);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(monitorWithIndex)->Name("fences/monitor");
BENCHMARK(plainLoop)->Name("fences/plain_loop");

BENCHMARK_MAIN();
