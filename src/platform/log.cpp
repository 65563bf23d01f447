#include "zelmora/platform/log.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "byte_scan.h"
#include "descriptors.h"
#include "zelmora/platform/time_text.h"

namespace zelmora::platform {

namespace {

// What standard error has not taken yet.
struct Backlog {
  std::string rest;           // the end of a line cut short, written before anything else
  unsigned long dropped = 0;  // lines not written at all since the last that was
  bool stalled = false;       // the last write did not finish in time: the next does not wait
  // Until then standard error is taken not to write without waiting (a terminal, a regular file
  // on most filesystems), and each write is asked of poll() first. Asked again a second later,
  // since the descriptor may have been replaced by then. The clock's epoch while it does write so.
  std::chrono::steady_clock::time_point pollUntil{};
};

struct LogState {
  std::mutex mutex;
  LogSink sink;
  Backlog backlog;  // standard error's, under the mutex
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

// The message with every control character but tab written out, so that one message is
// always one line: "\n" for a newline, "\xNN" for the others.
void appendEscaped(fmt::memory_buffer& out, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < message.size(); ++i) {
    const std::size_t plainEnd = logPlainEnd(message, i);
    out.append(message.data() + i, message.data() + plainEnd);
    if (plainEnd == message.size()) break;
    i = plainEnd;
    const auto c = static_cast<unsigned char>(message[i]);
    if (c == '\n') {
      out.append(std::string_view("\\n"));
    } else {
      const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escaped, escaped + 4);
    }
  }
}

// The parts of the line prefix that change seldom, kept per thread: the local date and time to
// the second, rebuilt when the second changes, and " program[pid:tid] ", rebuilt when the ids do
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
    // The text of the second's start, less its three digits of milliseconds.
    const std::string stamp =
        timeText(std::chrono::system_clock::from_time_t(now.tv_sec), TimeZone::Local);
    c.stampLength = copyTruncated(c.stamp, stamp.substr(0, stamp.size() - 3));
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
  const char millis[] = {static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                         static_cast<char>('0' + ms % 10)};
  out.append(c.stamp, c.stamp + c.stampLength);
  out.append(millis, millis + 3);
  out.append(c.ids, c.ids + c.idsLength);
  if (logPlainEnd(message) == message.size())
    out.append(message);
  else
    appendEscaped(out, message);
  out.push_back('\n');
}

// How long one line may wait for standard error to take it. A reader that is merely slow gets
// this long; a reader that is gone (a pipe no one reads, a stopped terminal) costs the program
// this much once, and the lines after it no wait at all until standard error takes one again,
// so that nothing the run loop does, handling a signal included, waits on the log.
constexpr std::chrono::milliseconds kWriteBound{5};

// Writes what fd takes of data at once, without waiting (RWF_NOWAIT): the kernel answers
// EAGAIN where a write would wait, and EOPNOTSUPP for a file that cannot say so (a terminal, a
// regular file on most filesystems). Answers as write() does.
ssize_t writeWithoutWaiting(int fd, std::string_view data) {
  iovec part{const_cast<char*>(data.data()), data.size()};
  return ::pwritev2(fd, &part, 1, -1, RWF_NOWAIT);
}

// Writes as much of data as standard error takes before the deadline, and answers how much
// that was. It never blocks. Where the kernel writes without waiting (a pipe, a socket,
// /dev/null), each part is simply written so, one system call a line while the reader keeps
// up; elsewhere, and for a part that would wait, it writes only when poll() says the
// descriptor takes more, and at most PIPE_BUF bytes at a time, which a pipe or a terminal
// that polls writable takes without waiting. Done past the deadline only while the descriptor
// takes bytes at once. noWait says whether to try the first way, and is cleared when the
// kernel does not offer it for this descriptor.
std::size_t writeWithin(int fd, std::string_view data, std::chrono::milliseconds bound,
                        bool& noWait) {
  std::size_t written = 0;
  // The line's time to wait starts when it first has to wait: a line that goes out at once
  // reads no clock.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  while (written < data.size()) {
    if (noWait) {
      const ssize_t n = writeWithoutWaiting(
          fd, data.substr(written, std::min<std::size_t>(PIPE_BUF, data.size() - written)));
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) noWait = false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!deadline) deadline = now + bound;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
    pollfd ready{fd, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) {
      if (left.count() <= 0) break;
      continue;
    }
    if (polled <= 0 || (ready.revents & POLLNVAL)) break;
    const std::size_t chunk = std::min<std::size_t>(data.size() - written, PIPE_BUF);
    const ssize_t n = ::write(fd, data.data() + written, chunk);
    if (n < 0) {
      // Another holder of the descriptor may have made it non-blocking; poll() says when.
      if ((errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && left.count() > 0) continue;
      break;  // a failing standard error: nowhere left to report it
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
}

void writeLine(std::string_view message) {
  reserveStandardDescriptors();  // never write into a descriptor that took number 2
  Backlog& b = state().backlog;  // the caller holds the lock
  fmt::memory_buffer out;
  out.append(b.rest);
  if (b.dropped > 0) {
    appendLogLine(out, format(b.dropped == 1 ? "%lu log line dropped: standard error did not "
                                               "take it"
                                             : "%lu log lines dropped: standard error did not "
                                               "take them",
                              b.dropped));
  }
  appendLogLine(out, message);
  // One write() keeps the line whole, and one line at a time goes out (the caller holds the
  // log's lock).
  using Clock = std::chrono::steady_clock;
  bool noWait = b.pollUntil == Clock::time_point{} || Clock::now() >= b.pollUntil;
  const bool asked = noWait;
  const std::size_t written =
      writeWithin(STDERR_FILENO, {out.data(), out.size()},
                  b.stalled ? std::chrono::milliseconds(0) : kWriteBound, noWait);
  if (asked) b.pollUntil = noWait ? Clock::time_point{} : Clock::now() + std::chrono::seconds(1);
  b.stalled = written < out.size();
  if (written > b.rest.size()) {
    // What was begun is finished before the next line, so that a reader sees whole lines.
    b.rest.assign(out.data() + written, out.size() - written);
    b.dropped = 0;
  } else {
    b.rest.erase(0, written);
    ++b.dropped;
  }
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
