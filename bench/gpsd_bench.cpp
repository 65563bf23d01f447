// gpsd_bench: how long a position takes from gpsd to the program. A gpsd of the benchmark's
// own is fed NMEA over UDP; each cycle is a GGA and then the RMC that ends it, and the time is
// taken from sending the RMC to the kZMLocationUpdate observer (through the gpsd backend, the
// location manager and ZMCoreLocationSource, on the main run loop's thread). 10 000 cycles,
// each with a time stamp of its own; the figures are the cycles' latencies, p50 and p99 among
// them, as Google Benchmark counters (in microseconds). Goal: p99 under 1 ms.
//
// The peer, raw_socket, is gpsd by itself on the same feed: a plain client blocked in recv()
// on gpsd's socket, timed to the TPV line. What lies between the two is ours (reading gpsd's
// JSON, the run loop's wake-up, the manager, the source and the notification center); the
// tail of both is mostly the scheduler's on a busy machine, whose load average the report's
// context gives.
//
// With gaps, gpsd_fix_latency_gaps/*: the same over 1 000 cycles with 10 ms after each fix, as
// a 100 Hz receiver leaves them, so that the processors fall idle between fixes. The peer,
// raw_socket, is then the plain client on a thread of its own, woken from the gap as our run
// loop is, handing the time to the benchmark's thread as our observer does; raw_epoll is that
// client waiting in epoll_wait() and reading without blocking, as any event loop does; and
// raw_same_thread is the client on the sending thread, which wakes on a processor it left a
// moment before and so pays no wake-up from idle.
//
// The flood, gpsd_flood/zelmora: 100 000 TPV reports, each with a time of its own, written at
// once by a gpsd of the benchmark's own making (tests/support/fake_gpsd.h) as fast as the
// socket takes them, and read through the same way to the observer; the figure is the time
// per fix, and fixes_per_s its rate. Beside it, gpsd_flood/read_lines: the same stream read by
// a plain client that only counts lines, the floor of any reader.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

#include "support/fake_gpsd.h"
#include "support/gpsd_instance.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/sources/core_location_source.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCycles = 10000;
constexpr auto kPatience = 1s;  // for one cycle; a cycle that takes longer counts as missed
// With gaps: 10 ms between a fix and the next cycle, as a 100 Hz receiver leaves them, over
// fewer cycles so that a run stays within seconds.
constexpr auto kGap = 10ms;
constexpr int kGapCycles = 1000;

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

// gap: how long the benchmark waits after each cycle's fix before sending the next, so that
// the processors fall idle between fixes as they do between a receiver's cycles.
void zelmoraLatency(benchmark::State& state, Clock::duration gap) {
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
  for (auto _ : state) {
    if (gap > Clock::duration::zero()) std::this_thread::sleep_for(gap);
    latencies.add(state, feed());
  }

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
  // Makes a recv() blocked on another thread return at once.
  void shutdown() { ::shutdown(fd_, SHUT_RDWR); }
  int fd() const { return fd_; }

  // As awaitTimedTpv(), but as an event loop reads: waited for in epoll_wait(), then read
  // without blocking until the socket has no more.
  bool awaitTimedTpvPolled(int epoll) {
    for (;;) {
      for (std::size_t eol; (eol = buffer_.find('\n')) != std::string::npos;) {
        const bool timed = buffer_.compare(0, 14, "{\"class\":\"TPV\"") == 0 &&
                           buffer_.substr(0, eol).find("\"time\":") != std::string::npos;
        buffer_.erase(0, eol + 1);
        if (timed) return true;
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      epoll_event event{};
      if (::epoll_wait(epoll, &event, 1, 1000) <= 0) return false;
    }
  }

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

void rawSameThreadLatency(benchmark::State& state, Clock::duration gap) {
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
  for (auto _ : state) {
    if (gap > Clock::duration::zero()) std::this_thread::sleep_for(gap);
    latencies.add(state, feed());
  }
  latencies.report(state);
}

// The same client on a thread of its own, as our run loop is: it blocks in recv() and takes
// the time as it has the TPV, and the benchmark's thread, which sent the RMC, waits for it as
// it waits for our observer. Beside zelmora with gaps, this is the peer: a client on the
// sending thread wakes on a processor it left a moment before, whereas a reader that has
// slept through the gap wakes as our loop does.
void rawSocketLatency(benchmark::State& state, Clock::duration gap, bool polled) {
  if (gpsdMissing(state)) return;
  zelmora::test::GpsdInstance gpsd;
  RawClient client(gpsd.port());
  if (!client.ok()) {
    state.SkipWithError("cannot watch gpsd");
    return;
  }
  std::atomic<bool> ending{false};
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event watched{};
  watched.events = EPOLLIN;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, client.fd(), &watched);
  std::thread reader([&] {
    while (!ending) {
      if (polled ? client.awaitTimedTpvPolled(epoll) : client.awaitTimedTpv()) observeUpdate();
    }
  });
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
  const long before = updates.load();
  for (int warm = 0; warm < 500 && updates.load() - before < 3; ++warm) feed(10ms);

  Latencies latencies;
  for (auto _ : state) {
    if (gap > Clock::duration::zero()) std::this_thread::sleep_for(gap);
    latencies.add(state, feed());
  }
  ending = true;
  client.shutdown();
  reader.join();
  ::close(epoll);
  latencies.report(state);
}

void BM_Zelmora(benchmark::State& state) {
  zelmoraLatency(state, Clock::duration::zero());
}
void BM_RawSocket(benchmark::State& state) {
  rawSameThreadLatency(state, Clock::duration::zero());
}
void BM_RawSameThreadGaps(benchmark::State& state) {
  rawSameThreadLatency(state, kGap);
}
void BM_ZelmoraGaps(benchmark::State& state) {
  zelmoraLatency(state, kGap);
}
void BM_RawSocketGaps(benchmark::State& state) {
  rawSocketLatency(state, kGap, false);
}
void BM_RawEpollGaps(benchmark::State& state) {
  rawSocketLatency(state, kGap, true);
}

// --- The flood ---

constexpr int kFloodFixes = 100000;

// The greeting of a gpsd with one receiver and the flood's reports, one second apart.
const std::string& floodStream() {
  static const std::string stream = [] {
    std::string all = zelmora::test::kGpsdGreeting;
    all.reserve(all.size() + kFloodFixes * 200);
    const auto first = std::chrono::sys_days(std::chrono::year(2026) / 1 / 1);
    for (int i = 0; i < kFloodFixes; ++i) {
      const auto t = first + std::chrono::seconds(i);
      const auto day = std::chrono::floor<std::chrono::days>(t);
      const std::chrono::year_month_day date(day);
      const std::chrono::hh_mm_ss<std::chrono::seconds> hms(t - day);
      char line[256];
      std::snprintf(line, sizeof line,
                    "{\"class\":\"TPV\",\"device\":\"/dev/ttyACM0\",\"mode\":3,"
                    "\"time\":\"%04d-%02u-%02uT%02d:%02d:%02d.000Z\",\"ept\":0.005,"
                    "\"lat\":48.117300000,\"lon\":11.516666667,\"altHAE\":592.3000,"
                    "\"altMSL\":545.4000,\"epv\":34.500,\"track\":84.4000,\"speed\":11.524,"
                    "\"eph\":17.100}\r\n",
                    static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                    static_cast<unsigned>(date.day()), static_cast<int>(hms.hours().count()),
                    static_cast<int>(hms.minutes().count()),
                    static_cast<int>(hms.seconds().count()));
      all += line;
    }
    return all;
  }();
  return stream;
}

// A fake gpsd that writes the flood once `go` is set, and the moment it began.
struct FloodServer {
  std::atomic<bool> go{false};
  std::atomic<bool> connected{false};
  Clock::time_point began;
  zelmora::test::FakeGpsd gpsd{[this](int, int fd) {
    connected = true;
    while (!go && !gpsd.ending()) std::this_thread::sleep_for(1ms);
    gpsd.write(fd, floodStream());
    return true;
  }};
  void start() {
    began = Clock::now();
    go = true;
  }
};

void reportFlood(benchmark::State& state, std::optional<Clock::duration> took) {
  if (!took) {
    state.SkipWithError("the flood did not arrive within 30 s");
    return;
  }
  const double seconds = std::chrono::duration<double>(*took).count();
  state.SetIterationTime(seconds / kFloodFixes);
  state.counters["fixes_per_s"] = kFloodFixes / seconds;
}

void BM_Flood(benchmark::State& state) {
  floodStream();
  FloodServer server;
  ::setenv("ZELMORA_LOCATION", server.gpsd.setting().c_str(), 1);
  auto& center = zelmora::platform::NotificationCenter::defaultCenter();
  const auto observer =
      center.addObserver(kZMLocationUpdate, nullptr, [](const auto&) { observeUpdate(); });
  auto source = ZMCoreLocationSource::create();
  source->startCoordinateUpdates();
  std::thread loop([] { zelmora::platform::RunLoop::main().run(); });
  for (int i = 0; i < 5000 && !server.connected; ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // the greeting's reply, WATCH, is read by then
  for (auto _ : state) {
    const long before = updates.load();
    server.start();
    std::optional<Clock::duration> took;
    {
      std::unique_lock lock(updateMutex);
      if (updated.wait_for(lock, 30s, [&] { return updates.load() >= before + kFloodFixes; })) {
        took = lastUpdate - server.began;
      }
    }
    reportFlood(state, took);
  }
  source->stopCoordinateUpdates();
  loop.join();
  center.removeObserver(observer);
  ::unsetenv("ZELMORA_LOCATION");
}

void BM_FloodReadLines(benchmark::State& state) {
  floodStream();
  FloodServer server;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.gpsd.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval bound{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("cannot connect to the fake gpsd");
    ::close(fd);
    return;
  }
  for (auto _ : state) {
    server.start();
    long lines = 0;
    const long wanted = kFloodFixes + 3;  // and the greeting's three
    char chunk[65536];
    while (lines < wanted) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      lines += std::count(chunk, chunk + n, '\n');
    }
    reportFlood(state, lines >= wanted ? std::optional(Clock::now() - server.began) : std::nullopt);
  }
  ::close(fd);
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
BENCHMARK(BM_ZelmoraGaps)
    ->Name("gpsd_fix_latency_gaps/zelmora")
    ->Iterations(kGapCycles)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSocketGaps)
    ->Name("gpsd_fix_latency_gaps/raw_socket")
    ->Iterations(kGapCycles)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawEpollGaps)
    ->Name("gpsd_fix_latency_gaps/raw_epoll")
    ->Iterations(kGapCycles)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSameThreadGaps)
    ->Name("gpsd_fix_latency_gaps/raw_same_thread")
    ->Iterations(kGapCycles)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Flood)->Name("gpsd_flood/zelmora")->Iterations(1)->UseManualTime();
BENCHMARK(BM_FloodReadLines)->Name("gpsd_flood/read_lines")->Iterations(1)->UseManualTime();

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
