// pipeline_bench: the fix pipeline, from NMEA text to the kZMLocationUpdate observer.
//
// On one generated log of 100 000 epochs (GGA and RMC at 10 Hz, a walk of seeded random
// steps):
//   end_to_end/zelmora    the console program replaying the log at an unbounded pace, its log
//                         going to /dev/null, from exec to exit
//   end_to_end/zelmora_json  the same with --json, its JSON lines going to /dev/null too
//   end_to_end/gpsdecode  gpsd's own decoder on the same file, its JSON going to /dev/null
//   in_process/zelmora    the log replayed through the location manager and the source to an
//                         observer that counts the updates, with the log sink a no-op, in a
//                         process that has started a thread (built as pipeline_single_bench,
//                         the same alone in a process that has not)
//   in_process_sky/zelmora
//                         the same on the log with a receiver's satellites every cycle (GSA
//                         and three GPGSV and one GLGSV after the GGA and RMC), the sky
//                         observed too: time per fix, each fix bringing its sky
//   in_process_delivery/zelmora
//                         in_process/zelmora from the epoch's fix on: fixes made as the NMEA
//                         path makes them, handed to the manager by a backend of the bench
// and, on a pseudo-terminal standing in for a serial receiver:
//   receiver_latency      from writing the sentence that ends a cycle to the observer, over
//                         10 000 cycles (p50 and p99)
//   receiver_latency_gaps/zelmora
//                         the same over 1 000 cycles with 10 ms after each fix, the processors
//                         idle between them as between a 100 Hz receiver's cycles
//   receiver_latency_gaps/raw_read
//                         its peer: the same cycles on the same kind of pty read by a plain
//                         blocking read() loop on the main thread
// After the runs it prints each goal with our figure, the peer's, the ratio and whether it is
// met, and exits non-zero when one is missed. gpsdecode is looked for in $ZELMORA_GPSDECODE,
// then on PATH (Debian ships it in gpsd-clients).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zelmora/platform/log.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/recycling_allocator.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/location_manager.h"
#include "zelmora/sources/core_location_source.h"
#include "zelmora/sources/location_source.h"

extern char** environ;

namespace {

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using Clock = std::chrono::steady_clock;

constexpr int kEpochs = 100000;
constexpr int kCycles = 10000;
// receiver_latency_gaps: 10 ms after each fix before the next cycle is written, as a 100 Hz
// receiver leaves them, over fewer cycles so that a run stays within seconds.
constexpr auto kGap = std::chrono::milliseconds(10);
constexpr int kGapCycles = 1000;
constexpr std::uint64_t kSeed = 20261223;

std::string withChecksum(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum ^= c;
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// "ddmm.mmmm,N" or "dddmm.mmmm,E"
std::string angle(double value, int degreeDigits, char positive, char negative) {
  const char hemisphere = value >= 0 ? positive : negative;
  value = std::fabs(value);
  const int degrees = static_cast<int>(value);
  char text[32];
  std::snprintf(text, sizeof text, "%0*d%07.4f,%c", degreeDigits, degrees, (value - degrees) * 60.0,
                hemisphere);
  return text;
}

// One epoch's GGA and RMC at `tenths` of a second after 09:30:00.
std::pair<std::string, std::string> epochSentences(long tenths, double lat, double lon,
                                                   double course) {
  const long t = 9 * 36000 + 30 * 600 + tenths;
  char time[16];
  std::snprintf(time, sizeof time, "%02ld%02ld%02ld.%ld0", t / 36000 % 24, t / 600 % 60,
                t / 10 % 60, t % 10);
  const std::string where = angle(lat, 2, 'N', 'S') + "," + angle(lon, 3, 'E', 'W');
  char gga[160], rmc[160];
  std::snprintf(gga, sizeof gga, "GPGGA,%s,%s,1,%02ld,%.1f,%.1f,M,47.3,M,,", time, where.c_str(),
                8 + tenths / 1700 % 3, 0.9 + 0.3 * std::fabs(std::sin(tenths / 70.0)),
                168.0 + 1.5 * std::sin(tenths / 130.0));
  std::snprintf(rmc, sizeof rmc, "GPRMC,%s,A,%s,2.72,%.1f,140626,,,A", time, where.c_str(), course);
  return {withChecksum(gga), withChecksum(rmc)};
}

// The satellites of one cycle as a GPS and GLONASS receiver lists them: which are used, then
// twelve GPS in three GSV messages and four GLONASS in one, their SNRs moving with `tenths`.
std::vector<std::string> skySentences(long tenths) {
  std::vector<std::string> lines{
      withChecksum("GNGSA,A,3,02,05,07,12,13,15,18,20,,,,,1.6,0.9,1.3,1"),
      withChecksum("GNGSA,A,3,66,67,75,,,,,,,,,,1.6,0.9,1.3,2")};
  static constexpr int kGps[] = {2, 5, 7, 12, 13, 15, 18, 20, 24, 25, 29, 30};
  for (int m = 0; m < 3; ++m) {
    std::string body = "GPGSV,3," + std::to_string(m + 1) + ",12";
    for (int k = 0; k < 4; ++k) {
      const int prn = kGps[m * 4 + k];
      char sat[32];
      std::snprintf(sat, sizeof sat, ",%02d,%02d,%03d,%02ld", prn, 10 + prn * 2, prn * 12 % 360,
                    20 + (tenths + prn) % 25);
      body += sat;
    }
    lines.push_back(withChecksum(body));
  }
  lines.push_back(withChecksum("GLGSV,1,1,04,66,45,120,38,67,30,200,33,75,12,310,,76,05,020,22"));
  return lines;
}

// The log every pipeline benchmark reads, made once in a temporary directory.
class Inputs {
 public:
  static Inputs& get() {
    static Inputs inputs;
    return inputs;
  }
  ~Inputs() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& log() const { return log_; }
  const std::string& skyLog() const { return skyLog_; }

 private:
  Inputs() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelmora-pipeline-XXXXXX");
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    dir_ = pattern;
    log_ = (dir_ / "walk-10hz.nmea").string();
    skyLog_ = (dir_ / "walk-10hz-sky.nmea").string();
    std::ofstream out(log_, std::ios::binary), sky(skyLog_, std::ios::binary);
    std::mt19937_64 random(kSeed);
    std::normal_distribution<double> turn(0.0, 3.0);
    double lat = 45.764, lon = 4.8357, course = 20.0;
    for (long i = 0; i < kEpochs; ++i) {
      course = std::fmod(course + turn(random) + 360.0, 360.0);
      lat += 0.14 * std::cos(course * std::numbers::pi / 180.0) / 111132.0;
      lon += 0.14 * std::sin(course * std::numbers::pi / 180.0) / 77700.0;
      auto [gga, rmc] = epochSentences(i, lat, lon, course);
      out << gga << rmc;
      sky << gga << rmc;
      for (const auto& line : skySentences(i)) sky << line;
    }
  }
  std::filesystem::path dir_;
  std::string log_;
  std::string skyLog_;
};

std::string findOnPath(const std::string& program) {
  if (const char* given = std::getenv("ZELMORA_GPSDECODE"); given && *given) return given;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t begin = 0; begin <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
    const std::string candidate = dirs.substr(begin, end - begin) + "/" + program;
    if (end > begin && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return {};
}

// Runs a program to its end with stdin from `input` (or /dev/null) and stdout and stderr
// to /dev/null; answers its exit status.
int runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extraEnv, const std::string& input) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY,
                                   0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const auto& e : extraEnv) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (failed) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

[[maybe_unused]] void endToEndZelmora(benchmark::State& state) {
  const std::string log = Inputs::get().log();
  const std::vector<std::string> env{"ZELMORA_LOCATION=nmea:" + log + "?speed=1e12"};
  for (auto _ : state) {
    if (runProgram(ZELMORA_PROGRAM, {}, env, "") != 0) state.SkipWithError("zelmora failed");
  }
  state.SetItemsProcessed(state.iterations() * kEpochs);
}

// As endToEndZelmora, with --json: a JSON line on standard output beside every log line.
[[maybe_unused]] void endToEndZelmoraJson(benchmark::State& state) {
  const std::string log = Inputs::get().log();
  const std::vector<std::string> env{"ZELMORA_LOCATION=nmea:" + log + "?speed=1e12"};
  for (auto _ : state) {
    if (runProgram(ZELMORA_PROGRAM, {"--json"}, env, "") != 0)
      state.SkipWithError("zelmora failed");
  }
  state.SetItemsProcessed(state.iterations() * kEpochs);
}

[[maybe_unused]] void endToEndGpsdecode(benchmark::State& state) {
  const std::string program = findOnPath("gpsdecode");
  if (program.empty()) {
    state.SkipWithError("needs gpsdecode (Debian's gpsd-clients, or set ZELMORA_GPSDECODE)");
    return;
  }
  const std::string log = Inputs::get().log();
  for (auto _ : state) {
    if (runProgram(program, {}, {}, log) != 0) state.SkipWithError("gpsdecode failed");
  }
  state.SetItemsProcessed(state.iterations() * kEpochs);
}

void inProcessZelmora(benchmark::State& state) {
  const std::string setting = "nmea:" + Inputs::get().log() + "?speed=1e12";
  auto previous = zp::setLogSink([](std::string_view) {});
  auto& center = zp::NotificationCenter::defaultCenter();
  long updates = 0;
  const auto id = center.addObserver(kZMLocationUpdate, nullptr,
                                     [&updates](const zp::Notification&) { ++updates; });
  for (auto _ : state) {
    auto source = ZMCoreLocationSource::create(
        zpos::LocationManager::create(zpos::makeLocationBackend(setting)));
    source->startCoordinateUpdates();
    zp::RunLoop::main().run();
  }
  center.removeObserver(id);
  zp::setLogSink(std::move(previous));
  if (updates != state.iterations() * kEpochs) state.SkipWithError("updates went missing");
  state.SetItemsProcessed(updates);
}

// Hands the manager kEpochs fixes from one run-loop callback, each made as the NMEA path makes
// the fix of an epoch (its details, a source name shared by all, a recycled block), and lets
// the loop go: in_process/zelmora without the reading and parsing of the log.
class MadeFixesBackend final : public zpos::LocationBackend {
 public:
  void start(zp::RunLoop& loop, zpos::LocationBackendListener& listener) override {
    if (hold_.isHeld()) return;
    hold_ = loop.hold();
    loop.post([this, &listener] {
      const auto start = zpos::Fix::Clock::time_point(std::chrono::seconds(1798761600));
      for (int i = 0; i < kEpochs && hold_.isHeld(); ++i) {
        zpos::FixDetails details;
        details.mode = zpos::FixMode::ThreeD;
        details.quality = zpos::FixQuality::Autonomous;
        details.hdop = 0.9;
        details.satellitesUsed = 9;
        details.source = source_;
        const double step = 1e-5 * (i % 1000);
        listener.backendDidUpdate(std::allocate_shared<zpos::Fix>(
            zp::RecyclingAllocator<zpos::Fix>(), zpos::FixCoordinate{52.0 + step, 4.0 + step}, 12.5,
            4.5, 6.75, start + std::chrono::milliseconds(100 * i), 1.25, 87.5, std::move(details)));
      }
      hold_.release();
    });
  }
  void stop() override { hold_.release(); }
  std::string name() const override { return "made fixes"; }

 private:
  zp::RunLoop::Activity hold_;
  const std::shared_ptr<const std::string> source_ =
      std::make_shared<const std::string>("nmea:bench");
};

[[maybe_unused]] void inProcessDelivery(benchmark::State& state) {
  auto& center = zp::NotificationCenter::defaultCenter();
  long updates = 0;
  const auto id = center.addObserver(kZMLocationUpdate, nullptr,
                                     [&updates](const zp::Notification&) { ++updates; });
  for (auto _ : state) {
    auto source = ZMCoreLocationSource::create(
        zpos::LocationManager::create(std::make_unique<MadeFixesBackend>()));
    source->startCoordinateUpdates();
    zp::RunLoop::main().run();
  }
  center.removeObserver(id);
  if (updates != state.iterations() * kEpochs) state.SkipWithError("updates went missing");
  state.SetItemsProcessed(updates);
}

[[maybe_unused]] void inProcessSkyZelmora(benchmark::State& state) {
  const std::string setting = "nmea:" + Inputs::get().skyLog() + "?speed=1e12";
  auto previous = zp::setLogSink([](std::string_view) {});
  auto& center = zp::NotificationCenter::defaultCenter();
  long updates = 0, skies = 0;
  const auto id = center.addObserver(kZMLocationUpdate, nullptr,
                                     [&updates](const zp::Notification&) { ++updates; });
  const auto skyId =
      center.addObserver(kZMSkyUpdate, nullptr, [&skies](const zp::Notification&) { ++skies; });
  for (auto _ : state) {
    auto source = ZMCoreLocationSource::create(
        zpos::LocationManager::create(zpos::makeLocationBackend(setting)));
    source->startCoordinateUpdates();
    zp::RunLoop::main().run();
  }
  center.removeObserver(id);
  center.removeObserver(skyId);
  zp::setLogSink(std::move(previous));
  if (updates != state.iterations() * kEpochs || skies != updates) {
    state.SkipWithError("updates or skies went missing");
  }
  state.SetItemsProcessed(updates);
}

// A pseudo-terminal pair: the bench writes on the master side, the receiver reads the slave.
struct PseudoTerminal {
  PseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
      return;
    }
    path = name;
    // Held open in raw mode, so that what is written is read as written.
    slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave >= 0 && ::tcgetattr(slave, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(slave, TCSANOW, &t);
    }
  }
  ~PseudoTerminal() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  bool write(const std::string& text) const {
    return ::write(master, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  int master = -1, slave = -1;
  std::string path;
};

// The cycles' latencies of a receiver_latency run, p50, p99 and the longest, as counters.
[[maybe_unused]] void reportLatencies(benchmark::State& state, std::vector<double>& microseconds) {
  if (microseconds.empty()) return;
  std::sort(microseconds.begin(), microseconds.end());
  auto at = [&](double q) {
    return microseconds[static_cast<std::size_t>(q * static_cast<double>(microseconds.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = microseconds.back();
}

// Writes `cycles` cycles on the pty's master side in lockstep: each once the one before has been
// seen (`seenCount` above its index), `gap` after that. Answers false when a cycle was not seen
// within 2 s. The wait for the reader spins, so that the writer's own wake-up is not timed.
[[maybe_unused]] bool writeCycles(const PseudoTerminal& pty,
                                  const std::vector<std::pair<std::string, std::string>>& cycles,
                                  std::vector<Clock::time_point>& wrote,
                                  const std::atomic<int>& seenCount, Clock::duration gap) {
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    if (gap > Clock::duration::zero()) std::this_thread::sleep_for(gap);
    if (!pty.write(cycles[i].first)) return false;
    wrote[i] = Clock::now();
    if (!pty.write(cycles[i].second)) return false;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (seenCount.load(std::memory_order_acquire) <= static_cast<int>(i)) {
      if (Clock::now() > until) return false;
    }
  }
  return true;
}

[[maybe_unused]] std::vector<std::pair<std::string, std::string>> receiverCycles(int count) {
  std::vector<std::pair<std::string, std::string>> cycles;
  for (int i = 0; i < count; ++i) cycles.push_back(epochSentences(i, 45.0 + i * 1e-6, 4.8, 20.0));
  return cycles;
}

// From writing a cycle's GGA (its RMC follows at once) to the kZMLocationUpdate observer, on
// the main run loop's thread, through the nmea backend reading the pty's slave side.
[[maybe_unused]] void receiverLatency(benchmark::State& state, int count, Clock::duration gap) {
  PseudoTerminal pty;
  if (pty.slave < 0) {
    state.SkipWithError("cannot make a pseudo-terminal");
    return;
  }
  const auto cycles = receiverCycles(count);
  auto previous = zp::setLogSink([](std::string_view) {});
  auto& center = zp::NotificationCenter::defaultCenter();
  const auto n = static_cast<std::size_t>(count);
  std::vector<Clock::time_point> wrote(n), seen(n);
  std::atomic<int> updates{0};
  const auto id = center.addObserver(kZMLocationUpdate, nullptr, [&](const zp::Notification&) {
    const int k = updates.load(std::memory_order_relaxed);
    if (k < count) seen[static_cast<std::size_t>(k)] = Clock::now();
    updates.store(k + 1, std::memory_order_release);
  });
  std::vector<double> microseconds;
  for (auto _ : state) {
    updates = 0;
    auto source = ZMCoreLocationSource::create(zpos::LocationManager::create(
        zpos::makeLocationBackend("nmea:" + pty.path + "?baud=115200")));
    source->startCoordinateUpdates();
    std::atomic<bool> failed{false};
    std::thread writer([&] {
      failed = !writeCycles(pty, cycles, wrote, updates, gap);
      source->stopCoordinateUpdates();
    });
    zp::RunLoop::main().run();
    writer.join();
    if (failed) {
      state.SkipWithError("a cycle did not reach the observer within 2 s");
      break;
    }
    for (std::size_t k = 0; k < n; ++k) {
      microseconds.push_back(std::chrono::duration<double, std::micro>(seen[k] - wrote[k]).count());
    }
  }
  center.removeObserver(id);
  zp::setLogSink(std::move(previous));
  reportLatencies(state, microseconds);
}

// The peer: the same cycles on the same kind of pty, read by a plain blocking read() loop on
// the main thread, as our run loop reads it, timed when the RMC's line has ended. What lies
// between the two is ours: the run loop's wake-up, the NMEA reader, the manager, the source
// and the notification center.
[[maybe_unused]] void rawPtyLatency(benchmark::State& state, int count, Clock::duration gap) {
  PseudoTerminal pty;
  if (pty.slave < 0) {
    state.SkipWithError("cannot make a pseudo-terminal");
    return;
  }
  const auto cycles = receiverCycles(count);
  const auto n = static_cast<std::size_t>(count);
  std::vector<Clock::time_point> wrote(n), seen(n);
  std::atomic<int> lines{0};  // cycles whose two lines have been read
  std::vector<double> microseconds;
  for (auto _ : state) {
    lines = 0;
    const int fd = ::open(pty.path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("cannot open the pseudo-terminal");
      break;
    }
    std::atomic<bool> failed{false}, done{false};
    std::thread writer([&] {
      failed = !writeCycles(pty, cycles, wrote, lines, gap);
      done = true;
      if (failed) pty.write("\n\n");  // the reader is blocked in read(): it looks again
    });
    long ends = 0;
    char chunk[4096];
    while (!done && !failed && lines.load(std::memory_order_relaxed) < count) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      for (ssize_t k = 0; k < got; ++k) {
        if (chunk[k] != '\n' || ++ends % 2 != 0) continue;
        const int cycle = static_cast<int>(ends / 2) - 1;
        if (cycle < count) seen[static_cast<std::size_t>(cycle)] = Clock::now();
        lines.store(cycle + 1, std::memory_order_release);
      }
    }
    writer.join();
    ::close(fd);
    if (failed) {
      state.SkipWithError("a cycle was not read within 2 s");
      break;
    }
    for (std::size_t k = 0; k < n; ++k) {
      microseconds.push_back(std::chrono::duration<double, std::micro>(seen[k] - wrote[k]).count());
    }
  }
  reportLatencies(state, microseconds);
}

[[maybe_unused]] void receiverLatencyBackToBack(benchmark::State& state) {
  receiverLatency(state, kCycles, Clock::duration::zero());
}
[[maybe_unused]] void receiverLatencyGaps(benchmark::State& state) {
  receiverLatency(state, kGapCycles, kGap);
}
[[maybe_unused]] void rawPtyLatencyGaps(benchmark::State& state) {
  rawPtyLatency(state, kGapCycles, kGap);
}

#if defined(ZELMORA_BENCH_SINGLE_THREAD)
// pipeline_single_bench: the in-process replay alone, in a process that never starts a thread,
// as the console program is.
BENCHMARK(inProcessZelmora)
    ->Name("in_process_single_thread/zelmora")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
#else
BENCHMARK(endToEndZelmora)
    ->Name("end_to_end/zelmora")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(endToEndZelmoraJson)
    ->Name("end_to_end/zelmora_json")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(endToEndGpsdecode)
    ->Name("end_to_end/gpsdecode")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(inProcessZelmora)
    ->Name("in_process/zelmora")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(inProcessDelivery)
    ->Name("in_process_delivery/zelmora")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(inProcessSkyZelmora)
    ->Name("in_process_sky/zelmora")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(receiverLatencyBackToBack)
    ->Name("receiver_latency")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(receiverLatencyGaps)
    ->Name("receiver_latency_gaps/zelmora")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(rawPtyLatencyGaps)
    ->Name("receiver_latency_gaps/raw_read")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
#endif

// Keeps the real time and counters of each benchmark: the median of its repetitions when it
// has several, else its one run.
class Collector : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double realNs = 0.0;
    std::map<std::string, double> counters;
    bool skipped = false;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      Figures f;
      f.skipped = run.error_occurred;
      f.realNs = run.GetAdjustedRealTime() * nanosecondsPer(run.time_unit);
      for (const auto& [key, counter] : run.counters) f.counters[key] = counter.value;
      (aggregate ? medians_ : singles_)[run.run_name.function_name] = f;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Null when the benchmark did not run or was skipped.
  const Figures* find(const std::string& name) const {
    for (const auto* table : {&medians_, &singles_}) {
      if (auto it = table->find(name); it != table->end()) {
        return it->second.skipped ? nullptr : &it->second;
      }
    }
    return nullptr;
  }

 private:
  static double nanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1.0;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kMillisecond:
        return 1e6;
      default:
        return 1e9;
    }
  }
  std::map<std::string, Figures> medians_, singles_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Inputs::get();  // the log is made before any timing
#if defined(ZELMORA_BENCH_SINGLE_THREAD)
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
#else
  // From here on the process is one that has started a thread, as a program with a user
  // interface, a D-Bus service or a thread pool is: the C and C++ libraries then count references
  // and take locks with atomic instructions. The first run of receiver_latency would otherwise
  // switch them over, so that the in-process figure hung on the order of the runs.
  std::thread([] {}).join();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  auto figure = [&](const std::string& name) { return collector.find(name); };
  int missed = 0;
  std::printf("\n| goal | ours | peer | ratio | met |\n|---|---:|---:|---:|---|\n");
  const auto* ours = figure("end_to_end/zelmora");
  const auto* peer = figure("end_to_end/gpsdecode");
  if (ours && peer) {
    const double ratio = ours->realNs / peer->realNs;
    missed += ratio > 0.5;
    std::printf(
        "| zelmora end to end <= 0.5 x gpsdecode | %.0f k fixes/s | %.0f k fixes/s | %.3f | %s |\n",
        kEpochs / ours->realNs * 1e6, kEpochs / peer->realNs * 1e6, ratio,
        ratio <= 0.5 ? "yes" : "NO");
  } else {
    ++missed;
    std::printf("| zelmora end to end <= 0.5 x gpsdecode | not measured | | | NO |\n");
  }
  if (const auto* in = figure("in_process/zelmora")) {
    const double perSecond = kEpochs / in->realNs * 1e9;
    missed += perSecond < 1e6;
    std::printf("| in process >= 1 M fixes/s (log sink a no-op) | %.2f M fixes/s | | | %s |\n",
                perSecond / 1e6, perSecond >= 1e6 ? "yes" : "NO");
  } else {
    ++missed;
  }
  if (const auto* latency = figure("receiver_latency")) {
    const double p50 = latency->counters.at("p50_us"), p99 = latency->counters.at("p99_us");
    missed += p99 >= 1000.0;
    std::printf("| receiver on a pty: p99 < 1 ms (p50 %.1f us) | p99 %.1f us | | | %s |\n", p50,
                p99, p99 < 1000.0 ? "yes" : "NO");
  } else {
    ++missed;
  }
  benchmark::Shutdown();
  return missed ? 1 : 0;
#endif
}
