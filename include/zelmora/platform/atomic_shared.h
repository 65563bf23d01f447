/// \file
/// A shared reference that many threads may read and replace at once: a reader gets the whole
/// old or the whole new reference, and what it gets stays valid while others replace it. This
/// is what the library's atomic properties are made of.
///
/// It stands in for std::atomic<std::shared_ptr<T>>, whose load() in the standard library of
/// GCC 12 releases its internal lock with relaxed ordering, so that the read of the stored
/// pointer is not ordered before a later store's write: a data race in the C++ memory model,
/// and one that ThreadSanitizer reports. A lock of its own gives the same contract with a proper
/// order.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace zelmora::platform {

/// A lock for sections of a few instructions, such as the copy or swap of a pointer: taking it
/// is one atomic exchange and giving it up one store, where a std::mutex takes an atomic
/// operation each way and a call into the C library. A thread that finds it taken spins, and
/// yields the processor after a few dozen tries in case the holder was preempted. Not
/// recursive; meets the standard's Lockable requirements (std::lock_guard takes it). Never hold
/// it across anything that may block or run other code.
class SpinLock {
 public:
  /// Waits until the lock is free and takes it.
  void lock() noexcept {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      for (int tries = 0; locked_.load(std::memory_order_relaxed); ++tries) {
        if (tries >= 64) std::this_thread::yield();
      }
    }
  }
  /// Takes the lock if it is free; true when it was taken.
  bool try_lock() noexcept {
    return !locked_.load(std::memory_order_relaxed) &&
           !locked_.exchange(true, std::memory_order_acquire);
  }
  /// Gives the lock up; only the thread that holds it may.
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

/// A std::shared_ptr<T> that any number of threads may load, store and exchange at once.
/// Every operation takes one SpinLock for the copy or swap of a pointer only; no object's
/// destructor runs under it.
template <typename T>
class AtomicShared {
 public:
  /// Holds null.
  AtomicShared() = default;
  /// Holds value (null too).
  explicit AtomicShared(std::shared_ptr<T> value) : value_(std::move(value)) {}
  /// Not copyable: a copy of the whole would not be atomic; load() the reference instead.
  AtomicShared(const AtomicShared&) = delete;
  /// Not copyable: a copy of the whole would not be atomic; load() the reference instead.
  AtomicShared& operator=(const AtomicShared&) = delete;

  /// A copy of the reference held now (null when it holds null).
  std::shared_ptr<T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  /// Replaces the reference held with value (null too); the old object is released after the
  /// lock is given up, and destroyed there if nobody else holds it.
  void store(std::shared_ptr<T> value) {
    // The old reference is dropped outside the lock: its destructor may run any code.
    exchange(std::move(value));
  }

  /// Replaces the reference held with value and answers the one it held, as one step.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    {
      std::lock_guard lock(mutex_);
      value_.swap(value);
    }
    return value;
  }

 private:
  mutable SpinLock mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace zelmora::platform
