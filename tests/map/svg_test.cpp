/*
 * Checks the map's SVG output at three levels: the layout's arithmetic, the text of the document,
 * and the pixels that other programs draw from it. The drawing tests write a sample walk to a
 * temporary directory, have rsvg-convert or Chromium turn it into a PNG, and compare the track
 * markers with where SvgLayout projects the same points. Those comparisons hold only because the
 * layout is rebuilt from the very map, content and options that were written, and because one
 * picture pixel is one SVG unit. The remaining tests cover escaping, shortened legend names and
 * paths that cannot be written.
 */
#include "zelmora/map/svg.h"

#include <gtest/gtest.h>
#include <GeographicLib/Geodesic.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "support/png_picture.h"
#include "support/process.h"
#include "support/require_program.h"
#include "zelmora/map/map.h"
#include "zelmora/map/map_layer.h"
#include "zelmora/platform/image.h"

using zelmora::map::MapContent;
using zelmora::map::Place;
using zelmora::map::SvgLayout;
using zelmora::map::SvgOptions;
using zelmora::map::SvgPoint;
using zelmora::map::TrackLine;

namespace {

using zelmora::test::colourOf;
using zelmora::test::Picture;
using zelmora::test::readPng;
using zelmora::test::Rgb;

// Owns one fresh directory and deletes it with all it holds at the end of the test. It cannot be
// copied, since the first copy to go would delete the directory under the other.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string of its
    // own.
    std::string pattern = (std::filesystem::temp_directory_path() / "zelmora-svg-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // An empty name gives the directory itself with a trailing slash, which the unwritable path test
  // relies on.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs argv to its end; answers its status, its output in log.
int run(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = zelmora::test::spawnProcess(argv, log);
  return zelmora::test::waitForChild(pid, std::chrono::seconds(60));
}

// Converts the file to map.png in dir, so a second call with the same dir overwrites the first
// picture. A failed conversion is recorded with the program's log, but the read is still tried.
Picture renderWithRsvg(const TempDir& dir, const std::string& svg) {
  const std::string png = dir.file("map.png");
  const int status =
      run({zelmora::test::findProgram("rsvg-convert"), "-o", png, svg}, dir.file("rsvg.log"));
  EXPECT_EQ(status, 0) << zelmora::test::readFileText(dir.file("rsvg.log"));
  return readPng(png);
}

// A walk across a town of about 6 km by 4 km, broken once by a lost fix, with a place, a
// title, a legend entry and two layers.
struct Walk {
  std::shared_ptr<ZMMap> map = std::make_shared<ZMMap>();
  MapContent content;
  SvgOptions options;

  Walk() {
    map->setTitle("Morning walk");
    map->setShowTitle(true);
    map->addImageToLegend(std::make_shared<zelmora::platform::Image>(), "Cafe");
    auto layer = std::make_shared<ZMMapLayer>();
    layer->setName("Track");
    layer->setInfo("from the receiver");
    map->addLayer(layer);
    // One track of two segments: the gap lies between 2.3300 and 2.3500 east. The whole spans
    // latitudes 48.84 to 48.87 and longitudes 2.30 to 2.38, and the place added below lies inside
    // that, so it does not widen the bounds.
    content.tracks.push_back(
        TrackLine{"walk",
                  {{{48.8400, 2.3000}, {48.8450, 2.3200}, {48.8500, 2.3300}},
                   {{48.8600, 2.3500}, {48.8700, 2.3600}, {48.8650, 2.3800}}}});
    content.places.push_back(Place{"Gare", 48.8550, 2.3150});
  }

  // Writes map.svg into dir and answers its path; the name is fixed, so a directory holds one such
  // file at a time.
  std::string write(const TempDir& dir) const {
    const std::string path = dir.file("map.svg");
    zelmora::map::writeSvgFile(path, *map, content, options);
    return path;
  }
};

// Looks for the start and end markers by their colours and compares the centre of each with the
// projected first and last points of the track. The size assertions come first because the
// comparison is in pixels: at another size every position would be off. A failed ASSERT leaves
// only this helper, so the calling test goes on.
void expectEndsWhereProjected(const Picture& picture, const Walk& walk) {
  ASSERT_EQ(picture.width, 800);
  ASSERT_EQ(picture.height, 600);
  const SvgLayout layout = SvgLayout::of(*walk.map, walk.content, walk.options);
  const auto& segments = walk.content.tracks[0].segments;
  const SvgPoint first =
      layout.project(segments.front().front().latitude, segments.front().front().longitude);
  const SvgPoint last =
      layout.project(segments.back().back().latitude, segments.back().back().longitude);
  int count = 0;
  // The number of matching pixels comes back through count. More than 30 are asked for so that a
  // few stray pixels of that colour do not pass for a marker.
  const auto start = picture.centreOf(colourOf(zelmora::map::kTrackStartColour), count);
  EXPECT_GT(count, 30) << "the start marker is missing";
  EXPECT_NEAR(start.x, first.x, 1.0);
  EXPECT_NEAR(start.y, first.y, 1.0);
  const auto end = picture.centreOf(colourOf(zelmora::map::kTrackEndColour), count);
  EXPECT_GT(count, 30) << "the end marker is missing";
  EXPECT_NEAR(end.x, last.x, 1.0);
  EXPECT_NEAR(end.y, last.y, 1.0);
}

TEST(SvgLayout, DistancesAndNorthAreTrueOnASmallArea) {
  // Ground distances between the picture's points, at the layout's scale, are the geodesic
  // ones to 1 part in 10 000, and a point due north of another is straight above it.
  const Walk walk;
  const SvgLayout layout = SvgLayout::of(*walk.map, walk.content, walk.options);
  const auto& geodesic = GeographicLib::Geodesic::WGS84();
  struct Pair {
    double lat1, lon1, lat2, lon2;
  };
  // The two diagonals, one line along a parallel and one along the meridian 2.34. That last line,
  // 0.03 degrees of latitude, is about 3336 m, so the tolerance there is about 0.33 m.
  for (const Pair& p : {Pair{48.84, 2.30, 48.87, 2.38}, Pair{48.84, 2.30, 48.84, 2.38},
                        Pair{48.84, 2.34, 48.87, 2.34}, Pair{48.8700, 2.3000, 48.8400, 2.3800}}) {
    const SvgPoint a = layout.project(p.lat1, p.lon1);
    const SvgPoint b = layout.project(p.lat2, p.lon2);
    double metres = 0.0;
    geodesic.Inverse(p.lat1, p.lon1, p.lat2, p.lon2, metres);
    EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y) * layout.metresPerUnit(), metres, metres * 1e-4)
        << p.lat1 << "," << p.lon1 << " to " << p.lat2 << "," << p.lon2;
  }
  // North is checked on the centre longitude; y grows downwards, so the northern point has the
  // smaller y.
  const SvgPoint south = layout.project(48.84, layout.centreLongitude());
  const SvgPoint north = layout.project(48.87, layout.centreLongitude());
  EXPECT_NEAR(south.x, north.x, 1e-6);
  EXPECT_LT(north.y, south.y);
  // The points fill the map area inside its padding and stay within it.
  for (const auto& segment : walk.content.tracks[0].segments) {
    for (const auto& point : segment) {
      const SvgPoint at = layout.project(point.latitude, point.longitude);
      EXPECT_GE(at.x, layout.areaX + 39.0);
      EXPECT_LE(at.x, layout.areaX + layout.areaWidth - 39.0);
      EXPECT_GE(at.y, layout.areaY + 39.0);
      EXPECT_LE(at.y, layout.areaY + layout.areaHeight - 39.0);
    }
  }
  // project takes latitude then longitude, but unproject answers a point with longitude in x and
  // latitude in y. The tolerance of 1e-9 degrees is about 0.1 mm on the ground.
  const SvgPoint back = layout.unproject(layout.project(48.8555, 2.3333));
  EXPECT_NEAR(back.y, 48.8555, 1e-9);
  EXPECT_NEAR(back.x, 2.3333, 1e-9);
}

TEST(SvgDocument, RsvgDrawsTheTrackEndsWhereTheProjectionSays) {
  ZELMORA_REQUIRE_PROGRAM("rsvg-convert");
  const TempDir dir;
  const Walk walk;
  const Picture picture = renderWithRsvg(dir, walk.write(dir));
  expectEndsWhereProjected(picture, walk);
  // The title's box holds its letters, and the legend panel its words.
  EXPECT_GT(picture.differing(16, 10, 160, 32, {255, 255, 255}), 80) << "no title drawn";
  EXPECT_GT(picture.differing(600, 50, 790, 140, {255, 255, 255}), 80) << "no legend drawn";
  // The directory goes away with the test, so setting this variable to an existing directory is
  // the way to keep the picture and its source for a look.
  if (const char* keep = std::getenv("ZELMORA_KEEP_PICTURES")) {
    std::filesystem::copy_file(dir.file("map.png"), std::string(keep) + "/walk-rsvg.png",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(dir.file("map.svg"), std::string(keep) + "/walk.svg",
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// The window size and a scale factor of 1 give a screenshot with one pixel per SVG unit, so the
// checks made on the rsvg picture apply unchanged. The browser's profile lies in the temporary
// directory and is removed with it.
TEST(SvgDocument, ChromiumDrawsTheTrackEndsWhereTheProjectionSays) {
  ZELMORA_REQUIRE_PROGRAM("chromium");
  const TempDir dir;
  const Walk walk;
  const std::string svg = walk.write(dir);
  const std::string png = dir.file("chromium.png");
  // A profile of its own, so that it never meets a browser the user has open.
  const int status =
      run({zelmora::test::findProgram("chromium"), "--headless", "--no-sandbox", "--disable-gpu",
           "--hide-scrollbars", "--force-device-scale-factor=1", "--window-size=800,600",
           "--user-data-dir=" + dir.file("profile"), "--screenshot=" + png, "file://" + svg},
          dir.file("chromium.log"));
  ASSERT_EQ(status, 0) << zelmora::test::readFileText(dir.file("chromium.log"));
  const Picture picture = readPng(png);
  expectEndsWhereProjected(picture, walk);
  EXPECT_GT(picture.differing(16, 10, 160, 32, {255, 255, 255}), 80) << "no title drawn";
}

TEST(SvgDocument, AnEmptyMapDrawsItsFrameAndTitle) {
  ZELMORA_REQUIRE_PROGRAM("rsvg-convert");
  const TempDir dir;
  ZMMap map;
  map.setShowTitle(true);  // the translation of "Untitled Map"
  const std::string path = dir.file("map.svg");
  zelmora::map::writeSvgFile(path, map, {});
  const Picture picture = renderWithRsvg(dir, path);
  ASSERT_EQ(picture.width, 800);
  ASSERT_EQ(picture.height, 600);
  const Rgb frame = colourOf("#424242");
  // The middle of each edge, red channel only. The frame's red is 0x42, or 66, so values from 27
  // to 105 pass, which allows for smoothing yet rejects the map fill's 247.
  for (const auto& [x, y] :
       {std::pair{0, 300}, std::pair{799, 300}, std::pair{400, 0}, std::pair{400, 599}}) {
    EXPECT_LT(std::abs(picture.at(x, y).r - frame.r), 40) << x << "," << y;
  }
  EXPECT_GT(picture.differing(16, 10, 160, 32, {255, 255, 255}), 80) << "no title drawn";
  // Inside the map area there is nothing but its fill: no graticule, bar or arrow.
  EXPECT_EQ(picture.differing(20, 60, 780, 580, colourOf("#f7f9f4")), 0);
  // An element that leaves no visible mark would pass the pixel check, so the text is searched
  // too.
  const std::string text = zelmora::test::readFileText(path);
  EXPECT_EQ(text.find("graticule"), std::string::npos);
}

// The control byte and the stray 0xff must each become one U+FFFD, and the place's "&amp;" must
// become "&amp;amp;": input that looks escaped already is still taken as plain text.
TEST(SvgDocument, HostileTextIsEscaped) {
  ZMMap map;
  map.setTitle("<script>alert('x')</script> & \"co\"\x01\xff");
  map.setShowTitle(true);
  auto layer = std::make_shared<ZMMapLayer>();
  layer->setName("]]><!--");
  map.addLayer(layer);
  MapContent content;
  content.places.push_back(Place{"<b>&amp;</b>", 10.0, 20.0});
  content.tracks.push_back(TrackLine{"a\"b", {{{10.0, 20.001}, {10.001, 20.0}}}});
  const std::string svg = zelmora::map::svgDocument(map, content);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
  EXPECT_EQ(svg.find("<!--"), std::string::npos);
  EXPECT_NE(svg.find("&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt; &amp; &quot;co&quot;"
                     "\xef\xbf\xbd\xef\xbf\xbd"),
            std::string::npos);
  EXPECT_NE(svg.find("&lt;b&gt;&amp;amp;&lt;/b&gt;"), std::string::npos);
  // Asked for only here, so that the checks on the string are made before the program is needed.
  ZELMORA_REQUIRE_PROGRAM("xmllint");
  const TempDir dir;
  // The unnamed stream closes at the end of the statement, so the file is complete before xmllint
  // reads it.
  std::ofstream(dir.file("hostile.svg")) << svg;
  EXPECT_EQ(run({zelmora::test::findProgram("xmllint"), "--noout", dir.file("hostile.svg")},
                dir.file("xmllint.log")),
            0)
      << zelmora::test::readFileText(dir.file("xmllint.log"));
}

// The visible text keeps the first 22 characters and adds the ellipsis, while the title element
// inside it carries the full name.
TEST(SvgDocument, ALongLegendNameIsCutWithAnEllipsisAndKeptWholeInItsTooltip) {
  ZMMap map;
  MapContent content;
  const std::string name = "nmea:/home/someone/logs/2026-12-22-morning-walk-by-the-river.nmea";
  content.tracks.push_back(TrackLine{name, {{{10.0, 20.0}, {10.001, 20.001}}}});
  const std::string svg = zelmora::map::svgDocument(map, content);
  EXPECT_NE(svg.find(">nmea:/home/someone/log\u2026<title>" + name + "</title></text>"),
            std::string::npos)
      << svg;
}

TEST(SvgDocument, XmlEscapedTable) {
  struct Case {
    std::string in, out;
  };
  // Tabs and line ends become character references, which an XML parser does not normalise to
  // spaces in attributes. Bytes that are not UTF-8 are replaced one by one: a cut-off "\xc3("
  // keeps its bracket, and the three bytes of a surrogate give three replacements. U+FFFE is
  // well-formed UTF-8 but not an XML character, so its three bytes give one.
  for (const Case& c :
       {Case{"plain é", "plain é"}, Case{"a<b>c", "a&lt;b&gt;c"}, Case{"&'\"", "&amp;&apos;&quot;"},
        Case{"\t\n\r", "&#9;&#10;&#13;"},
        Case{std::string("\x00\x1b\x7f", 3), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        Case{"\xc3(", "\xef\xbf\xbd("}, Case{"\xef\xbf\xbe", "\xef\xbf\xbd"},
        Case{"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}}) {
    EXPECT_EQ(zelmora::map::xmlEscaped(c.in), c.out) << c.in;
  }
}

TEST(SvgFile, UnwritablePathsThrowAndLeaveNothing) {
  const TempDir dir;
  ZMMap map;
  // The first path names the directory itself, the second lies in a directory that does not exist.
  for (const std::string& path : {dir.file(""), dir.file("missing/map.svg")}) {
    EXPECT_THROW(zelmora::map::checkSvgFileWritable(path), std::system_error) << path;
    EXPECT_THROW(zelmora::map::writeSvgFile(path, map, {}), std::system_error) << path;
  }
  // On a good path the check must return without throwing and leave behind neither the file nor
  // its ".part" neighbour.
  zelmora::map::checkSvgFileWritable(dir.file("map.svg"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("map.svg")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("map.svg.part")));
  zelmora::map::writeSvgFile(dir.file("map.svg"), map, {});
  EXPECT_TRUE(std::filesystem::exists(dir.file("map.svg")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("map.svg.part")));
  EXPECT_THROW(zelmora::map::svgDocument(map, {}, SvgOptions{100.0, 600.0}), std::invalid_argument);
}

}  // namespace
