// gpsd_bench: how long a position takes from gpsd to the program. A gpsd of the benchmark's
// own is fed NMEA over UDP; each cycle is a GGA and then the RMC that ends it, and the time is
// taken from sending the RMC to the kZMLocationUpdate observer (through the gpsd backend, the
// location manager and ZMCoreLocationSource, on the main run loop's thread). 10 000 cycles,
// each with a time stamp of its own; the figures are the cycles' latencies, p50 and p99 among
// them, as Google Benchmark counters (in microseconds). Goal: p99 under 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/gpsd_instance.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/sources/core_location_source.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCycles = 10000;
constexpr auto kPatience = 1s;  // for one cycle; a cycle that takes longer counts as missed

std::atomic<long> updates{0};
std::atomic<Clock::rep> lastUpdate{0};

// Waits, spinning, until more than `seen` updates have arrived; answers when the last came.
std::optional<Clock::time_point> awaitUpdate(long seen) {
  const auto deadline = Clock::now() + kPatience;
  while (updates.load(std::memory_order_acquire) <= seen) {
    if (Clock::now() >= deadline) return std::nullopt;
  }
  return Clock::time_point(Clock::duration(lastUpdate.load(std::memory_order_relaxed)));
}

void BM_GpsdFixLatency(benchmark::State& state) {
  const std::string missing = zelmora::test::gpsdUnavailable();
  if (!missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  zelmora::test::GpsdInstance gpsd;
  ::setenv("ZELMORA_LOCATION", gpsd.setting().c_str(), 1);
  auto& center = zelmora::platform::NotificationCenter::defaultCenter();
  const auto observer = center.addObserver(kZMLocationUpdate, nullptr, [](const auto&) {
    lastUpdate.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    updates.fetch_add(1, std::memory_order_release);
  });
  auto source = ZMCoreLocationSource::create();
  source->startCoordinateUpdates();
  std::thread loop([] { zelmora::platform::RunLoop::main().run(); });

  // The cycles' times: one second apart, starting a day back, so that none repeats.
  const auto first = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                     std::chrono::hours(24);
  int cycle = 0;
  auto feed = [&](bool timed) -> std::optional<Clock::duration> {
    const auto e =
        zelmora::test::epochAt(first + std::chrono::seconds(cycle++), 48.1173, 11.5166667);
    const long seen = updates.load(std::memory_order_acquire);
    gpsd.send(e.gga);
    const auto sent = Clock::now();
    gpsd.send(e.rmc);
    auto arrived = awaitUpdate(seen);
    if (!arrived || !timed) return std::nullopt;
    return *arrived - sent;
  };
  // Until the backend listens (gpsd keeps nothing for a late client) and gpsd knows the cycle.
  for (int warm = 0; warm < 500 && updates.load() < 3; ++warm) {
    feed(false);
    std::this_thread::sleep_for(5ms);
  }

  std::vector<double> latencies;
  latencies.reserve(kCycles);
  long missed = 0;
  for (auto _ : state) {
    const auto took = feed(true);
    if (!took) {
      ++missed;
      state.SetIterationTime(std::chrono::duration<double>(kPatience).count());
      continue;
    }
    const double seconds = std::chrono::duration<double>(*took).count();
    latencies.push_back(seconds * 1e6);
    state.SetIterationTime(seconds);
  }

  source->stopCoordinateUpdates();
  loop.join();
  center.removeObserver(observer);
  ::unsetenv("ZELMORA_LOCATION");

  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1,
                              static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = latencies.empty() ? 0.0 : latencies.back();
  state.counters["missed"] = static_cast<double>(missed);
  state.counters["p99_goal_met"] = (missed == 0 && at(0.99) < 1000.0) ? 1 : 0;
}

BENCHMARK(BM_GpsdFixLatency)
    ->Name("gpsd_fix_latency")
    ->Iterations(kCycles)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
