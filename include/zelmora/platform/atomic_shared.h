/// \file
/// A shared reference that many threads may read and replace at once: a reader gets the whole
/// old or the whole new reference, and what it gets stays valid while others replace it. This
/// is what the library's atomic properties are made of.
///
/// It stands in for std::atomic<std::shared_ptr<T>>, whose load() in the standard library of
/// GCC 12 releases its internal lock with relaxed ordering, so that the read of the stored
/// pointer is not ordered before a later store's write: a data race in the C++ memory model,
/// and one that ThreadSanitizer reports. A mutex gives the same contract with a proper order.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace zelmora::platform {

/// A std::shared_ptr<T> that any number of threads may load, store and exchange at once.
/// Every operation takes one mutex for the copy of a pointer only; no object's destructor runs
/// under it.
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
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace zelmora::platform
