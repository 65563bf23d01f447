// The run loop's machinery, for the platform's services that wait in it (descriptors, timers,
// the D-Bus connection). Nothing outside src/platform sees it.
#pragma once

#include <atomic>
#include <optional>
#include <thread>

#include <asio/io_context.hpp>

#include "asio_types.h"
#include "zelmora/platform/run_loop.h"

namespace zelmora::platform {

// Hidden: the library's own machinery, never part of its exported interface.
struct __attribute__((visibility("hidden"))) RunLoop::Impl {
  asio::io_context io;
  std::atomic<long> holds{0};
  std::atomic<std::thread::id> runner{};
  std::atomic<int> stopSignal{0};
  // Only touched on the loop's thread while run() runs.
  SignalSet* signals = nullptr;
  bool signalsArmed = false;
  unsigned long runNumber = 0;
  unsigned long armNumber = 0;

  void armSignals();
  // Called on the loop's thread: with nothing held, the signal wait is all that keeps run()
  // going, so it is ended and run() returns once the queue is empty.
  void checkIdle();
};

struct RunLoopAccess {
  static RunLoop::Impl& impl(RunLoop& loop) noexcept { return *loop.impl_; }
};

// The io_context on which a loop's timers and descriptors wait.
inline asio::io_context& ioContextOf(RunLoop& loop) noexcept {
  return RunLoopAccess::impl(loop).io;
}

}  // namespace zelmora::platform
