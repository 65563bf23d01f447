// Splitting a stream into lines with a buffer that never grows: lines across reads, lines at
// and past the longest kept, the last line without its end, and reads interrupted by signals.
#include "positioning/nmea_lines.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using zelmora::positioning::kNmeaMaxLineLength;
using zelmora::positioning::NmeaLineSplitter;

const std::string kTooLong = "<too long>";

// A pipe that a test writes chunks into and the splitter reads from.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    closeWriter();
    ::close(fds[0]);
  }
  void closeWriter() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  void put(const std::string& text) const {
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  int fds[2] = {-1, -1};
};

void drain(NmeaLineSplitter& lines, std::vector<std::string>& out) {
  while (auto line = lines.next())
    out.push_back(line->tooLong ? kTooLong : std::string(line->text));
}

// Each chunk is written and read on its own, then the input ends.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
  Pipe pipe;
  NmeaLineSplitter lines;
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    // A chunk larger than the pipe holds is fed in parts, each read as it is written.
    for (std::size_t at = 0; at < chunk.size(); at += 4096) {
      pipe.put(chunk.substr(at, 4096));
      EXPECT_GT(lines.readFrom(pipe.fds[0]), 0);
      drain(lines, out);
    }
  }
  pipe.closeWriter();
  EXPECT_EQ(lines.readFrom(pipe.fds[0]), 0);
  drain(lines, out);
  if (auto last = lines.finish()) out.push_back(last->tooLong ? kTooLong : std::string(last->text));
  EXPECT_FALSE(lines.finish().has_value());
  return out;
}

struct SplitCase {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name;
}

class LineSplitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitting, GivesTheLines) {
  EXPECT_EQ(split(GetParam().chunks), GetParam().lines);
}

// The longest line kept: kNmeaMaxLineLength bytes and a CR.
const std::size_t kKept = kNmeaMaxLineLength + 1;

// Lines of every length from 0 to 70 in one read, and their texts: a line end at every place
// of the blocks that the splitter looks at at once.
SplitCase everyLength() {
  SplitCase c{"every_length", {""}, {}};
  for (std::size_t n = 0; n <= 70; ++n) {
    c.lines.push_back(std::string(n, static_cast<char>('a' + n % 26)));
    c.chunks[0] += c.lines.back() + "\n";
  }
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSplitting,
    ::testing::Values(
        SplitCase{"lines", {"a\nbc\r\n\n"}, {"a", "bc\r", ""}},
        SplitCase{"across_reads", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
        SplitCase{"last_without_end", {"a\nb"}, {"a", "b"}}, SplitCase{"nothing", {}, {}},
        SplitCase{"longest_kept", {std::string(kKept, 'x') + "\n"}, {std::string(kKept, 'x')}},
        SplitCase{"longest_kept_across_reads",
                  {std::string(150, 'x'), std::string(kKept - 150, 'x') + "\nok\n"},
                  {std::string(kKept, 'x'), "ok"}},
        SplitCase{"one_too_many", {std::string(kKept + 1, 'x') + "\nok\n"}, {kTooLong, "ok"}},
        SplitCase{
            "one_too_many_across_reads", {std::string(kKept, 'x'), "x\nok\n"}, {kTooLong, "ok"}},
        SplitCase{"endless_then_a_line", {std::string(300000, '\0'), "\nok\n"}, {kTooLong, "ok"}},
        SplitCase{"endless_last_line", {"a\n", std::string(300000, 'y')}, {"a", kTooLong}},
        SplitCase{
            "many_short_lines", {std::string(100000, '\n')}, std::vector<std::string>(100000)},
        // What a longer read left past the end of a shorter one is no part of it.
        SplitCase{"stale_bytes_past_a_short_read", {"a\nbcdefgh\n", "ij"}, {"a", "bcdefgh", "ij"}},
        everyLength()),
    [](const auto& info) { return info.param.name; });

std::atomic<int> interruptions{0};

void countInterruption(int) {
  ++interruptions;
}

// A read that a signal interrupts is asked again: the caller sees the data, never EINTR.
TEST(LineSplitter, AReadInterruptedByASignalIsRetried) {
  struct sigaction action {};
  action.sa_handler = countInterruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the kernel hands EINTR back to read()
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  interruptions = 0;
  Pipe pipe;
  NmeaLineSplitter lines;
  ssize_t got = 0;
  std::atomic<bool> reading{false};
  std::thread reader([&] {
    reading = true;
    got = lines.readFrom(pipe.fds[0]);  // blocks: the pipe is empty
  });
  while (!reading) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pipe.put("ok\n");
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(interruptions, 5);
  EXPECT_EQ(got, 3);
  auto line = lines.next();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->text, "ok");
}

}  // namespace
