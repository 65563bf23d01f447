#include "zelmora/platform/log.h"

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "descriptors.h"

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

// Whether this thread is inside the sink: a message it logs from there goes to standard
// error, since the sink's lock is held.
thread_local bool insideSink = false;

// The ids of the line prefix, asked of the kernel once per process and once per thread. A
// forked child starts with its parent's copies, so it forgets them.
std::atomic<pid_t> processId{0};
thread_local pid_t threadId = 0;
std::once_flag forkHandlerOnce;

void forgetIds() noexcept {
  processId.store(0, std::memory_order_relaxed);
  threadId = 0;  // the child's one thread is the one that forked
}

pid_t currentProcessId() noexcept {
  pid_t pid = processId.load(std::memory_order_relaxed);
  if (pid == 0) {
    // Registered before the first id is cached, so that no child keeps a stale one.
    std::call_once(forkHandlerOnce, [] { ::pthread_atfork(nullptr, nullptr, forgetIds); });
    pid = ::getpid();
    processId.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

pid_t currentThreadId() noexcept {
  if (threadId == 0) threadId = static_cast<pid_t>(::syscall(SYS_gettid));
  return threadId;
}

bool needsEscape(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

// The message with every control character but tab written out, so that one message is
// always one line: "\n" for a newline, "\xNN" for the others.
void appendEscaped(fmt::memory_buffer& out, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : message) {
    const auto c = static_cast<unsigned char>(ch);
    if (!needsEscape(c)) {
      out.push_back(ch);
    } else if (c == '\n') {
      out.append(std::string_view("\\n"));
    } else {
      const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escaped, escaped + 4);
    }
  }
}

// The parts of the line prefix that change seldom, kept per thread: the date and time to the
// second, rebuilt when the second changes, and " program[pid:tid] ", rebuilt when the ids do
// (after a fork).
struct PrefixCache {
  time_t second = -1;
  char stamp[64] = {};
  std::size_t stampLength = 0;
  pid_t pid = 0, tid = 0;
  char ids[128] = {};
  std::size_t idsLength = 0;
};
thread_local PrefixCache prefixCache;

// The prefix's parts are formatted by fmt::format, which the shared libfmt performs, rather
// than by fmt::format_to_n, which would compile all of fmt's formatting into this file. They
// are rebuilt seldom, so the string in between costs nothing that shows.
template <std::size_t N>
std::size_t copyTruncated(char (&to)[N], const std::string& from) {
  const std::size_t n = std::min(from.size(), N);
  std::copy_n(from.data(), n, to);
  return n;
}

void appendLogLine(fmt::memory_buffer& out, std::string_view message) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  PrefixCache& c = prefixCache;
  if (now.tv_sec != c.second) {
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    c.stampLength =
        copyTruncated(c.stamp, fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                                           local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                           local.tm_hour, local.tm_min, local.tm_sec));
    c.second = now.tv_sec;
  }
  const pid_t pid = currentProcessId(), tid = currentThreadId();
  if (pid != c.pid || tid != c.tid || c.idsLength == 0) {
    c.idsLength =
        copyTruncated(c.ids, fmt::format(" {}[{}:{}] ", program_invocation_short_name, pid, tid));
    c.pid = pid;
    c.tid = tid;
  }
  const auto ms = static_cast<int>(now.tv_nsec / 1000000);
  const char millis[] = {'.', static_cast<char>('0' + ms / 100),
                         static_cast<char>('0' + ms / 10 % 10), static_cast<char>('0' + ms % 10)};
  out.append(c.stamp, c.stamp + c.stampLength);
  out.append(millis, millis + 4);
  out.append(c.ids, c.ids + c.idsLength);
  bool plain = true;
  for (const char ch : message) plain = plain && !needsEscape(static_cast<unsigned char>(ch));
  if (plain)
    out.append(message);
  else
    appendEscaped(out, message);
  out.push_back('\n');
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

void writeLine(std::string_view message) {
  reserveStandardDescriptors();  // never write into a descriptor that took number 2
  fmt::memory_buffer line;
  appendLogLine(line, message);
  writeAll(STDERR_FILENO, {line.data(), line.size()});  // one write() keeps the line whole
}

}  // namespace

std::string formatLogLine(std::string_view message) {
  fmt::memory_buffer line;
  appendLogLine(line, message);
  return fmt::to_string(line);
}

LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(state().mutex);
  std::swap(state().sink, sink);
  return sink;
}

void logMessage(std::string_view message) {
  if (insideSink) return writeLine(message);
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.sink) return writeLine(message);
  struct Inside {
    Inside() { insideSink = true; }
    ~Inside() { insideSink = false; }
  } inside;
  s.sink(message);
}

}  // namespace zelmora::platform
