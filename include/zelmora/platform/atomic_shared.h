// A shared reference that many threads may read and replace at once: a reader gets the whole
// old or the whole new reference, and what it gets stays valid while others replace it. This
// is what the library's atomic properties are made of.
//
// It stands in for std::atomic<std::shared_ptr<T>>, whose load() in the standard library of
// GCC 12 releases its internal lock with relaxed ordering, so that the read of the stored
// pointer is not ordered before a later store's write: a data race in the C++ memory model,
// and one that ThreadSanitizer reports. A mutex gives the same contract with a proper order.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace zelmora::platform {

template <typename T>
class AtomicShared {
 public:
  AtomicShared() = default;
  explicit AtomicShared(std::shared_ptr<T> value) : value_(std::move(value)) {}
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void store(std::shared_ptr<T> value) {
    // The old reference is dropped outside the lock: its destructor may run any code.
    exchange(std::move(value));
  }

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
