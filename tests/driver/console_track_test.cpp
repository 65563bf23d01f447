// The console's --gpx, --geojson and --force: a log converted as fast as it reads to the
// points GPSBabel makes of it, a run killed midway that leaves a file that reads, and the
// files refused before anything runs; run as a subprocess.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console_process.h"
#include "support/process.h"
#include "support/require_program.h"
#include "tracks/track_readback.h"

namespace {

using namespace std::chrono_literals;
using zelmora::test::ChildProcess;
using zelmora::test::EnvChanges;
using zelmora::test::ReadPoint;

constexpr auto kRunBound = 15s;
// The numbers in the conversion test belong to this log: 90 points, 50 of them before the loss of
// the fix. A replacement must also last long enough at speed=20 to be caught midway.
const std::string kWalk = std::string(ZELMORA_SOURCE_DIR) + "/data/sample-walk.nmea";

// Gives a test its own folder and a fixed environment. The process id in the name keeps test
// processes running side by side apart; tests within one process share the name, so each removes
// the folder before and after itself.
class ConsoleTrack : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zelmora-console-track-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The refusal cases look for system error texts such as "Is a directory", which change with the
  // locale; LC_ALL=C pins them to English.
  EnvChanges env() const {
    return {{"LC_ALL", "C"}, {"LANGUAGE", std::nullopt}, {"ZELMORA_LOCATION", std::nullopt}};
  }

  std::filesystem::path dir_;
};

// Joins the segments in order and drops their bounds, so that a track split in two can be compared
// with a reference kept in one: 50 and 40 points become the same 90.
std::vector<ReadPoint> allPoints(const zelmora::test::ReadSegments& segments) {
  std::vector<ReadPoint> points;
  for (const auto& s : segments) points.insert(points.end(), s.begin(), s.end());
  return points;
}

// Compares by position. ASSERT_EQ leaves only this function: a difference in size keeps the loop
// from indexing past the shorter list, while the calling test goes on.
void expectSamePoints(const std::vector<ReadPoint>& ours, const std::vector<ReadPoint>& theirs,
                      bool times) {
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // 1e-7 degrees is about a centimetre of latitude, which leaves room for differences in the
    // last decimals written.
    EXPECT_NEAR(ours[i].latitude, theirs[i].latitude, 1e-7) << "point " << i;
    EXPECT_NEAR(ours[i].longitude, theirs[i].longitude, 1e-7) << "point " << i;
    if (times) {
      EXPECT_EQ(ours[i].time, theirs[i].time) << "point " << i;
    }
  }
}

// The walk holds ten seconds without a fix: GPSBabel's own conversion keeps one segment,
// the console begins a second one after the loss, with the same points.
TEST_F(ConsoleTrack, ALogConvertedAsFastAsItReadsHasGpsBabelsPointsAndASegmentPerStretch) {
  ZELMORA_REQUIRE_PROGRAM("gpsbabel");
  ZELMORA_REQUIRE_PROGRAM("xmllint");
  ChildProcess child(ZELMORA_CONSOLE,
                     {"--location", "nmea:" + kWalk + "?speed=max", "--gpx", path("walk.gpx"),
                      "--geojson", path("walk.geojson")},
                     env());
  const int status = child.finish(kRunBound, "the conversion to end");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.err();

  const auto reference = zelmora::test::readWithGpsBabel(kWalk, "nmea", dir_.string());
  ASSERT_EQ(reference.status, 0) << reference.text;
  const auto expected = allPoints(reference.segments);
  // Pins the reference itself: without this, two equally empty lists would compare as the same.
  ASSERT_EQ(expected.size(), 90u);

  EXPECT_EQ(zelmora::test::xmllintComplaint(path("walk.gpx"), dir_.string()), "");
  const auto gpx = zelmora::test::readWithGpsBabel(path("walk.gpx"), "gpx", dir_.string());
  ASSERT_EQ(gpx.status, 0) << gpx.text;
  ASSERT_EQ(gpx.segments.size(), 2u);
  EXPECT_EQ(gpx.segments[0].size(), 50u);
  expectSamePoints(allPoints(gpx.segments), expected, true);

  const auto json = zelmora::test::readWithGpsBabel(path("walk.geojson"), "geojson", dir_.string());
  ASSERT_EQ(json.status, 0) << json.text;
  ASSERT_EQ(json.segments.size(), 2u);
  expectSamePoints(allPoints(json.segments), expected, false);
}

// Restarts one character after a match, so overlapping matches would count too: "aa" is found
// twice in "aaa". The needles used here cannot overlap themselves. An empty needle would match
// size + 1 times.
std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

class ConsoleTrackKilled : public ConsoleTrack, public ::testing::WithParamInterface<int> {};

// SIGKILL gives the program no last word: what it flushed is all there is. SIGINT and SIGTERM
// stop it cleanly, and it closes the files on its way out.
TEST_P(ConsoleTrackKilled, MidwayTheFilesStillRead) {
  const int signal = GetParam();
  ZELMORA_REQUIRE_PROGRAM("gpsbabel");
  ZELMORA_REQUIRE_PROGRAM("xmllint");
  // speed=20 rather than max: the run has to be still writing once three points are in the file.
  ChildProcess child(ZELMORA_CONSOLE,
                     {"--quiet", "--location", "nmea:" + kWalk + "?speed=20", "--gpx",
                      path("k.gpx"), "--geojson", path("k.geojson")},
                     env());
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Waits for points in the file rather than for a fixed time, so that on a slow machine the
  // signal does not come before anything is written. On timeout the loop just ends, and the check
  // for three points further down fails.
  while (countOf(zelmora::test::readFileText(path("k.gpx")), "<trkpt") < 3 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);  // its few lines fit in the pipe meanwhile
  }
  child.sendSignal(signal);
  const int status = child.finish(kRunBound, "the program to die");
  // Death by the signal itself is required for all three, so a program that catches SIGTERM or
  // SIGINT to close its files must still end by that signal; an ordinary exit fails here.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << child.err();

  const auto reference = zelmora::test::readWithGpsBabel(kWalk, "nmea", dir_.string());
  const auto expected = allPoints(reference.segments);
  const std::string text = zelmora::test::readFileText(path("k.gpx"));
  const std::size_t written = countOf(text, "<trkpt");
  ASSERT_GE(written, 3u) << "no three points flushed within 10 s: " << text;
  // Also keeps expected.begin() + written inside the list further down.
  ASSERT_LT(written, expected.size()) << "the run was over before the kill";

  EXPECT_EQ(zelmora::test::xmllintComplaint(path("k.gpx"), dir_.string()), "");
  const auto gpx = zelmora::test::readWithGpsBabel(path("k.gpx"), "gpx", dir_.string());
  ASSERT_EQ(gpx.status, 0) << gpx.text;
  const auto points = allPoints(gpx.segments);
  // The points must be the beginning of the reference, with none missing or out of order: if 7
  // were written, the first 7 of the 90.
  expectSamePoints(points, {expected.begin(), expected.begin() + static_cast<long>(written)}, true);
  const auto json = zelmora::test::readWithGpsBabel(path("k.geojson"), "geojson", dir_.string());
  ASSERT_EQ(json.status, 0) << json.text;
  // After SIGKILL the GeoJSON may be behind the GPX, so one point is enough; after the other two
  // signals both files must hold the same number.
  EXPECT_GE(allPoints(json.segments).size(), 1u) << json.text;
  if (signal != SIGKILL) {
    EXPECT_EQ(allPoints(json.segments).size(), written);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleTrackKilled, ::testing::Values(SIGKILL, SIGTERM, SIGINT),
                         [](const auto& info) {
                           // The last branch takes whatever is neither SIGKILL nor SIGTERM, so a
                           // further signal needs a branch of its own; GoogleTest does not accept
                           // the same name twice.
                           return std::string(info.param == SIGKILL   ? "SIGKILL"
                                              : info.param == SIGTERM ? "SIGTERM"
                                                                      : "SIGINT");
                         });

struct RefusedCase {
  const char* name;
  std::string file;  // under the test's folder
  bool exists;       // a file of the user's there before
  const char* reason;
};

class ConsoleTrackRefused : public ConsoleTrack,
                            public ::testing::WithParamInterface<RefusedCase> {};

// Refused before anything runs: nothing is greeted, started or written.
TEST_P(ConsoleTrackRefused, WithStatusOneAndOneLine) {
  const RefusedCase& c = GetParam();
  // path("") would end in a slash, so the folder is taken directly; the error line is searched for
  // this exact text.
  const std::string target = c.file.empty() ? dir_.string() : path(c.file);
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // console starts.
  if (c.exists) std::ofstream(target) << "precious";
  // Both options can use one target because a refused run must leave it as it was, which the last
  // check of the loop confirms for an existing file.
  for (const char* option : {"--gpx", "--geojson"}) {
    SCOPED_TRACE(option);
    ChildProcess child(ZELMORA_CONSOLE,
                       {"--location", "fixed:48.5,-2.25", option, target, "--json"}, env());
    const int status = child.finish(kRunBound, "the program to refuse");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << child.err();
    EXPECT_EQ(child.out(), "");
    const std::string err = child.err();
    EXPECT_EQ(countOf(err, "\n"), 1u) << err;
    EXPECT_NE(err.find(target), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    if (c.exists) {
      EXPECT_EQ(zelmora::test::readFileText(target), "precious");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleTrackRefused,
                         ::testing::Values(RefusedCase{"AnExistingFile", "mine.gpx", true,
                                                       "File exists (--force replaces it)"},
                                           RefusedCase{"ADirectory", "", false, "Is a directory"},
                                           RefusedCase{"AFolderThatIsNotThere", "no/such/t.gpx",
                                                       false, "No such file or directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTrack, ForceReplacesAFileAndBothFilesAreRefusedTogether) {
  std::ofstream(path("mine.gpx")) << "precious";
  ChildProcess forced(ZELMORA_CONSOLE,
                      {"--location", "fixed:48.5,-2.25", "--gpx", path("mine.gpx"), "--force"},
                      env());
  int status = forced.finish(kRunBound, "the program to end");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << forced.err();
  EXPECT_NE(zelmora::test::readFileText(path("mine.gpx")).find("<trkpt lat=\"48.500000000\""),
            std::string::npos);

  // The GPX is made first; the GeoJSON refused, the run makes none and leaves none behind.
  std::ofstream(path("mine.geojson")) << "precious";
  ChildProcess refused(ZELMORA_CONSOLE,
                       {"--location", "fixed:48.5,-2.25", "--gpx", path("new.gpx"), "--geojson",
                        path("mine.geojson")},
                       env());
  status = refused.finish(kRunBound, "the program to refuse");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << refused.err();
  EXPECT_FALSE(std::filesystem::exists(path("new.gpx")));
}

TEST_F(ConsoleTrack, HelpAndTheManualPageNameTheOptions) {
  ChildProcess help(ZELMORA_CONSOLE, {"--help"}, env());
  // Zero as a wait status means a normal exit with status 0, so the status needs no taking apart
  // here.
  ASSERT_EQ(help.finish(kRunBound, "the help"), 0);
  const std::string page = zelmora::test::readFileText(ZELMORA_SOURCE_DIR "/driver/zelmora.1");
  for (const std::string needle : {"--gpx FILE", "--geojson FILE", "--force", "max"}) {
    EXPECT_NE(help.out().find(needle), std::string::npos) << needle;
  }
  // The page is searched as roff source: hyphens are written \- there, and the quote closes a
  // macro argument before FILE. The backslashes are doubled for C++.
  for (const std::string needle :
       {"\\-\\-gpx \" FILE", "\\-\\-geojson \" FILE", ".B \\-\\-force", "speed=max"}) {
    EXPECT_NE(page.find(needle), std::string::npos) << needle;
  }
}

}  // namespace
