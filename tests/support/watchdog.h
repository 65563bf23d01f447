// Bounded waits for tests: a run loop that does not return by itself within its bound is
// stopped and the test fails with what it was waiting for, instead of hanging until CTest's
// timeout.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "zelmora/platform/run_loop.h"

namespace zelmora::test {

// Runs `loop` on the calling thread. Answers true when run() returned by itself within
// `bound`; otherwise stops the loop, records a test failure naming `what`, and answers false.
inline bool runWithin(platform::RunLoop& loop, std::chrono::milliseconds bound,
                      const std::string& what) {
  std::mutex mutex;
  std::condition_variable done;
  bool returned = false;
  bool fired = false;
  std::thread dog([&] {
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, bound, [&] { return returned; })) {
      fired = true;
      loop.stop();
    }
  });
  try {
    loop.run();
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      returned = true;
    }
    done.notify_all();
    dog.join();
    throw;
  }
  {
    std::lock_guard lock(mutex);
    returned = true;
  }
  done.notify_all();
  dog.join();
  if (fired) {
    ADD_FAILURE() << "the run loop was still running after " << bound.count() << " ms, waiting for "
                  << what;
  }
  return !fired;
}

// Polls `ready` every millisecond until it answers true or `bound` has passed.
inline bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zelmora::test
