#include "zelmora/platform/recycling_allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zp = zelmora::platform;

namespace {

struct Payload {
  explicit Payload(int v) : value(v) {}
  int value;
  char filler[40] = {};
};

TEST(RecyclingAllocator, EverySizeGetsAnAlignedBlockOfItsOwn) {
  std::vector<std::pair<void*, std::size_t>> blocks;
  for (std::size_t bytes : {0, 1, 15, 16, 17, 100, 255, 256, 257, 4096}) {
    for (int i = 0; i < 3; ++i) {
      void* block = zp::allocateRecycled(bytes);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << bytes;
      std::memset(block, 0xa5, bytes);  // the whole size is usable (ASan checks it)
      blocks.emplace_back(block, bytes);
    }
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (std::size_t j = i + 1; j < blocks.size(); ++j) EXPECT_NE(blocks[i].first, blocks[j].first);
  }
  // Given back twice over, so that the thread keeps spares and reuses them.
  for (int round = 0; round < 2; ++round) {
    for (auto& [block, bytes] : blocks) zp::deallocateRecycled(block, bytes);
    for (auto& [block, bytes] : blocks) {
      block = zp::allocateRecycled(bytes);
      std::memset(block, 0x5a, bytes);
    }
  }
  for (auto& [block, bytes] : blocks) zp::deallocateRecycled(block, bytes);
  zp::deallocateRecycled(nullptr, 16);
}

TEST(RecyclingAllocator, ObjectsAreNewAndWeakReferencesToTheGoneStayExpired) {
  std::vector<std::weak_ptr<Payload>> gone;
  for (int i = 0; i < 200; ++i) {
    auto p = std::allocate_shared<Payload>(zp::RecyclingAllocator<Payload>(), i);
    EXPECT_EQ(p->value, i);
    EXPECT_EQ(p->filler[39], 0);
    for (const auto& g : gone) ASSERT_TRUE(g.expired());
    gone.push_back(p);
  }
  gone.clear();  // the weak references were all that held the blocks
  std::vector<int, zp::RecyclingAllocator<int>> v(1000, 7);  // beyond the largest block
  EXPECT_EQ(v[999], 7);
}

// Objects made on one thread and released on others, which keep the blocks and make their own
// objects in them, while the maker goes on: what ThreadSanitizer and AddressSanitizer check.
TEST(RecyclingAllocator, BlocksReleasedOnAnotherThreadServeThatThread) {
  constexpr int kPerThread = 20000;
  constexpr int kThreads = 4;
  std::mutex mutex;
  std::vector<std::shared_ptr<Payload>> handed;
  std::atomic<bool> making{true};
  std::thread maker([&] {
    for (int i = 0; i < kThreads * kPerThread; ++i) {
      auto p = std::allocate_shared<Payload>(zp::RecyclingAllocator<Payload>(), i);
      std::lock_guard lock(mutex);
      handed.push_back(std::move(p));
    }
    making = false;
  });
  std::atomic<long> checked{0};
  std::vector<std::thread> takers;
  for (int t = 0; t < kThreads; ++t) {
    takers.emplace_back([&] {
      for (;;) {
        std::shared_ptr<Payload> p;
        {
          std::lock_guard lock(mutex);
          if (!handed.empty()) {
            p = std::move(handed.back());
            handed.pop_back();
          }
        }
        if (!p) {
          if (!making) {
            std::lock_guard lock(mutex);
            if (handed.empty()) return;
          }
          std::this_thread::yield();
          continue;
        }
        const int value = p->value;
        p.reset();  // the block is this thread's now
        auto own = std::allocate_shared<Payload>(zp::RecyclingAllocator<Payload>(), -value);
        if (own->value == -value) checked.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  maker.join();
  for (auto& t : takers) t.join();
  EXPECT_EQ(checked.load(), kThreads * kPerThread);
}

}  // namespace
