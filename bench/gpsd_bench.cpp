// gpsd_bench: how long a position takes from gpsd to the program. A gpsd of the benchmark's
// own is fed NMEA over UDP; each cycle is a GGA and then the RMC that ends it, and the time is
// taken from sending the RMC to the kZMLocationUpdate observer (through the gpsd backend, the
// location manager and ZMCoreLocationSource, on the main run loop's thread). 10 000 cycles,
// each with a time stamp of its own; the figures are the cycles' latencies, p50 and p99 among
// them, as Google Benchmark counters (in microseconds). Goal: p99 under 1 ms.
//
// The peer, raw_socket, is gpsd by itself on the same feed: a plain client blocked in recv()
// on gpsd's socket, timed to the TPV line. What lies between the two is ours (libgps's
// parsing, the run loop's wake-up, the manager, the source and the notification center); the
// tail of both is mostly the scheduler's on a busy machine, whose load average the report's
// context gives.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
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

// What the observer saw. It takes the time before it wakes the benchmark's thread, so that
// wake-up is not counted; the benchmark's thread sleeps meanwhile, leaving the cores to gpsd
// and the run loop.
std::mutex updateMutex;
std::condition_variable updated;
std::atomic<long> updates{0};
Clock::time_point lastUpdate;  // guarded by updateMutex

void observeUpdate() {
  const auto now = Clock::now();
  {
    std::lock_guard lock(updateMutex);
    lastUpdate = now;
    updates.fetch_add(1);
  }
  updated.notify_one();
}

// Waits until more than `seen` updates have arrived; answers when the last came.
std::optional<Clock::time_point> awaitUpdate(long seen, Clock::duration patience = kPatience) {
  std::unique_lock lock(updateMutex);
  if (!updated.wait_for(lock, patience, [seen] { return updates.load() > seen; })) {
    return std::nullopt;
  }
  return lastUpdate;
}

// The cycles' latencies of one run, in microseconds, and the counters made from them.
class Latencies {
 public:
  Latencies() { values_.reserve(kCycles); }
  void add(benchmark::State& state, std::optional<Clock::duration> took) {
    if (!took) {
      ++missed_;
      state.SetIterationTime(std::chrono::duration<double>(kPatience).count());
      return;
    }
    const double seconds = std::chrono::duration<double>(*took).count();
    values_.push_back(seconds * 1e6);
    state.SetIterationTime(seconds);
  }
  void report(benchmark::State& state) {
    std::sort(values_.begin(), values_.end());
    auto at = [&](double q) {
      if (values_.empty()) return 0.0;
      return values_[std::min(values_.size() - 1,
                              static_cast<std::size_t>(q * static_cast<double>(values_.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = values_.empty() ? 0.0 : values_.back();
    state.counters["missed"] = static_cast<double>(missed_);
  }

 private:
  std::vector<double> values_;
  long missed_ = 0;
};

// The cycles' times: one second apart, starting a day back, so that none repeats.
std::chrono::system_clock::time_point firstCycle() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
         std::chrono::hours(24);
}

bool gpsdMissing(benchmark::State& state) {
  const std::string missing = zelmora::test::gpsdUnavailable();
  if (missing.empty()) return false;
  state.SkipWithError(missing.c_str());
  return true;
}

void BM_Zelmora(benchmark::State& state) {
  if (gpsdMissing(state)) return;
  zelmora::test::GpsdInstance gpsd;
  ::setenv("ZELMORA_LOCATION", gpsd.setting().c_str(), 1);
  auto& center = zelmora::platform::NotificationCenter::defaultCenter();
  const auto observer =
      center.addObserver(kZMLocationUpdate, nullptr, [](const auto&) { observeUpdate(); });
  auto source = ZMCoreLocationSource::create();
  source->startCoordinateUpdates();
  std::thread loop([] { zelmora::platform::RunLoop::main().run(); });

  const auto first = firstCycle();
  int cycle = 0;
  auto feed = [&](Clock::duration patience = kPatience) -> std::optional<Clock::duration> {
    const auto e =
        zelmora::test::epochAt(first + std::chrono::seconds(cycle++), 48.1173, 11.5166667);
    const long seen = updates.load();
    gpsd.send(e.gga);
    const auto sent = Clock::now();
    gpsd.send(e.rmc);
    auto arrived = awaitUpdate(seen, patience);
    if (!arrived) return std::nullopt;
    return *arrived - sent;
  };
  // Until the backend listens (gpsd keeps nothing for a late client) and gpsd knows the cycle.
  const long before = updates.load();
  for (int warm = 0; warm < 500 && updates.load() - before < 3; ++warm) feed(10ms);

  Latencies latencies;
  for (auto _ : state) latencies.add(state, feed());

  source->stopCoordinateUpdates();
  loop.join();
  center.removeObserver(observer);
  ::unsetenv("ZELMORA_LOCATION");
  latencies.report(state);
}

// gpsd's side alone: its TPV line read by a plain blocking client.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval bound{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ok_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const char watch[] = "?WATCH={\"enable\":true,\"json\":true};\n";
    ok_ = ok_ && ::send(fd_, watch, sizeof watch - 1, MSG_NOSIGNAL) == sizeof watch - 1;
  }
  ~RawClient() { ::close(fd_); }
  bool ok() const { return ok_; }

  // Reads lines until one of gpsd's TPVs with a time; false after a second without one.
  bool awaitTimedTpv() {
    for (;;) {
      for (std::size_t eol; (eol = buffer_.find('\n')) != std::string::npos;) {
        const bool timed = buffer_.compare(0, 14, "{\"class\":\"TPV\"") == 0 &&
                           buffer_.substr(0, eol).find("\"time\":") != std::string::npos;
        buffer_.erase(0, eol + 1);
        if (timed) return true;
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool ok_ = false;
  std::string buffer_;
};

void BM_RawSocket(benchmark::State& state) {
  if (gpsdMissing(state)) return;
  zelmora::test::GpsdInstance gpsd;
  RawClient client(gpsd.port());
  if (!client.ok()) {
    state.SkipWithError("cannot watch gpsd");
    return;
  }
  const auto first = firstCycle();
  int cycle = 0;
  auto feed = [&]() -> std::optional<Clock::duration> {
    const auto e =
        zelmora::test::epochAt(first + std::chrono::seconds(cycle++), 48.1173, 11.5166667);
    gpsd.send(e.gga);
    const auto sent = Clock::now();
    gpsd.send(e.rmc);
    if (!client.awaitTimedTpv()) return std::nullopt;
    return Clock::now() - sent;
  };
  for (int timed = 0, warm = 0; warm < 50 && timed < 3; ++warm) timed += feed() ? 1 : 0;

  Latencies latencies;
  for (auto _ : state) latencies.add(state, feed());
  latencies.report(state);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

BENCHMARK(BM_Zelmora)
    ->Name("gpsd_fix_latency/zelmora")
    ->Iterations(kCycles)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSocket)
    ->Name("gpsd_fix_latency/raw_socket")
    ->Iterations(kCycles)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("load average before", loadAverage());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load average after: %s\n", loadAverage().c_str());
  return 0;
}
