// The shared platform source under many first calls at once, and its atomic properties.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zelmora/sources/core_location_source.h"
#include "zelmora/sources/location_source.h"

namespace {

// Sizes the starting barrier, the answers and the thread loop alike; the three must agree or the
// barrier never opens.
constexpr int kThreads = 8;

TEST(SharedSource, ConcurrentFirstCallsMakeOneInstance) {
  // Counts down from 8; each thread spins until it reads 0.
  std::atomic<int> waiting{kThreads};
  std::vector<std::shared_ptr<ZMCoreLocationSource>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();  // all start together
      // Odd threads ask the subclass and even ones the base, so both entry points race. Each
      // writes only its own slot, so no lock is needed.
      answers[i] = i % 2 ? ZMCoreLocationSource::coreLocationSource()
                         : ZMLocationSource::CoreLocationSource();
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(answers[0], nullptr);
  for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
}

// Each written coordinate has equal latitude and longitude, so a read that mixed two writes would
// show a difference.
TEST(SharedSource, CurrentIsReadWholeWhileWritten) {
  auto source = ZMCoreLocationSource::coreLocationSource();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      source->setCurrent(ZMCoordinate::coordinateWithLongitude(i, i, 0, 0));
    }
    done = true;
  });
  while (!done) {
    if (auto c = source->current()) {
      EXPECT_EQ(c->latitude(), c->longitude());
    }
  }
  writer.join();
}

}  // namespace
