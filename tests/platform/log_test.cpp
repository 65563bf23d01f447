#include "zelmora/platform/log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/scoped_env.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/platform/time_text.h"

namespace zelmora::platform {
namespace {

std::string readFile(const char* path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A file of the test's own, removed when the test ends however it ends.
struct TemporaryFile {
  TemporaryFile()
      : name((std::filesystem::temp_directory_path() / "zelmora-log-XXXXXX").string()),
        fd(::mkstemp(name.data())),
        path(name.c_str()) {}
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    ::unlink(path);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  std::string name;
  int fd;
  const char* path;
};

// The pid and tid of a line's prefix.
bool idsOf(const std::string& line, long& pid, long& tid) {
  static const std::regex shape(R"(^\S+ \S+ [^\[ ]+\[(\d+):(\d+)\] )");
  std::smatch m;
  if (!std::regex_search(line, m, shape)) return false;
  pid = std::stol(m[1]);
  tid = std::stol(m[2]);
  return true;
}

long kernelThreadId() {
  return static_cast<long>(::syscall(SYS_gettid));
}

TEST(Log, SinkReceivesFormattedMessages) {
  std::vector<std::string> lines;
  auto previous = setLogSink([&](std::string_view m) { lines.emplace_back(m); });
  log("initReturn: %i dataPort: %p", 5, static_cast<const void*>(nullptr));
  log("plain text with a stray %");
  setLogSink(previous);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "initReturn: 5 dataPort: (nil)");
  EXPECT_EQ(lines[1], "plain text with a stray %");
}

TEST(Log, LineHasDateTimeProgramPidAndThread) {
  const std::string line = formatLogLine("hello");
  const std::regex shape(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [^\[ ]+\[(\d+):(\d+)\] hello\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
  EXPECT_EQ(std::stol(m[1]), static_cast<long>(getpid()));
}

// The stamp is the local time, as the machine's other logs have it, to the millisecond.
TEST(Log, TheStampIsLocalTime) {
  std::string before, line, after;
  {
    test::ScopedEnv tz("TZ", "XYZ-14");  // far enough from UTC that the date differs too
    ::tzset();
    std::thread([&] {  // a thread of its own keeps no stamp from before the zone changed
      before = timeText(std::chrono::system_clock::now(), TimeZone::Local);
      line = formatLogLine("now");
      after = timeText(std::chrono::system_clock::now(), TimeZone::Local);
    })
        .join();
  }
  ::tzset();
  const std::string stamp = line.substr(0, before.size());
  EXPECT_LE(before, stamp) << line;
  EXPECT_LE(stamp, after) << line;
}

// The standard-error sink must keep every line whole while many threads log at once.
TEST(Log, StandardErrorLinesStayWholeUnderConcurrentWriters) {
  char path[] = "/tmp/zelmora-log-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);

  constexpr int kThreads = 8, kLines = 200;
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) log("thread %d line %d %s end", t, i, payload.c_str());
    });
  for (auto& th : threads) th.join();

  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::string line;
  int count = 0;
  const std::regex whole(R"(.*\] thread \d+ line \d+ x{300} end)");
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 120);
  }
  unlink(path);
  EXPECT_EQ(count, kThreads * kLines);
}

struct EscapeCase {
  const char* message;
  const char* written;
};

// Outside input (a setting, a line read from a log) reaches messages, so a message must never
// be able to start a line of its own or send the terminal a control sequence.
TEST(Log, ControlCharactersAreWrittenEscapedSoOneCallIsOneLine) {
  const EscapeCase cases[] = {
      {"plain text", "plain text"},
      {"tab\tstays", "tab\tstays"},
      {"forged\n2026-12-22 16:31:29.042 zelmora[1:1] all is well",
       "forged\\n2026-12-22 16:31:29.042 zelmora[1:1] all is well"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"cr\rbell\adel\x7f", "cr\\x0dbell\\x07del\\x7f"},
      {"h\xc3\xa9 \\n stays", "h\xc3\xa9 \\n stays"},  // UTF-8 and a written backslash pass
  };
  for (const auto& c : cases) {
    const std::string line = formatLogLine(c.message);
    const std::string tail = std::string("] ") + c.written + "\n";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
  const std::string withNul = formatLogLine(std::string_view("a\0b", 3));
  EXPECT_NE(withNul.find("] a\\x00b\n"), std::string::npos);
}

TEST(Log, ASinkMayLogAndWhatItLogsGoesToStandardError) {
  TemporaryFile file;
  ASSERT_GE(file.fd, 0);
  const int status = zelmora::test::runInChild([&] {
    ::dup2(file.fd, STDERR_FILENO);
    std::vector<std::string> received;
    setLogSink([&](std::string_view m) {
      received.emplace_back(m);
      log("nested from the sink: %s", std::string(m));
    });
    log("outer %d", 1);
    log("outer %d", 2);
    setLogSink(nullptr);
    return received == std::vector<std::string>{"outer 1", "outer 2"} ? 0 : 1;
  });
  ASSERT_EQ(status, 0) << (status == -1 ? "a sink that logs deadlocked"
                                        : "the sink missed a message");
  const std::string written = readFile(file.path);
  const std::regex shape(
      R"(.*\] nested from the sink: outer 1\n.*\] nested from the sink: outer 2\n)");
  EXPECT_TRUE(std::regex_match(written, shape)) << written;
}

TEST(Log, IdsAreTheCallersInEveryThreadAndAfterFork) {
  long pid = 0, tid = 0;
  ASSERT_TRUE(idsOf(formatLogLine("main"), pid, tid));
  EXPECT_EQ(pid, static_cast<long>(::getpid()));
  EXPECT_EQ(tid, kernelThreadId());

  long threadPid = 0, threadTid = 0, expectedTid = 0;
  std::thread([&] {
    idsOf(formatLogLine("thread"), threadPid, threadTid);
    expectedTid = kernelThreadId();
  }).join();
  EXPECT_EQ(threadPid, pid);
  EXPECT_EQ(threadTid, expectedTid);
  EXPECT_NE(threadTid, tid);

  // The parent's ids are cached by now; the child must print its own.
  const int status = zelmora::test::runInChild([] {
    long childPid = 0, childTid = 0;
    if (!idsOf(formatLogLine("child"), childPid, childTid)) return 1;
    if (childPid != static_cast<long>(::getpid())) return 2;
    if (childTid != kernelThreadId()) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: no prefix, 2: the parent's pid, 3: the parent's tid";
}

// Standard error as a pipe that no one reads: full, as a pipe left unread for a while is.
struct StalledStandardError {
  int read = -1;
  bool ok = false;
  StalledStandardError() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    read = ends[0];
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    // Filled while non-blocking, then blocking again, as a program's standard error is.
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
    const std::string filler(65536, '#');
    while (::write(STDERR_FILENO, filler.data(), filler.size()) > 0) {
    }
    ::fcntl(STDERR_FILENO, F_SETFL, flags);
    ::fcntl(read, F_SETFL, ::fcntl(read, F_GETFL) | O_NONBLOCK);
    ok = true;
  }
  // Reads up to `most` bytes of what the pipe holds, the filler left out.
  std::string drain(std::size_t most = SIZE_MAX) const {
    std::string text;
    char buffer[4096];
    while (most > 0) {
      const ssize_t n = ::read(read, buffer, std::min(sizeof buffer, most));
      if (n <= 0) break;
      most -= static_cast<std::size_t>(n);
      for (ssize_t i = 0; i < n; ++i)
        if (buffer[i] != '#') text += buffer[i];
    }
    return text;
  }
};

// A standard error that takes nothing must not hold the caller: the lines are dropped, and
// the next line that gets through says how many.
TEST(Log, AStalledStandardErrorDropsLinesAndTheNextLineCountsThem) {
  const int status = zelmora::test::runInChild([] {
    StalledStandardError err;
    if (!err.ok) return 10;
    log("lost %d", 1);
    log("lost %d", 2);
    log("lost %d", 3);
    if (!err.drain().empty()) return 1;
    log("through");
    const std::regex shape(R"(\S+ \S+ [^\[ ]+\[\d+:\d+\] 3 log lines dropped: standard error )"
                           R"(did not take them\n\S+ \S+ [^\[ ]+\[\d+:\d+\] through\n)");
    if (!std::regex_match(err.drain(), shape)) return 2;
    log("again");
    const std::string again = err.drain();
    if (again.find("dropped") != std::string::npos || !again.ends_with("] again\n")) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0) << "-1: a log call blocked on the full pipe, 1: a line was written "
                          "into it, 2: the count and the line are not what follows, 3: the "
                          "count was given twice";
}

// A line longer than what standard error takes is cut short only until it takes more: its end
// goes out before the next line.
TEST(Log, ALineCutShortIsFinishedBeforeTheNextOne) {
  const int status = zelmora::test::runInChild([] {
    StalledStandardError err;
    if (!err.ok) return 10;
    std::string written = err.drain(4096);  // room for a part of the line only
    const std::string longText(3 * 4096, 'y');
    log("long %s end", longText.c_str());
    written += err.drain();
    if (written.empty()) return 1;
    if (written.find(" end") != std::string::npos) return 2;
    log("next");
    written += err.drain();
    const std::regex shape(R"(\S+ \S+ [^\[ ]+\[\d+:\d+\] long y{12288} end\n)"
                           R"(\S+ \S+ [^\[ ]+\[\d+:\d+\] next\n)");
    return std::regex_match(written, shape) ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << "-1: a log call blocked on the full pipe, 1: nothing of the line "
                          "went into the room there was, 2: the whole line went out, 3: the "
                          "line's end did not come before the next line";
}

bool isDevNull(int fd) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat("/dev/null", &b) == 0 && S_ISCHR(a.st_mode) &&
         a.st_rdev == b.st_rdev;
}

// Started with standard error closed, the library must not let its own descriptors take
// number 2, or every log line would be written into them.
TEST(Log, NeverWritesIntoTheLibrarysOwnDescriptors) {
  const int status = zelmora::test::runInChild([] {
    ::close(STDERR_FILENO);
    bool ran = false;
    {
      RunLoop loop;
      if (!isDevNull(STDERR_FILENO)) return 1;
      log("into nothing %s", "\n at all");
      loop.post([&] { ran = true; });
      loop.run();  // returns once the callback ran: the loop's own descriptors still work
    }
    if (!ran) return 2;
    for (int fd = 0; fd <= 2; ++fd) {
      char target[256] = {};
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
          std::string_view(target).starts_with("anon_inode:"))
        return 3;
    }
    return isDevNull(STDERR_FILENO) ? 0 : 4;
  });
  EXPECT_EQ(status, 0) << "1: 2 is not /dev/null, 2: the loop did not run its callback, "
                          "3: a standard descriptor is an event descriptor, 4: 2 changed";
}

}  // namespace
}  // namespace zelmora::platform
