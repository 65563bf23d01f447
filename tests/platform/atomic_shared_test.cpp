// The lock behind the atomic properties, and the property itself, under threads that contend
// for them; the concurrency label runs both under ThreadSanitizer, which reports a lock that
// does not order what it guards.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zelmora/platform/atomic_shared.h"

namespace {

using zelmora::platform::AtomicShared;
using zelmora::platform::SpinLock;

TEST(SpinLock, OneHolderAtATime) {
  SpinLock lock;
  long counter = 0;  // plain: only the lock orders the threads' updates
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard hold(lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);

  ASSERT_TRUE(lock.try_lock());
  std::thread other([&] { EXPECT_FALSE(lock.try_lock()); });
  other.join();
  lock.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

// Readers see only whole references to objects that are still alive, while writers replace
// them; every object is destroyed once, after the last reference to it.
TEST(AtomicShared, ReadersGetWholeLiveReferencesWhileWritersReplaceThem) {
  struct Tracked {
    explicit Tracked(int v, std::atomic<int>& alive) : value(v), alive_(alive) { ++alive_; }
    ~Tracked() { --alive_; }
    const int value;
    std::atomic<int>& alive_;
  };
  std::atomic<int> alive{0};
  AtomicShared<Tracked> shared(std::make_shared<Tracked>(0, alive));
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        const auto seen = shared.load();
        if (!seen || seen->value < 0 || seen->value > 2 * 20000 + 1) ++bad;
      }
    });
  }
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 1; i <= 20000; ++i) {
        if (i % 2) {
          shared.store(std::make_shared<Tracked>(2 * i + w, alive));
        } else {
          EXPECT_TRUE(shared.exchange(std::make_shared<Tracked>(2 * i + w, alive)));
        }
      }
    });
  }
  for (std::size_t t = 3; t < threads.size(); ++t) threads[t].join();
  stop = true;
  for (std::size_t t = 0; t < 3; ++t) threads[t].join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(alive.load(), 1);  // the one held now
  shared.store(nullptr);
  EXPECT_EQ(alive.load(), 0);
}

}  // namespace
