// A shared reference that several threads may read and replace at once: the storage behind the
// library's atomic properties. A reader gets either the old or the new object, and that object
// stays alive for it while another thread replaces the field.
//
// It stands in for std::atomic<std::shared_ptr<T>>: the libstdc++ that Debian 12 ships (GCC 12)
// releases that type's internal lock with relaxed ordering in load(), which is a data race under
// the C++ memory model and is reported by ThreadSanitizer. A short mutex-guarded section has no
// such flaw; the old object is dropped outside the lock, so its destructor may take locks of
// its own.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace zelmora::platform {

template <typename T>
class AtomicShared {
 public:
  AtomicShared() noexcept = default;
  explicit AtomicShared(std::shared_ptr<T> value) noexcept : value_(std::move(value)) {}
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void store(std::shared_ptr<T> value) {
    {
      std::lock_guard lock(mutex_);
      value_.swap(value);
    }
    // `value` now holds the old object, released here, outside the lock.
  }

  // Stores `value` and answers the object held before.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_.swap(value);
    return value;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace zelmora::platform
