// How promptly a run loop honours a stop while a backend reads: SIGINT or SIGTERM sent to the
// process, or a stop asked from another thread, some time after the loop started.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "support/watchdog.h"
#include "zelmora/platform/run_loop.h"

namespace zelmora::test {

// Runs `loop` on the calling thread. After `after`, a helper thread sends `signal` to the
// process, or calls `stop` when `signal` is 0. Answers the time from then until run()
// returned, or nullopt after recording a failure when run() did not return within 5 s or
// returned before it was told to.
inline std::optional<std::chrono::microseconds> timeToStop(
    platform::RunLoop& loop, int signal, const std::function<void()>& stop,
    std::chrono::milliseconds after = std::chrono::milliseconds(200)) {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> returned{false};
  std::atomic<bool> told{false};
  Clock::time_point toldAt;
  std::thread helper([&] {
    std::this_thread::sleep_for(after);
    // A signal after run() has returned would end the whole test process.
    if (returned) return;
    toldAt = Clock::now();
    told = true;
    if (signal != 0) {
      ::kill(::getpid(), signal);
    } else {
      stop();
    }
  });
  const bool inTime = runWithin(loop, std::chrono::seconds(5), "the run loop to honour the stop");
  const Clock::time_point end = Clock::now();
  returned = true;
  helper.join();
  if (!told) {
    ADD_FAILURE() << "the run loop returned before it was told to stop";
    return std::nullopt;
  }
  if (!inTime) return std::nullopt;
  if (signal != 0) {
    EXPECT_EQ(loop.stopSignal(), signal);
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(end - toldAt);
}

}  // namespace zelmora::test
