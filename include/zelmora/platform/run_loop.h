/// \file
/// RunLoop: the main run loop, the one place where the library's platform services wait for
/// file descriptors and timers and deliver their callbacks. Whatever a location manager (or any
/// other service) reports reaches its delegate on the thread that runs this loop.
///
/// run() returns when nothing is left to wait on, that is when no Activity is held any more
/// and every queued callback has run, or when stop() is called. While it runs, SIGINT, SIGTERM
/// and SIGHUP stop it cleanly, and stopSignal() tells which one did.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "zelmora/platform/export.h"

namespace zelmora::platform {

/// An event loop on one thread at a time; see the file's description.
class ZELMORA_EXPORT RunLoop {
 public:
  /// Proof that something still waits for events in the loop (a timer, a descriptor, a
  /// connection that may still speak). While one is held, run() keeps running. Copies share
  /// one hold; the hold ends when the last copy goes away or release() is called.
  class ZELMORA_EXPORT Activity {
   public:
    /// An activity that holds nothing.
    Activity() noexcept = default;
    /// Whether this copy still holds the loop.
    bool isHeld() const noexcept { return token_ != nullptr; }
    /// Lets go of this copy's share of the hold; harmless when it holds nothing.
    void release() noexcept { token_.reset(); }

   private:
    friend class RunLoop;
    explicit Activity(std::shared_ptr<void> token) noexcept : token_(std::move(token)) {}
    std::shared_ptr<void> token_;
  };

  /// The process's main run loop. It is never destroyed.
  static RunLoop& main();

  /// A loop of its own (tests, a service thread); most programs use main().
  RunLoop();
  /// Drops what is still queued without running it. No thread may be running the loop.
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  /// Runs the loop on the calling thread until nothing is left to wait on or stop() is called.
  /// One thread runs a loop at a time. Callbacks queued before run() wait for it. A second
  /// run() after the first returned goes on with whatever is queued or held then. An exception
  /// that a callback throws leaves run() and reaches its caller; the loop is then not running
  /// and may be run again.
  void run();

  /// Makes run() return as soon as the callback that is running (if any) has finished; what
  /// is still queued or held waits for the next run(). Safe from any thread; it has no effect
  /// while the loop is not running.
  void stop();

  /// Queues a callback to run on the loop's thread. Safe from any thread.
  void post(std::function<void()> callback);

  /// Holds the loop open until the answer is released. An Activity must not outlive its loop
  /// (the main loop lives for the whole process). Safe from any thread.
  Activity hold();

  /// Whether the calling thread is running this loop at this moment.
  bool isCurrentThread() const noexcept;

  /// The signal number (SIGINT, SIGTERM or SIGHUP) that ended the latest run(), or 0 when it
  /// ended otherwise or has not run. A new run() clears it.
  int stopSignal() const noexcept;

 private:
  // The platform's own services reach the loop's event machinery through this.
  friend struct RunLoopAccess;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelmora::platform
