// Linked into a test binary, this makes the kernel's membarrier() unavailable to it, as it is
// on a kernel built without it or under a container's seccomp profile, so that the library's
// path for such systems runs. It changes nothing in the library: a seccomp filter, installed
// before main() and before the library first asks, answers every membarrier() with ENOSYS.
#include <errno.h>
#include <seccomp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// Before the binary's other constructors, which may already post notifications.
[[gnu::constructor(101)]] void refuseMembarrier() {
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  const bool installed =
      filter && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(membarrier), 0) == 0 &&
      ::seccomp_load(filter) == 0;
  if (filter) ::seccomp_release(filter);
  if (!installed) {
    std::fputs("without_membarrier: cannot install the seccomp filter\n", stderr);
    std::abort();
  }
}

TEST(Kernel, AnswersThatItHasNoMembarrier) {
  errno = 0;
  EXPECT_EQ(::syscall(SYS_membarrier, 0, 0, 0), -1);  // MEMBARRIER_CMD_QUERY
  EXPECT_EQ(errno, ENOSYS);
}

}  // namespace
