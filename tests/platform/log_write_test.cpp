// How the log writes to standard error: without a poll() per line where the kernel can write
// without waiting (a pipe, /dev/null), with one where it cannot (a terminal), and asking again
// after a second when standard error has been replaced. The test binary counts the library's
// poll() calls by defining poll() itself, ahead of the C library's.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/process.h"
#include "zelmora/platform/log.h"

namespace {

std::atomic<int> polls{0};

}  // namespace

// Declared here rather than by <poll.h>, whose fortified inline version would take the place
// of this definition.
struct pollfd;
extern "C" __attribute__((visibility("default"))) int poll(pollfd* fds, unsigned long count,
                                                           int timeout) {
  using Poll = int (*)(pollfd*, unsigned long, int);
  static const auto next = reinterpret_cast<Poll>(::dlsym(RTLD_NEXT, "poll"));
  polls.fetch_add(1, std::memory_order_relaxed);
  return next(fds, count, timeout);
}

namespace zelmora::platform {
namespace {

// What a non-blocking descriptor holds now.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

bool linesAre(const std::string& text, int count, const char* word) {
  const std::regex shape("(\\S+ \\S+ [^\\[ ]+\\[\\d+:\\d+\\] " + std::string(word) + " \\d+\\n){" +
                         std::to_string(count) + "}");
  return std::regex_match(text, shape);
}

constexpr int kLines = 20;

// Standard error as a pipe whose reader keeps up, or as /dev/null: each line is one write,
// with no poll() before it; the pipe's reader gets every line whole.
TEST(LogWrite, APipeOrDevNullTakesEachLineWithoutAPoll) {
  struct Case {
    const char* name;
    bool pipe;
  };
  for (const Case c : {Case{"pipe", true}, Case{"/dev/null", false}}) {
    SCOPED_TRACE(c.name);
    const int status = zelmora::test::runInChild([&] {
      int ends[2] = {-1, -1};
      if (c.pipe) {
        if (::pipe2(ends, O_NONBLOCK) != 0) return 10;
        ::fcntl(ends[1], F_SETFL, 0);  // blocking, as a program's standard error is
        ::dup2(ends[1], STDERR_FILENO);
      } else {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0) return 10;
        ::dup2(null, STDERR_FILENO);
      }
      polls = 0;
      for (int i = 0; i < kLines; ++i) log("line %d", i);
      if (polls != 0) return 1;
      if (c.pipe && !linesAre(drain(ends[0]), kLines, "line")) return 2;
      return 0;
    });
    EXPECT_EQ(status, 0) << "1: a line polled first, 2: the lines are not what was logged";
  }
}

// A terminal cannot say it would wait, so its lines are polled for as before; once standard
// error is a pipe instead, the log finds it out within a second and stops polling.
TEST(LogWrite, ATerminalIsPolledAndAPipeThatReplacesItIsNotAfterASecond) {
  const int status = zelmora::test::runInChild([] {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
      return 10;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave < 0 || ::tcgetattr(slave, &raw) != 0) return 10;
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    ::dup2(slave, STDERR_FILENO);
    polls = 0;
    for (int i = 0; i < kLines; ++i) log("tty %d", i);
    if (polls == 0) return 1;
    std::string seen;
    for (int tries = 0; tries < 200 && std::count(seen.begin(), seen.end(), '\n') < kLines;
         ++tries) {
      seen += drain(master);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!linesAre(seen, kLines, "tty")) return 2;

    int ends[2];
    if (::pipe2(ends, O_NONBLOCK) != 0) return 10;
    ::fcntl(ends[1], F_SETFL, 0);
    ::dup2(ends[1], STDERR_FILENO);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    polls = 0;
    for (int i = 0; i < kLines; ++i) log("pipe %d", i);
    if (polls != 0) return 3;
    return linesAre(drain(ends[0]), kLines, "pipe") ? 0 : 4;
  });
  EXPECT_EQ(status, 0) << "1: a terminal's lines were not polled for, 2: the terminal missed "
                          "lines, 3: the pipe's lines were still polled for a second on, 4: "
                          "the pipe's lines are not what was logged";
}

}  // namespace
}  // namespace zelmora::platform
