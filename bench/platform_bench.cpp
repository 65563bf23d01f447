// The platform layer under load: notification posts from one and from eight threads at once,
// beside a center that takes a lock and a shared reference per post (the obvious design,
// which the library's center replaced), and the log's line prefix.
//
// Every thread posts the same name to the same center, which has one observer for it, with a
// sender of its own that each post copies (as a caller passing a named shared_ptr does); the
// _nosender rows post no object. The observer counts in a counter of its thread's. With
// real time, a row's time is the wall time per post over all threads together (its
// items_per_second the total rate), so time(1 thread) / time(8 threads) is the scaling.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelmora/platform/log.h"
#include "zelmora/platform/notification_center.h"

namespace {

using zelmora::platform::Notification;
using zelmora::platform::NotificationCenter;
using zelmora::platform::Object;
using zelmora::platform::Text;

thread_local std::uint64_t delivered = 0;

const Text& postedName() {
  static const Text name("ZMBenchDidChangeNotification");
  return name;
}

// The peer: a copy-on-write list behind a mutex, each post copying the shared pointer to the
// list under the lock, and each notification sharing the name.
class LockedCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  void addObserver(const Text& name, Handler handler) {
    std::lock_guard lock(mutex_);
    auto list = std::make_shared<List>(*list_);
    list->push_back({name, std::move(handler)});
    list_ = std::move(list);
  }
  void post(const Text& name, std::shared_ptr<Object> object) {
    const Notification notification(name, std::move(object));
    std::shared_ptr<const List> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot = list_;
    }
    for (const auto& [observed, handler] : *snapshot)
      if (observed.isNull() || observed == notification.name()) handler(notification);
  }

 private:
  using List = std::vector<std::pair<Text, Handler>>;
  std::mutex mutex_;
  std::shared_ptr<const List> list_ = std::make_shared<const List>();
};

NotificationCenter& benchCenter() {
  static auto* center = [] {
    auto* c = new NotificationCenter;
    c->addObserver(postedName(), nullptr, [](const Notification&) { ++delivered; });
    return c;
  }();
  return *center;
}

LockedCenter& lockedCenter() {
  static auto* center = [] {
    auto* c = new LockedCenter;
    c->addObserver(postedName(), [](const Notification&) { ++delivered; });
    return c;
  }();
  return *center;
}

template <typename Center>
void runPosts(benchmark::State& state, Center& center) {
  const auto sender = std::make_shared<Object>();
  const Text& name = postedName();
  const std::uint64_t before = delivered;
  for (auto _ : state) center.post(name, sender);
  if (delivered - before != static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("an observer missed a post");
  state.SetItemsProcessed(state.iterations());
}

void postZelmora(benchmark::State& state) {
  runPosts(state, benchCenter());
}

void postNoSender(benchmark::State& state) {
  NotificationCenter& center = benchCenter();
  const Text& name = postedName();
  const std::uint64_t before = delivered;
  for (auto _ : state) center.post(name);
  if (delivered - before != static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("an observer missed a post");
  state.SetItemsProcessed(state.iterations());
}

void postLocked(benchmark::State& state) {
  runPosts(state, lockedCenter());
}

// The prefix of every standard-error line: time, program, process and thread ids.
void logLine(benchmark::State& state) {
  const std::string message = "onLocationUpdate:<ZMCoordinate: 0x5581e2a0> N51° 30.4440'";
  for (auto _ : state) {
    std::string line = zelmora::platform::formatLogLine(message);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Both centers exist before the timed threads start.
int main(int argc, char** argv) {
  // A process that has started a thread, from the first run on: the C and C++ libraries count
  // references and take locks with atomic instructions from then on, and the single thread's
  // figures would otherwise hang on whether an eight-thread run came before them.
  std::thread([] {}).join();
  benchCenter();
  lockedCenter();
  benchmark::RegisterBenchmark("notification_post/zelmora", postZelmora)
      ->Threads(1)
      ->Threads(8)
      ->UseRealTime();
  benchmark::RegisterBenchmark("notification_post_nosender/zelmora", postNoSender)
      ->Threads(1)
      ->Threads(8)
      ->UseRealTime();
  benchmark::RegisterBenchmark("notification_post/locked_snapshot", postLocked)
      ->Threads(1)
      ->Threads(8)
      ->UseRealTime();
  benchmark::RegisterBenchmark("log_line/zelmora", logLine)->Threads(1)->Threads(8)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
