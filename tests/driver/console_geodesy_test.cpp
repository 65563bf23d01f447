// The console's computations (--between, --endpoint, --path, --area, --grid, --from-grid)
// run as a subprocess and checked against GeographicLib's own tools on the same input: the
// JSON numbers to the tools' printed precision, the human lines to the precision both print;
// and the console's refusals, with their statuses and messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console_process.h"
#include "flat_json.h"
#include "geodesy/geographiclib_tools.h"

namespace {

using namespace std::chrono_literals;
using zelmora::test::ChildProcess;
using zelmora::test::ChildSetup;
using zelmora::test::JsonObject;
using zelmora::test::printedError;
using zelmora::test::readFlatJson;
using zelmora::test::runTool;
using zelmora::test::words;

// The limit run() hands to finish() for one console process, not for a whole test: a table of
// seven cases, each run once with --json and once without, starts fourteen processes, and each has
// its own 15 s.
constexpr auto kRunBound = 15s;

// What one console process left behind. The status is the raw wait status, so tests go through
// exitCode() instead of comparing it with a number.
struct ConsoleRun {
  int status = -1;
  std::string out, err;
  // Gives -1 for a process that did not exit normally, which no expected status equals, so a death
  // by signal cannot pass for a refusal. WEXITSTATUS has a meaning only after WIFEXITED: on Linux
  // an exit with 2 is stored as 512, and the macro gets the 2 back.
  int exitCode() const { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Every check goes through run(): json() and human() add the expectations of a successful run and
// return its one line, while the refusal tests call run() directly. The input files live in a
// directory of the fixture's own, made before each test and removed after it.
class ConsoleGeodesy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    // Tests within one process share the name, which works because they run one after another and
    // TearDown empties it.
    dir_ = std::filesystem::temp_directory_path() /
           ("zelmora-console-geodesy-" + std::to_string(::getpid()));
    // A directory that already exists is no error here, so one left by an interrupted run with the
    // same process id does not fail the test.
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The console with `arguments`, its standard input the file `input` when one is given.
  ConsoleRun run(const std::vector<std::string>& arguments,
                 const std::optional<std::string>& input = std::nullopt) const {
    // The descriptor opened below belongs to this function: it stays open while the child runs and
    // is closed after finish(). Without an input it remains -1, which is what the check before the
    // close looks for.
    ChildSetup setup;
    int in = -1;
    if (input) {
      in = ::open(input->c_str(), O_RDONLY | O_CLOEXEC);
      // An EXPECT and not an ASSERT, because googletest's fatal assertions return without a value
      // and so compile only in void functions. The same holds in json() and human(), which
      // therefore go on after a failure and must return something usable.
      EXPECT_GE(in, 0) << *input;
      setup.standardInput = in;
    }
    // A locale of a decimal comma, where it is installed, must not change the notation.
    ChildProcess child(ZELMORA_CONSOLE, arguments,
                       {{"LC_ALL", "C"}, {"LC_NUMERIC", std::nullopt}, {"LANGUAGE", std::nullopt}},
                       setup);
    ConsoleRun r;
    r.status = child.finish(kRunBound, "the program to end by itself");
    r.out = child.out();
    r.err = child.err();
    if (in >= 0) ::close(in);
    return r;
  }

  // The JSON line of a run that succeeded.
  JsonObject json(const std::vector<std::string>& arguments,
                  const std::optional<std::string>& input = std::nullopt) const {
    // The option goes in front of the computation's own, so callers pass the same arguments to
    // json() and human() and differ only in the notation they get back.
    std::vector<std::string> all{"--json"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ConsoleRun r = run(all, input);
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = zelmora::test::linesOf(r.out);
    EXPECT_EQ(lines.size(), 1u) << r.out;
    // The failed expectation on the line count does not end the function, so the empty case is
    // caught before lines[0] is read. Either failure, no line or a line that does not parse, ends
    // in an empty object.
    const auto object = lines.empty() ? std::nullopt : readFlatJson(lines[0]);
    EXPECT_TRUE(object) << r.out;
    return object.value_or(JsonObject{});
  }

  // The human line of a run that succeeded, without its newline.
  std::string human(const std::vector<std::string>& arguments,
                    const std::optional<std::string>& input = std::nullopt) const {
    const ConsoleRun r = run(arguments, input);
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    // True only when the first newline is also the last character. "a\nb\n" fails: its first
    // newline is at 1, while the last character is at 3. The test for emptiness comes first
    // because back() needs a character.
    EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n' && r.out.find('\n') == r.out.size() - 1)
        << r.out;
    return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
  }

  // Returns the full path, ready to be an argument. The stream is a temporary, destroyed at the
  // end of its statement, so the text is flushed and the file closed before any console is started
  // on it. A second call with the same name replaces the contents.
  std::string write(const std::string& name, const std::string& text) const {
    const auto path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  // Set in SetUp, before any test body runs. The refusal tests also use it to name a file that is
  // never created.
  std::filesystem::path dir_;
};

// The numbers of a human line, in order ("161.067669986160" of "azimuth 161.067669986160 deg,").
std::vector<std::string> numbersOf(const std::string& line) {
  // The numbers stay as text, because expectAgree and the checks on decimals need to know how many
  // digits were printed, which a double would lose.
  std::vector<std::string> found;
  // Taken by value since the trailing comma is cut from the copy.
  for (std::string word : words(line)) {
    if (!word.empty() && word.back() == ',') word.pop_back();
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    // Only a word that strtod consumes to its end counts, so "deg" and a number with a unit
    // attached are left out. The emptiness test matters: for an empty word strtod stops at once on
    // the terminating zero, which would look like a complete number.
    if (!word.empty() && *end == '\0') found.push_back(word);
  }
  return found;
}

// Two printed numbers agree when they differ by no more than both roundings allow.
void expectAgree(const std::string& ours, const std::string& reference, bool angle = false) {
  double difference = std::strtod(ours.c_str(), nullptr) - std::strtod(reference.c_str(), nullptr);
  // Brings the difference into [-180, 180], so that 180 and -180, the same meridian or azimuth,
  // differ by 0 and not by 360. A whole turn more or less is therefore not noticed.
  if (angle) difference = std::remainder(difference, 360.0);
  const double printed = std::strtod(reference.c_str(), nullptr);
  // Half a unit of the last decimal for each text, plus two steps between neighbouring doubles at
  // the reference's size. For two texts of 9 decimals the roundings allow 1e-9, but near 19959679
  // m doubles are about 3.7e-9 apart, so there the last term, about 7.5e-9, is the larger part.
  const double allowed = 0.5 * std::pow(10.0, -zelmora::test::decimalsOf(ours)) +
                         0.5 * std::pow(10.0, -zelmora::test::decimalsOf(reference)) +
                         2.0 * std::abs(std::nextafter(printed, HUGE_VAL) - printed);
  EXPECT_LE(std::abs(difference), allowed) << ours << " against " << reference;
}

// Degrees as both the console (commas) and the tools (blanks) read them.
struct Four {
  // Kept as text so that both programs parse the same characters. The order is latitude and
  // longitude of both points for --between, and latitude, longitude, azimuth and distance in
  // metres for --endpoint.
  const char* a;
  const char* b;
  const char* c;
  const char* d;
  std::string commas() const { return std::string(a) + "," + b + "," + c + "," + d; }
  std::string blanks() const { return std::string(a) + " " + b + " " + c + " " + d; }
};

// The tool solves all cases in one run, one output line for each input line, while the console is
// started anew for each case. The ASSERT on the number of lines is what makes indexing both lists
// with the same i valid.
TEST_F(ConsoleGeodesy, BetweenAgreesWithGeodSolve) {
  ZELMORA_REQUIRE_PROGRAM("GeodSolve");
  const std::vector<Four> cases = {
      {"-41.32", "174.81", "40.96", "-5.50"},  // Wellington to Salamanca
      {"0", "0", "0.5", "179.7"},              // nearly antipodal
      {"0", "0", "0", "180"},                  // equatorial antipodes
      {"90", "0", "-90", "70"},                // pole to pole
      {"10", "179.9", "10", "-179.9"},         // across the antimeridian
      {"12.5", "45.25", "12.5", "45.25"},      // coincident
      {"51.5074", "-0.1278", "48.8566", "2.3522"},
  };
  std::vector<std::string> input;
  for (const auto& c : cases) input.push_back(c.blanks());
  const auto reference = runTool("GeodSolve", {"-i", "-p", "9"}, input);  // azi1 azi2 s12
  ASSERT_EQ(reference.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(input[i] + " -> " + reference[i]);
    const auto tool = words(reference[i]);
    ASSERT_EQ(tool.size(), 3u);
    const auto object = json({"--between", cases[i].commas()});
    EXPECT_EQ(object.at("class").text, "inverse");
    // The tool prints the distance last and the console's human line prints it first, so the
    // indexes cross here and in the expectAgree calls below: tool[2] goes with ours[0], tool[0]
    // with ours[1] and tool[1] with ours[2].
    EXPECT_LE(printedError(object.at("distance").number, tool[2]), 1.0);
    EXPECT_LE(printedError(object.at("initialAzimuth").number, tool[0], true), 1.0);
    EXPECT_LE(printedError(object.at("finalAzimuth").number, tool[1], true), 1.0);
    // An exact comparison is right here: the latitude is the argument handed back, not a computed
    // value, and both sides come from the same text.
    EXPECT_EQ(object.at("latitude1").number, std::strtod(cases[i].a, nullptr));
    const auto line = human({"--between", cases[i].commas()});
    const auto ours = numbersOf(line);
    ASSERT_EQ(ours.size(), 3u) << line;
    // The number of decimals is pinned because expectAgree widens its tolerance for shorter texts:
    // a distance printed with no decimals at all would be allowed to be half a metre off.
    EXPECT_EQ(zelmora::test::decimalsOf(ours[0]), 9) << line;
    EXPECT_EQ(zelmora::test::decimalsOf(ours[1]), 12) << line;
    expectAgree(ours[0], tool[2]);
    expectAgree(ours[1], tool[0], true);
    expectAgree(ours[2], tool[1], true);
  }
}

// Without -i the tool solves the direct problem, reading the fourth number as a distance. Its
// output has the same order as the console's human line, so the indexes match one to one, unlike
// in the inverse test.
TEST_F(ConsoleGeodesy, EndpointAgreesWithGeodSolve) {
  ZELMORA_REQUIRE_PROGRAM("GeodSolve");
  // The numbers include exponents, a zero and a negative distance. 1e8 m is about two and a half
  // times round the earth, so its longitude is compared as an angle, in which whole turns do not
  // count.
  const std::vector<Four> cases = {
      {"40", "-75", "45", "1e6"},
      {"-41.32", "174.81", "161.06766998616015", "19959679.267353822"},  // to Salamanca
      {"0", "0", "90", "40075016.685578488"},                            // once round the equator
      {"90", "30", "180", "1000"},                                       // from the north pole
      {"10", "179.9", "90", "50000"},                                    // across the antimeridian
      {"12.5", "45.25", "30", "0"},                                      // nowhere
      {"12.5", "45.25", "30", "-5000"},                                  // backwards
      {"0", "0", "45", "1e8"},                                           // winding round
  };
  std::vector<std::string> input;
  for (const auto& c : cases) input.push_back(c.blanks());
  const auto reference = runTool("GeodSolve", {"-p", "9"}, input);  // lat2 lon2 azi2
  ASSERT_EQ(reference.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(input[i] + " -> " + reference[i]);
    const auto tool = words(reference[i]);
    ASSERT_EQ(tool.size(), 3u);
    const auto object = json({"--endpoint", cases[i].commas()});
    EXPECT_EQ(object.at("class").text, "direct");
    EXPECT_LE(printedError(object.at("latitude2").number, tool[0]), 1.0);
    EXPECT_LE(printedError(object.at("longitude2").number, tool[1], true), 1.0);
    EXPECT_LE(printedError(object.at("finalAzimuth").number, tool[2], true), 1.0);
    const auto ours = numbersOf(human({"--endpoint", cases[i].commas()}));
    ASSERT_EQ(ours.size(), 3u);
    expectAgree(ours[0], tool[0]);
    expectAgree(ours[1], tool[1], true);
    expectAgree(ours[2], tool[2], true);
  }
}

// A file of positions as the console reads it, and the same positions as the tools do.
struct PositionsCase {
  // Labels the failure trace and, with ".txt" added, names the file written for the case, so it
  // must be usable as a file name.
  const char* name;
  std::string file;                 // the console's file, comments and blank lines in it
  std::vector<std::string> points;  // "LAT LON" for the tools
};

// Shared by the path, area and standard input tests. The square must stay first: the standard
// input test takes front() and expects four vertices and a positive area. Between them the files
// mix commas, blanks and a tab as separators, CRLF line ends, a leading plus, comments and blank
// lines, none of which may change the positions listed beside them.
std::vector<PositionsCase> positionsCases() {
  return {
      {"Square",
       "# a degree square, counter-clockwise\n0,0\n0, 1\n\n1 1\n 1\t0  # last\n",
       {"0 0", "0 1", "1 1", "1 0"}},
      {"SquareClockwise", "0 0\n1 0\n1 1\n0 1\n", {"0 0", "1 0", "1 1", "0 1"}},
      {"AcrossTheAntimeridian",
       "10,179\n10,-179\n12,-179\n12,179\n",
       {"10 179", "10 -179", "12 -179", "12 179"}},
      {"AroundTheNorthPole",
       "89,0\r\n89,90\r\n89,180\r\n89,-90\r\n",
       {"89 0", "89 90", "89 180", "89 -90"}},
      {"RepeatedPoints",
       "48.5,-2.25\n48.5,-2.25\n48.6,-2.2\n+48.6,-2.2\n48.7,-2.1\n",
       {"48.5 -2.25", "48.5 -2.25", "48.6 -2.2", "48.6 -2.2", "48.7 -2.1"}},
      {"OnePoint", "# alone\n10,20\n", {"10 20"}},
  };
}

// With -l the tool measures an open line, without the edge back to the start, and prints the count
// before the length. The console's human line has the length first, so ours[0] goes with tool[1].
TEST_F(ConsoleGeodesy, PathAgreesWithPlanimeter) {
  ZELMORA_REQUIRE_PROGRAM("Planimeter");
  for (const auto& c : positionsCases()) {
    SCOPED_TRACE(c.name);
    const auto reference = runTool("Planimeter", {"-l", "-p", "9"}, c.points);  // count length
    ASSERT_EQ(reference.size(), 1u);
    const auto tool = words(reference[0]);
    ASSERT_EQ(tool.size(), 2u);
    const std::string file = write(std::string(c.name) + ".txt", c.file);
    const auto object = json({"--path", file});
    EXPECT_EQ(object.at("class").text, "path");
    EXPECT_EQ(object.at("points").number, std::strtod(tool[0].c_str(), nullptr));
    EXPECT_LE(printedError(object.at("length").number, tool[1]), 1.0);
    const auto ours = numbersOf(human({"--path", file}));
    ASSERT_EQ(ours.size(), 2u);
    expectAgree(ours[0], tool[1]);
    // Compared as text, so the count must be printed just as the tool does it, "4" and not "4.0".
    // Repeated points count each time: that case has 5.
    EXPECT_EQ(ours[1], tool[0]);
  }
}

// Here the ring is closed and the tool prints count, perimeter, area, the reverse of the human
// line's order. The areas are compared with their sign, so the clockwise square also checks the
// orientation: a flipped sign would miss by twice the area.
TEST_F(ConsoleGeodesy, AreaAgreesWithPlanimeter) {
  ZELMORA_REQUIRE_PROGRAM("Planimeter");
  for (const auto& c : positionsCases()) {
    if (c.points.size() < 3) continue;  // Planimeter prints no area for those
    SCOPED_TRACE(c.name);
    const auto reference = runTool("Planimeter", {"-p", "9"}, c.points);  // count perimeter area
    ASSERT_EQ(reference.size(), 1u);
    const auto tool = words(reference[0]);
    ASSERT_EQ(tool.size(), 3u);
    const std::string file = write(std::string(c.name) + ".txt", c.file);
    const auto object = json({"--area", file});
    EXPECT_EQ(object.at("class").text, "area");
    EXPECT_EQ(object.at("vertices").number, std::strtod(tool[0].c_str(), nullptr));
    EXPECT_LE(printedError(object.at("perimeter").number, tool[1]), 1.0);
    // The library's area is right to about 0.1 m², which is what the comparison allows.
    EXPECT_NEAR(object.at("area").number, std::strtod(tool[2].c_str(), nullptr), 0.1);
    const auto ours = numbersOf(human({"--area", file}));
    ASSERT_EQ(ours.size(), 3u);
    // The same 0.1 as for the JSON number. expectAgree would allow little more than the rounding
    // of the printed digits, which is tighter than the area's own accuracy.
    EXPECT_NEAR(std::strtod(ours[0].c_str(), nullptr), std::strtod(tool[2].c_str(), nullptr), 0.1);
    expectAgree(ours[1], tool[1]);
    EXPECT_EQ(ours[2], tool[0]);
  }
}

TEST_F(ConsoleGeodesy, StandardInputIsAFileOfPositions) {
  ZELMORA_REQUIRE_PROGRAM("Planimeter");
  const auto c = positionsCases().front();
  const auto tool = words(runTool("Planimeter", {"-p", "9"}, c.points).at(0));
  // The second argument makes run() open the file and give it to the child as standard input; the
  // "-" tells the console to read from there.
  const auto object = json({"--area", "-"}, write("square.txt", c.file));
  EXPECT_EQ(object.at("vertices").number, 4);
  EXPECT_NEAR(object.at("area").number, std::strtod(tool[2].c_str(), nullptr), 0.1);
  // Holds without the tool's help: a counter-clockwise ring has a positive area.
  EXPECT_GT(object.at("area").number, 0.0);
}

// The tool runs twice on the same input, once for UTM/UPS and once for MGRS, and the human line
// must equal the two outputs joined, character for character. The JSON is then checked field by
// field against the pieces of the UTM/UPS text.
TEST_F(ConsoleGeodesy, GridAgreesWithGeoConvert) {
  ZELMORA_REQUIRE_PROGRAM("GeoConvert");
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"48.2495", "16.4144"},    // Vienna
      {"-33.8688", "151.2093"},  // the south
      {"60", "5"},               // zone 32 widened over Norway
      {"78", "15"},              // Svalbard's zone 33
      {"89", "0"},               // north UPS
      {"-85", "30"},             // south UPS
      {"0", "0"},                // the equator, north
      {"10", "180"},             // the antimeridian
  };
  std::vector<std::string> input;
  for (const auto& [latitude, longitude] : cases) {
    input.push_back(std::string(latitude) + " " + longitude);
  }
  const auto utm = runTool("GeoConvert", {"-u", "-p", "3"}, input);
  const auto mgrs = runTool("GeoConvert", {"-m", "-p", "3"}, input);
  ASSERT_EQ(utm.size(), cases.size());
  ASSERT_EQ(mgrs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(input[i] + " -> " + utm[i] + " / " + mgrs[i]);
    const std::string argument = std::string(cases[i].first) + "," + cases[i].second;
    // A UPS position has no zone number, so its text starts with the hemisphere letter, while a
    // UTM one starts with a digit, as in "33n".
    const bool ups = utm[i].front() == 'n' || utm[i].front() == 's';
    EXPECT_EQ(human({"--grid", argument}),
              std::string(ups ? "UPS " : "UTM ") + utm[i] + ", MGRS " + mgrs[i]);
    const auto object = json({"--grid", argument});
    EXPECT_EQ(object.at("class").text, "grid");
    EXPECT_EQ(object.at("utmups").text, utm[i]);
    EXPECT_EQ(object.at("mgrs").text, mgrs[i]);
    const auto tool = words(utm[i]);
    ASSERT_EQ(tool.size(), 3u);
    // strtod reads the digits of "33n" and stops at the letter, giving 33. For UPS the console is
    // expected to report zone 0.
    EXPECT_EQ(object.at("zone").number, ups ? 0 : std::strtod(tool[0].c_str(), nullptr));
    // The last character works for both forms: "33n" and "n" both give "n".
    EXPECT_EQ(object.at("hemisphere").text, std::string(1, tool[0].back()));
    EXPECT_LE(printedError(object.at("easting").number, tool[1]), 1.0);
    EXPECT_LE(printedError(object.at("northing").number, tool[2]), 1.0);
  }
}

TEST_F(ConsoleGeodesy, FromGridAgreesWithGeoConvert) {
  ZELMORA_REQUIRE_PROGRAM("GeoConvert");
  // Each reference is paired with the kind the console must recognise it as. Those with blanks go
  // to the console as a single argument.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"33UXP04", "mgrs"},
      {"33uxp0499694944998674", "mgrs"},  // letters in either case
      {"BAT000000554573", "mgrs"},        // UPS south
      {"ZAF0000000088973479", "mgrs"},    // UPS north
      {"33CXP04", "mgrs"},                // the band is not checked, as GeoConvert does
      {"33n 500000 4500000", "utmups"},
      {"56s 334369 6250948", "utmups"},
      {"500000 4500000 33N", "utmups"},  // the zone last
      {"s 2000000 2000000", "utmups"},   // the south pole
  };
  std::vector<std::string> input;
  for (const auto& c : cases) input.push_back(c.first);
  const auto reference = runTool("GeoConvert", {"-p", "7"}, input);  // lat lon, 12 decimals
  ASSERT_EQ(reference.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(input[i] + " -> " + reference[i]);
    const auto tool = words(reference[i]);
    ASSERT_EQ(tool.size(), 2u);
    const auto object = json({"--from-grid", cases[i].first});
    EXPECT_EQ(object.at("class").text, "from-grid");
    EXPECT_EQ(object.at("kind").text, cases[i].second);
    EXPECT_LE(printedError(object.at("latitude").number, tool[0]), 1.0);
    // As an angle, like the azimuths elsewhere, so that a longitude of 180 and one of -180 agree.
    // The latitude above has no such wrap and is compared plainly.
    EXPECT_LE(printedError(object.at("longitude").number, tool[1], true), 1.0);
    const auto ours = numbersOf(human({"--from-grid", cases[i].first}));
    ASSERT_EQ(ours.size(), 2u);
    expectAgree(ours[0], tool[0]);
    expectAgree(ours[1], tool[1], true);
  }
}

// A refusal: the arguments (with "FILE" replaced by a file holding `file`), the status, and
// standard error's one line ("FILE" in it replaced by the file's name).
struct Refusal {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits only, as googletest demands.
  const char* name;
  std::vector<std::string> arguments;
  // When absent, "FILE" stands for a path in the test's directory that is never created, which is
  // how the case of a file that cannot be opened is made.
  std::optional<std::string> file;
  // In this table 2 goes with arguments that are refused as written, and 1 with a file that cannot
  // be opened or read or that holds a bad line.
  int status;
  std::string message;
};

// Joins the fixture's run() and write() to the table's parameter, so that refusals run under the
// same environment as the computations.
class ConsoleGeodesyRefusals : public ConsoleGeodesy,
                               public ::testing::WithParamInterface<Refusal> {};

TEST_P(ConsoleGeodesyRefusals, OneLineAndTheStatus) {
  const Refusal& c = GetParam();
  const std::string file = c.file ? write("positions.txt", *c.file) : (dir_ / "missing").string();
  std::vector<std::string> arguments = c.arguments;
  // Only an argument that is exactly "FILE" is replaced. In the message it is searched for within
  // the text, and only its first occurrence is replaced, so a message may name the file once.
  for (auto& a : arguments) {
    if (a == "FILE") a = file;
  }
  std::string message = c.message;
  if (const auto at = message.find("FILE"); at != std::string::npos) {
    message.replace(at, 4, file);
  }
  // A refusal must read the same in both modes: the whole of standard error is compared, newline
  // included, and nothing may appear on standard output, not even with --json.
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "without --json");
    auto all = arguments;
    if (json) all.insert(all.begin(), "--json");
    const ConsoleRun r = run(all);
    EXPECT_EQ(r.exitCode(), c.status) << r.err;
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
  }
  // A grid reference refused is one that GeoConvert refuses too, for the same reason.
  if (arguments.front() == "--from-grid" && !zelmora::test::findProgram("GeoConvert").empty()) {
    // Reached only when GeoConvert is found, so the rest of the table still runs on a machine
    // without it. The reference is the argument after --from-grid.
    const auto reference = runTool("GeoConvert", {"-p", "7"}, {arguments.at(1)});
    ASSERT_EQ(reference.size(), 1u);
    // rfind with position 0 asks whether the line starts with "ERROR: ". Those 7 characters are
    // then cut off, and what remains, the tool's reason, must occur inside the console's longer
    // message.
    EXPECT_EQ(reference[0].rfind("ERROR: ", 0), 0u) << reference[0];
    EXPECT_NE(message.find(reference[0].substr(7)), std::string::npos) << reference[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleGeodesyRefusals,
    ::testing::Values(
        Refusal{"TooFewNumbers",
                {"--between", "1,2,3"},
                {},
                2,
                "zelmora: --between: '1,2,3' is not LAT1,LON1,LAT2,LON2 in degrees (see zelmora "
                "--help)\n"},
        Refusal{"TooManyNumbers",
                {"--grid", "1,2,3"},
                {},
                2,
                "zelmora: --grid: '1,2,3' is not LAT,LON in degrees (see zelmora --help)\n"},
        Refusal{"NotANumber",
                {"--endpoint", "40,-75,north,1e6"},
                {},
                2,
                "zelmora: --endpoint: '40,-75,north,1e6' is not LAT,LON,AZIMUTH,DISTANCE in "
                "degrees and metres (see zelmora --help)\n"},
        Refusal{"ADecimalComma",
                {"--grid", "48,5;2,25"},
                {},
                2,
                "zelmora: --grid: '48,5;2,25' is not LAT,LON in degrees (see zelmora --help)\n"},
        Refusal{"NotFinite",
                {"--endpoint", "40,-75,45,inf"},
                {},
                2,
                "zelmora: --endpoint: '40,-75,45,inf' is not LAT,LON,AZIMUTH,DISTANCE in "
                "degrees and metres (see zelmora --help)\n"},
        Refusal{"LatitudeBeyondTheSecondPole",
                {"--between", "0,0,-90.5,0"},
                {},
                2,
                "zelmora: --between: '0,0,-90.5,0': the latitude -90.5 is outside [-90, 90] "
                "(see zelmora --help)\n"},
        Refusal{"LatitudeBeyondThePole",
                {"--grid", "91,0"},
                {},
                2,
                "zelmora: --grid: '91,0': the latitude 91 is outside [-90, 90] (see zelmora "
                "--help)\n"},
        Refusal{"TwoComputations",
                {"--grid", "1,2", "--path", "FILE"},
                {},
                2,
                "zelmora: --path: only one of --between, --endpoint, --path, --area, --grid "
                "and --from-grid at a time (see zelmora --help)\n"},
        Refusal{"NoFileName",
                {"--area", ""},
                {},
                2,
                "zelmora: --area: '' is not a file name, or - for standard input (see zelmora "
                "--help)\n"},
        Refusal{"NotAnMgrsReference",
                {"--from-grid", "33UXP0"},
                {},
                2,
                "zelmora: --from-grid: \"33UXP0\" is not an MGRS reference: Not an even number "
                "of digits in 0 (see zelmora --help)\n"},
        Refusal{"NotAUtmZone",
                {"--from-grid", "61n 500000 4500000"},
                {},
                2,
                "zelmora: --from-grid: \"61n 500000 4500000\" is not a UTM/UPS position: Zone "
                "61 not in range [1, 60] (see zelmora --help)\n"},
        Refusal{"ABandIsNotAHemisphere",
                {"--from-grid", "32v 500000 6700000"},
                {},
                2,
                "zelmora: --from-grid: \"32v 500000 6700000\" is not a UTM/UPS position: "
                "Illegal hemisphere v in 32v, specify north or south (see zelmora --help)\n"},
        Refusal{"AFileThatIsNot",
                {"--path", "FILE"},
                {},
                1,
                "zelmora: --path: cannot open 'FILE': No such file or directory\n"},
        Refusal{"AFolder",
                {"--area", "/"},
                {},
                1,
                "zelmora: --area: cannot read '/': Is a directory\n"},
        Refusal{"ABadLineIsNamed",
                {"--area", "FILE"},
                "# field\n10,20\n\n10,20,30\n11,21\n",
                1,
                "zelmora: --area: 'FILE', line 4: '10,20,30' is not \"LAT,LON\" or \"LAT LON\" "
                "in degrees\n"},
        Refusal{"ALatitudeBeyondThePoleInAFile",
                {"--path", "FILE"},
                "10 20\n95 20\n",
                1,
                "zelmora: --path: 'FILE', line 2: '95 20' is not a latitude in [-90, 90] and a "
                "longitude\n"},
        Refusal{"OneNumberOnALine",
                {"--path", "FILE"},
                "10\n",
                1,
                "zelmora: --path: 'FILE', line 1: '10' is not \"LAT,LON\" or \"LAT LON\" in "
                "degrees\n"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
