#include "zelmora/platform/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zelmora::platform {
namespace {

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

}  // namespace
}  // namespace zelmora::platform
