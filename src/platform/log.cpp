#include "zelmora/platform/log.h"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

namespace zelmora::platform {

namespace {

struct LogState {
  std::mutex mutex;
  LogSink sink;
};

// Never destroyed, so that logging from static destructors still works.
LogState& state() {
  static auto* s = new LogState;
  return *s;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string formatLogLine(std::string_view message) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  const auto tid = static_cast<long>(::syscall(SYS_gettid));
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {}[{}:{}] {}\n",
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, now.tv_nsec / 1000000,
                     program_invocation_short_name, ::getpid(), tid, message);
}

LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(state().mutex);
  std::swap(state().sink, sink);
  return sink;
}

void logMessage(std::string_view message) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (s.sink)
    s.sink(message);
  else
    writeAll(STDERR_FILENO, formatLogLine(message));  // one write() keeps the line whole
}

}  // namespace zelmora::platform
