/*
 * Tests the track writer by what add() answers and by the files it leaves behind. Fixed fixes go
 * in through add(), with lose() marking the gaps, and the output is read back by GPSBabel, checked
 * by xmllint or searched for exact text. The expected strings therefore depend on the values in
 * at(), fixAt() and kStretches, which must change together with them. Before reading a track, a
 * test closes or destroys its writer, or sets the flush interval to zero. The fixture gives a test
 * its own folder, so that file names can repeat between tests.
 */
#include "zelmora/tracks/track.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/require_program.h"
#include "tracks/track_readback.h"

namespace {

using zelmora::positioning::Fix;
using zelmora::positioning::FixDetails;
using zelmora::positioning::FixMode;
using zelmora::positioning::FixQuality;
using zelmora::tracks::TrackError;
using zelmora::tracks::TrackFormat;
using zelmora::tracks::TrackOptions;
using zelmora::tracks::TrackWriter;
namespace fs = std::filesystem;

// 14 June 2026, 09:30:00 UTC, and `seconds` after it.
Fix::Clock::time_point at(double seconds) {
  // Only the offset passes through a double; the base stays in whole seconds and exact. at(2.5) is
  // 09:30:02.500, which the tests expect to the millisecond.
  return Fix::Clock::time_point(std::chrono::seconds(1781429400)) +
         std::chrono::duration_cast<Fix::Clock::duration>(std::chrono::duration<double>(seconds));
}

// The constants here reappear as text in the GPX test: 168.25 as 168.250, 0.9 as 0.90, 1.4 as
// 1.400 and 20.5 as 20.50. Accuracy and quality are parameters because the filter cases vary them.
Fix fixAt(double latitude, double longitude, double seconds, double accuracy = 5.0,
          std::optional<FixQuality> quality = FixQuality::Autonomous) {
  FixDetails details;
  details.mode = FixMode::ThreeD;
  details.quality = quality;
  details.hdop = 0.9;
  details.vdop = 1.4;
  details.pdop = 1.7;
  details.satellitesUsed = 9;
  return Fix({latitude, longitude}, 168.25, accuracy, 8.0, at(seconds), 1.4, 20.5, details);
}

std::string readAll(const std::string& path) {
  return zelmora::test::readFileText(path);
}

class TrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps apart test processes running at once, and the test name keeps apart
    // tests within one process. A parameterised name holds a '/', as in
    // KeepWhatTheyShould/Interval, which adds a level that create_directories makes too.
    dir_ = fs::temp_directory_path() /
           ("zelmora-track-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a killed run may have left this folder. A leftover track
    // would make a writer without replace fail with EEXIST.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The read-back helpers put readback.gpx, readback.log and xmllint.log here, beside the tracks,
  // and remove old ones first, so a track must not take one of those names.
  std::string scratch() const { return dir_.string(); }

  fs::path dir_;
};

// Two stretches of fix: three points, a loss, two points.
const std::vector<std::vector<Fix>> kStretches = {
    {fixAt(45.7640116, 4.8357066, 0), fixAt(45.7640233, 4.8357133, 1),
     fixAt(-33.8688197, 151.2092955, 2.5)},
    {fixAt(45.7641, -179.9999999, 13), fixAt(0.0000001, 0.0, 14)},
};

// The last stretch is followed by a loss too. Callers still expect two segments, so a loss with no
// fix after it must not leave an empty one.
void write(TrackWriter& writer) {
  for (const auto& stretch : kStretches) {
    for (const auto& fix : stretch) EXPECT_TRUE(writer.add(fix));
    writer.lose();
  }
}

// The ASSERT lines return from this helper only, not from the calling test. They check status and
// sizes before the loops index into the segments, so a short read-back ends in a failure message
// rather than an access past the end.
void expectSameAsWritten(const zelmora::test::ReadBack& back, bool withTimes) {
  ASSERT_EQ(back.status, 0) << back.text;
  ASSERT_EQ(back.segments.size(), kStretches.size()) << back.text;
  for (std::size_t s = 0; s < kStretches.size(); ++s) {
    ASSERT_EQ(back.segments[s].size(), kStretches[s].size()) << back.text;
    for (std::size_t p = 0; p < kStretches[s].size(); ++p) {
      const Fix& fix = kStretches[s][p];
      // 1e-7 degree of latitude is about a centimetre.
      EXPECT_NEAR(back.segments[s][p].latitude, fix.coordinate().latitude, 1e-7);
      EXPECT_NEAR(back.segments[s][p].longitude, fix.coordinate().longitude, 1e-7);
    }
  }
  if (withTimes) {
    // GPSBabel's own writer leaves out a zero fraction, so 09:30:00.000Z in the track comes back
    // as 09:30:00Z, while 02.500Z keeps its digits.
    EXPECT_EQ(back.segments[0][0].time, "2026-06-14T09:30:00Z");
    EXPECT_EQ(back.segments[0][2].time, "2026-06-14T09:30:02.500Z");
    EXPECT_EQ(back.segments[1][1].time, "2026-06-14T09:30:14Z");
  }
}

TEST_F(TrackTest, GpxReadsBackInGpsBabelWithItsSegmentsPointsAndTimes) {
  // The macro returns from the function it stands in, so it belongs in the test body: inside a
  // helper, the test would carry on after the skip.
  ZELMORA_REQUIRE_PROGRAM("gpsbabel");
  ZELMORA_REQUIRE_PROGRAM("xmllint");
  TrackWriter writer(path("walk.gpx"), TrackFormat::Gpx);
  write(writer);
  writer.close();
  EXPECT_EQ(writer.segmentCount(), 2);
  EXPECT_EQ(zelmora::test::xmllintComplaint(path("walk.gpx"), scratch()), "");
  expectSameAsWritten(zelmora::test::readWithGpsBabel(path("walk.gpx"), "gpx", scratch()), true);
  const std::string text = readAll(path("walk.gpx"));
  // GPSBabel's rewritten copy is not enough to show the track's own number formats, element order
  // and extensions, so the first point is looked for in the original file.
  EXPECT_NE(text.find("<ele>168.250</ele><time>2026-06-14T09:30:00.000Z</time><fix>3d</fix>"
                      "<sat>9</sat><hdop>0.90</hdop><vdop>1.40</vdop><pdop>1.70</pdop>"
                      "<extensions><zt:speed>1.400</zt:speed><zt:course>20.50</zt:course>"
                      "</extensions>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(std::string("xmlns:zt=\"") + zelmora::tracks::kTrackExtensionNamespace),
            std::string::npos);
}

TEST_F(TrackTest, GeoJsonReadsBackInGpsBabelOneLineStringPerSegment) {
  ZELMORA_REQUIRE_PROGRAM("gpsbabel");
  TrackWriter writer(path("walk.geojson"), TrackFormat::GeoJson);
  write(writer);
  writer.close();
  // Times are left out of this comparison; the coordTimes search below checks them in the file's
  // own text.
  expectSameAsWritten(zelmora::test::readWithGpsBabel(path("walk.geojson"), "geojson", scratch()),
                      false);
  const std::string text = readAll(path("walk.geojson"));
  EXPECT_NE(text.find("\"coordTimes\":[\"2026-06-14T09:30:00.000Z\",\"2026-06-14T09:30:01.000Z\","
                      "\"2026-06-14T09:30:02.500Z\"]"),
            std::string::npos)
      << text;
  // GeoJSON puts longitude before latitude, the reverse of fixAt()'s arguments: 45.7640116,
  // 4.8357066 is written as 4.835706600, 45.764011600.
  EXPECT_NE(text.find("[4.835706600,45.764011600,168.250]"), std::string::npos) << text;
}

// The file read at each step is the one a kill at that moment leaves behind.
TEST_F(TrackTest, EachFormatIsWholeAfterEveryFlush) {
  ZELMORA_REQUIRE_PROGRAM("gpsbabel");
  ZELMORA_REQUIRE_PROGRAM("xmllint");
  for (const auto& [name, format] :
       {std::pair{"t.gpx", TrackFormat::Gpx}, std::pair{"t.geojson", TrackFormat::GeoJson}}) {
    SCOPED_TRACE(name);
    const bool gpx = format == TrackFormat::Gpx;
    TrackOptions options;
    // With no interval to wait for, each point can be checked on disk while the writer is still
    // open.
    options.flushInterval = std::chrono::milliseconds(0);
    // Named apart from the binding, which a lambda may not capture in C++20.
    const std::string file = path(name);
    TrackWriter writer(file, format, options);
    std::vector<std::size_t> expected;  // points of each segment so far
    // An ASSERT in the lambda leaves the lambda alone, so the remaining steps still run after a
    // bad one.
    auto check = [&] {
      if (gpx) {
        EXPECT_EQ(zelmora::test::xmllintComplaint(file, scratch()), "");
      }
      const auto back = zelmora::test::readWithGpsBabel(file, gpx ? "gpx" : "geojson", scratch());
      ASSERT_EQ(back.status, 0) << back.text;
      std::vector<std::size_t> counts;
      for (const auto& segment : back.segments) counts.push_back(segment.size());
      EXPECT_EQ(counts, expected) << back.text;
    };
    // A track without points must already be a file both programs accept. From here the expected
    // counts go {1}, {2}, {3}, {3} after the loss, then {3, 1}, {3, 2} and {3, 2} again.
    check();  // empty
    for (const auto& stretch : kStretches) {
      // The zero is never compared: the first fix raises it before the next check, as a segment
      // appears with its first point and not with the loss before it.
      expected.push_back(0);
      for (const auto& fix : stretch) {
        writer.add(fix);
        ++expected.back();
        check();
      }
      writer.lose();
      check();
    }
  }
}

// One row of the filter table: kept[i] is the answer add() must give for fixes[i], so both lists
// need the same length.
struct FilterCase {
  const char* name;
  TrackOptions options;
  std::vector<Fix> fixes;
  std::vector<bool> kept;
};

// The interval counts from the last kept fix, not the last one offered. With 2000 ms and a fix
// kept at 2 s, the one at 3 s is dropped and the one at 4.5 s kept; a gap of exactly 2 s is
// enough.
TrackOptions withInterval(int ms) {
  TrackOptions o;
  o.minimumInterval = std::chrono::milliseconds(ms);
  return o;
}
// Distance is also measured from the last kept fix. With 20 m, 45.00017 is some 18.9 m from 45 and
// dropped, 45.0002 is some 22 m away and kept, and 45.0003 is then only 11 m further.
TrackOptions withDistance(double metres) {
  TrackOptions o;
  o.minimumDistance = metres;
  return o;
}
// The limit itself passes: with 10 m, an accuracy of 10 is kept and 10.01 dropped. A negative
// accuracy is dropped as well, though it is below the limit.
TrackOptions withWorstAccuracy(double metres) {
  TrackOptions o;
  o.worstAccuracy = metres;
  return o;
}

class TrackFilters : public TrackTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(TrackFilters, KeepWhatTheyShould) {
  const FilterCase& c = GetParam();
  TrackWriter writer(path("f.gpx"), TrackFormat::Gpx, c.options);
  std::vector<bool> kept;
  // add() is called for its answer and its effect: a kept fix becomes the reference for the ones
  // after it, so the order of the fixes matters.
  for (const auto& fix : c.fixes) kept.push_back(writer.add(fix));
  EXPECT_EQ(kept, c.kept);
}

// NaN in either coordinate is refused even with default options, like a latitude of 91. Exactly 0,
// 0 is refused too, also when the quality is absent, unless the quality is Manual; a longitude of
// 1e-9 is already enough to be kept.
const double kNan = std::numeric_limits<double>::quiet_NaN();
// 0.0001 degree of latitude is some 11.1 m.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackFilters,
    ::testing::Values(FilterCase{"Interval",
                                 withInterval(2000),
                                 {fixAt(45, 4, 0), fixAt(45, 4, 1), fixAt(45, 4, 1.999),
                                  fixAt(45, 4, 2), fixAt(45, 4, 3), fixAt(45, 4, 4.5)},
                                 {true, false, false, true, false, true}},
                      FilterCase{"Distance",
                                 withDistance(20),
                                 {fixAt(45, 4, 0), fixAt(45.0001, 4, 1), fixAt(45.00017, 4, 2),
                                  fixAt(45.0002, 4, 3), fixAt(45.0003, 4, 4)},
                                 {true, false, false, true, false}},
                      FilterCase{"WorstAccuracy",
                                 withWorstAccuracy(10),
                                 {fixAt(45, 4, 0, 10), fixAt(45, 4, 1, 10.01), fixAt(45, 4, 2, -1),
                                  fixAt(45, 4, 3, 0.5)},
                                 {true, false, false, true}},
                      FilterCase{"NoPositionOrNullIsland",
                                 TrackOptions{},
                                 {fixAt(0, 0, 0), fixAt(kNan, 4, 1), fixAt(45, kNan, 2),
                                  fixAt(91, 4, 3), fixAt(0, 0, 4, 5, FixQuality::Manual),
                                  fixAt(0, 0, 5, 5, std::nullopt), fixAt(0, 1e-9, 6)},
                                 {false, false, false, false, true, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// After a loss the first fix is kept whatever the filters say: it begins a segment.
TEST_F(TrackTest, TheFirstFixAfterALossPassesTheFilters) {
  // Both filters would refuse the last fix, which comes 2 s after the kept one and 0 m from it, so
  // only the loss can let it through.
  TrackOptions options = withInterval(10000);
  options.minimumDistance = 1000;
  TrackWriter writer(path("l.gpx"), TrackFormat::Gpx, options);
  EXPECT_TRUE(writer.add(fixAt(45, 4, 0)));
  EXPECT_FALSE(writer.add(fixAt(45, 4, 1)));
  writer.lose();
  EXPECT_TRUE(writer.add(fixAt(45, 4, 2)));
  EXPECT_EQ(writer.segmentCount(), 2);
}

// A name that would end its element, open another, or break the file's encoding.
constexpr char kHostile[] =
    "</name></trk><script>&amp;\"quote\" 'apos' \\back\\ "
    "\x01\x1b[2J\t\n\r]}\",{\xff\xc3(\xed\xa0\x80"
    "é 山";

TEST_F(TrackTest, HostileNamesAndDescriptionsAreEscaped) {
  ZELMORA_REQUIRE_PROGRAM("gpsbabel");
  ZELMORA_REQUIRE_PROGRAM("xmllint");
  TrackOptions options;
  options.name = kHostile;
  options.description = std::string(kHostile) + " desc";
  {
    // Neither writer is closed by hand: leaving the block destroys them, and the files are read
    // only after that.
    TrackWriter gpx(path("h.gpx"), TrackFormat::Gpx, options);
    TrackWriter json(path("h.geojson"), TrackFormat::GeoJson, options);
    for (const auto& fix : kStretches[0]) gpx.add(fix), json.add(fix);
  }
  EXPECT_EQ(zelmora::test::xmllintComplaint(path("h.gpx"), scratch()), "");
  const std::string gpx = readAll(path("h.gpx"));
  // XML 1.0 cannot hold the bytes 01 and 1b, so each becomes U+FFFD (EF BF BD), as does each byte
  // of invalid UTF-8: one for ff, one for the cut-off c3, three for the encoded surrogate ed a0
  // 80. Tab, line feed and carriage return become character references, since a parser would turn
  // a bare carriage return into a line feed.
  EXPECT_NE(gpx.find("<name>&lt;/name&gt;&lt;/trk&gt;&lt;script&gt;&amp;amp;&quot;quote&quot; "
                     "&apos;apos&apos; \\back\\ \xEF\xBF\xBD\xEF\xBF\xBD[2J&#9;&#10;&#13;]}&quot;,"
                     "{\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDé 山</name>"),
            std::string::npos)
      << gpx;
  EXPECT_EQ(zelmora::test::readWithGpsBabel(path("h.gpx"), "gpx", scratch()).segments.size(), 1u);
  const std::string json = readAll(path("h.geojson"));
  EXPECT_NE(json.find("\"name\":\"</name></trk><script>&amp;\\\"quote\\\" 'apos' \\\\back\\\\ "
                      "\\u0001\\u001b[2J\\u0009\\u000a\\u000d]}\\\",{\xEF\xBF\xBD\xEF\xBF\xBD("
                      "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDé 山\""),
            std::string::npos)
      << json;
  const auto back = zelmora::test::readWithGpsBabel(path("h.geojson"), "geojson", scratch());
  ASSERT_EQ(back.status, 0) << back.text;
  ASSERT_EQ(back.segments.size(), 1u) << back.text;
  EXPECT_EQ(back.segments[0].size(), 3u);
}

TEST_F(TrackTest, AFileIsNewWithTheUmaskUnlessReplaceIsAsked) {
  // The umask belongs to the whole process, so it is put back as soon as the file exists. 0666
  // without the bits of 027 gives the 0640 expected below.
  const mode_t old = ::umask(027);
  { TrackWriter writer(path("u.gpx"), TrackFormat::Gpx); }
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path("u.gpx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  std::ofstream(path("kept.gpx")) << "precious";
  try {
    TrackWriter writer(path("kept.gpx"), TrackFormat::GeoJson);
    FAIL() << "an existing file was opened";
  } catch (const TrackError& e) {
    // The refusal must come before anything is written: the error names the path, and the old
    // content is compared afterwards.
    EXPECT_EQ(e.error(), EEXIST);
    EXPECT_NE(std::string(e.what()).find(path("kept.gpx")), std::string::npos) << e.what();
  }
  EXPECT_EQ(readAll(path("kept.gpx")), "precious");

  TrackOptions replace;
  replace.replace = true;
  { TrackWriter writer(path("kept.gpx"), TrackFormat::GeoJson, replace); }
  // Comparing the whole text shows that nothing of the old content remains, and that a writer
  // given no fix still leaves a complete, empty collection.
  EXPECT_EQ(readAll(path("kept.gpx")), "{\"type\":\"FeatureCollection\",\"features\":[]}\n");
}

// With or without replace: O_EXCL alone would call a directory a file that exists.
TEST_F(TrackTest, ADirectoryOrAMissingFolderIsAnError) {
  for (const bool replace : {false, true}) {
    TrackOptions options;
    options.replace = replace;
    // The scratch folder exists because SetUp() made it; the other path lacks its parent folders,
    // which the writer must report rather than create.
    for (const auto& [where, error] :
         {std::pair{scratch(), EISDIR}, std::pair{path("no/such/folder.gpx"), ENOENT}}) {
      try {
        TrackWriter writer(where, TrackFormat::Gpx, options);
        FAIL() << where << " was opened";
      } catch (const TrackError& e) {
        EXPECT_EQ(e.error(), error) << e.what() << (replace ? " with replace" : "");
      }
    }
  }
}

}  // namespace
