#include "descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace zelmora::platform {

namespace {

// Done once per process; a forked child is a process of its own and checks again.
std::atomic<bool> reserved{false};
std::mutex reserving;

void reserve() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, since those below it are open by now, unless
    // another thread has just taken it: then there is nothing left to do for it.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return;
    if (null != fd) ::close(null);
  }
}

void registerForkHandlers() noexcept {
  // The lock is taken across fork() so that the child never starts with it held.
  static const bool registered =
      (::pthread_atfork([] { reserving.lock(); }, [] { reserving.unlock(); },
                        [] {
                          reserved.store(false);
                          reserving.unlock();
                        }),
       true);
  (void)registered;
}

}  // namespace

void reserveStandardDescriptors() noexcept {
  if (reserved.load(std::memory_order_acquire)) return;
  registerForkHandlers();
  std::lock_guard lock(reserving);
  if (reserved.load(std::memory_order_relaxed)) return;
  reserve();
  reserved.store(true, std::memory_order_release);
}

}  // namespace zelmora::platform
