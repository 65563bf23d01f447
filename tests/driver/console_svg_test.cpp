// The console's --svg: the map of the run's track, written however the run ends, and a path
// that cannot be written refused before the run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console_process.h"
#include "support/nmea_text.h"
#include "support/png_picture.h"
#include "support/process.h"
#include "support/require_program.h"
#include "zelmora/map/map.h"
#include "zelmora/map/svg.h"

namespace {

using namespace std::chrono_literals;
using zelmora::test::ChildProcess;
using zelmora::test::withChecksum;

// Runs the console with --svg and checks the file left behind by a replay that ends, by a run
// stopped with a signal, and by a path that is refused. writeLog() makes the input and start()
// launches the child, whose finish() must return before the picture is read. The replay test goes
// on to render the SVG and compares the markers' places with those the map library computes.
constexpr auto kRunBound = 15s;

class ConsoleSvg : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zelmora-console-svg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // GGA sentences at 08:00:SS; a fix at "DDMM.MMMM" latitude and "DDDMM.MMMM" east longitude,
  // or none for an empty latitude.
  std::string writeLog(const std::vector<std::tuple<int, std::string, std::string>>& sentences) {
    // One fixed name, so a second call in the same test overwrites the first log.
    const auto path = dir_ / "walk.nmea";
    std::ofstream out(path);
    for (const auto& [s, lat, lon] : sentences) {
      char body[128];
      if (!lat.empty()) {
        // Seconds carry into the minutes, so 60 is written as 080100. The hour stays at 08, which
        // limits the input to 3599.
        std::snprintf(body, sizeof body, "GPGGA,08%02d%02d,%s,N,%s,E,1,08,1.0,12.0,M,,M,,", s / 60,
                      s % 60, lat.c_str(), lon.c_str());
      } else {
        std::snprintf(body, sizeof body, "GPGGA,08%02d%02d,,,,,0,00,,,,,,,", s / 60, s % 60);
      }
      out << withChecksum(body) << "\r\n";
    }
    return path.string();
  }

  // ChildProcess cannot be copied or moved; returning the temporary directly builds it in the
  // caller's variable. ZELMORA_LOCATION is unset so that only --location decides, and LC_ALL=C
  // keeps the system's error texts in English.
  zelmora::test::ChildProcess start(const std::vector<std::string>& arguments) {
    return ChildProcess(ZELMORA_CONSOLE, arguments,
                        {{"ZELMORA_LOCATION", std::nullopt}, {"LC_ALL", "C"}});
  }

  std::filesystem::path dir_;
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Advances by one character, so overlapping matches count as well.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(ConsoleSvg, AReplayEndsWithTheMapOfItsTrackBrokenAtTheLoss) {
  const std::string log = writeLog({{0, "4850.4000", "00218.0000"},
                                    {1, "4850.7000", "00218.9000"},
                                    {2, "", ""},
                                    {3, "4851.5000", "00219.6000"},
                                    {4, "4851.2000", "00220.4000"}});
  const std::string svg = (dir_ / "walk.svg").string();
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the child starts.
  std::ofstream(svg) << "an older picture";  // replaced
  ChildProcess child = start({"--location", "nmea:" + log + "?speed=1000", "--svg", svg});
  ASSERT_EQ(child.finish(kRunBound, "the replay to end"), 0) << child.err();
  const std::string text = zelmora::test::readFileText(svg);
  ASSERT_EQ(text.rfind("<?xml", 0), 0u) << text;
  EXPECT_NE(text.find("zelmora: 4 fixes"), std::string::npos);
  // Two segments of two points each: two polylines in the track's group.
  const std::size_t track = text.find("<g class=\"track\"");
  ASSERT_NE(track, std::string::npos);
  // The search is cut at the group's closing tag, so polylines drawn elsewhere in the picture are
  // not counted. The loss at second 2 is what splits four fixes into two lines.
  EXPECT_EQ(count(text.substr(track, text.find("</g>", track) - track), "<polyline"), 2u);
  EXPECT_FALSE(std::filesystem::exists(svg + ".part"));

  // The checks so far need no outside program; those below do.
  ZELMORA_REQUIRE_PROGRAM("rsvg-convert");
  const std::string png = (dir_ / "walk.png").string();
  const pid_t pid = zelmora::test::spawnProcess(
      {zelmora::test::findProgram("rsvg-convert"), "-o", png, svg}, (dir_ / "rsvg.log").string());
  ASSERT_EQ(zelmora::test::waitForChild(pid, 60s), 0);
  const auto picture = zelmora::test::readPng(png);
  // The console's map: a shown title and a legend naming the track.
  ZMMap map;
  // Title and track must match what the console draws, or the layout computed here would place the
  // points differently from the picture.
  map.setTitle("zelmora");
  map.setShowTitle(true);
  zelmora::map::MapContent content;
  // The log's coordinates as degrees: 4850.4000 is 48 + 50.4 / 60 = 48.84, and 00218.0000 is 2 +
  // 18 / 60 = 2.3. The inner lists are the two segments on either side of the loss.
  content.tracks.push_back({"walk",
                            {{{48 + 50.4 / 60, 2 + 18.0 / 60}, {48 + 50.7 / 60, 2 + 18.9 / 60}},
                             {{48 + 51.5 / 60, 2 + 19.6 / 60}, {48 + 51.2 / 60, 2 + 20.4 / 60}}}});
  const auto layout = zelmora::map::SvgLayout::of(map, content, {});
  int n = 0;
  const auto first = layout.project(48 + 50.4 / 60, 2 + 18.0 / 60);
  const auto start = picture.centreOf(zelmora::test::colourOf(zelmora::map::kTrackStartColour), n);
  EXPECT_GT(n, 30);
  // Compares picture and layout coordinates directly, which requires the rendering to be at one
  // pixel per layout unit.
  EXPECT_NEAR(start.x, first.x, 1.0);
  EXPECT_NEAR(start.y, first.y, 1.0);
  // The end of the second segment: the end marker belongs to the whole track, not to the piece
  // before the loss.
  const auto last = layout.project(48 + 51.2 / 60, 2 + 20.4 / 60);
  const auto end = picture.centreOf(zelmora::test::colourOf(zelmora::map::kTrackEndColour), n);
  EXPECT_GT(n, 30);
  EXPECT_NEAR(end.x, last.x, 1.0);
  EXPECT_NEAR(end.y, last.y, 1.0);
}

TEST_F(ConsoleSvg, ASignalStillWritesTheMapAndTheProgramDiesByIt) {
  // A fix, then the next a minute later: the run waits until the signal.
  const std::string log =
      writeLog({{0, "4850.4000", "00218.0000"}, {60, "4850.7000", "00218.9000"}});
  const std::string svg = (dir_ / "walk.svg").string();
  ChildProcess child = start({"--location", "nmea:" + log, "--svg", svg});
  // The signal may go out only after the first fix is logged, or the map might have no fix to
  // show.
  ASSERT_TRUE(child.waitForError("onLocationUpdate:", 10s));
  child.sendSignal(SIGTERM);
  const int status = child.finish(kRunBound, "the program to end by SIGTERM");
  // Distinguishes real death by the signal from an ordinary exit with a code such as 143, so a
  // parent process sees the true cause.
  ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << child.err();
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  const std::string text = zelmora::test::readFileText(svg);
  // The "<" right after "fix" makes sure of the singular; "1 fixes" would not match.
  EXPECT_NE(text.find("zelmora: 1 fix<"), std::string::npos) << text;
  EXPECT_NE(text.find("class=\"start\""), std::string::npos);
}

TEST_F(ConsoleSvg, AnUnwritablePathIsOneLineAndStatusOneBeforeTheRun) {
  struct Case {
    std::string path, reason;
  };
  for (const Case& c :
       {Case{dir_.string(), "Is a directory"},
        Case{(dir_ / "missing" / "walk.svg").string(), "No such file or directory"}}) {
    ChildProcess child = start({"--location", "fixed:48.5,2.25", "--svg", c.path});
    // finish() gives the raw wait status, in which an exit code of 1 is 256. The comparison
    // therefore excludes death by a signal too.
    ASSERT_EQ(child.finish(kRunBound, "the program to refuse the path"), 1 << 8) << child.err();
    const auto lines = zelmora::test::linesOf(child.err());
    ASSERT_EQ(lines.size(), 1u) << child.err();
    // The leading "] " ties the text to the end of the log prefix, so nothing may stand before it
    // in the message.
    EXPECT_NE(lines[0].find("] cannot write the map to " + c.path + ": " + c.reason),
              std::string::npos)
        << lines[0];
  }
}

}  // namespace
