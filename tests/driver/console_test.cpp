// The zelmora console program, run as a subprocess: its log, its options, its JSON lines, its
// exit statuses, its signals and its language.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "console_process.h"
#include "flat_json.h"
#include "support/geoclue_service.h"
#include "support/nmea_text.h"
#include "support/private_bus.h"
#include "support/require_program.h"
#include "zelmora/version.h"

namespace {

using namespace std::chrono_literals;
using zelmora::test::ChildProcess;
using zelmora::test::ChildSetup;
using zelmora::test::EnvChanges;
using zelmora::test::JsonValue;
using zelmora::test::linesOf;
using zelmora::test::readFlatJson;
using zelmora::test::withChecksum;

// Long enough for a slow sanitizer build; the runs themselves take well under a second.
constexpr auto kRunBound = 15s;

// The log line without its date and program prefix.
std::string messageOf(const std::string& line, const std::string& program) {
  // "2026-12-22 16:31:29.042 zelmora[pid:tid] text"
  const std::size_t prefix = line.find("] ");
  // A line without " zelmora[" (for that program name) fails the test here, but the function still
  // returns a text. A run whose standard error is no log must therefore not be passed through it;
  // finished() has a flag for that.
  EXPECT_NE(line.find(" " + program + "["), std::string::npos) << line;
  // The first "] " ends the prefix, so brackets further on in the text stay. The 2 steps over the
  // bracket and its space. A line without a prefix comes back whole, so that a failed comparison
  // shows it.
  return prefix == std::string::npos ? line : line.substr(prefix + 2);
}

// What is left of a program once it has ended. The two outputs are kept whole as well as split
// into messages, since some tests compare every byte and others only the log's texts.
struct ConsoleRun {
  int status = -1;                    // as waitpid() gives it; -1 when the program had to be killed
  std::string out;                    // standard output
  std::string err;                    // standard error
  std::vector<std::string> messages;  // the log lines of standard error, without their prefix

  // WEXITSTATUS gives 0 to 255, so -1 can stand for every end that was not an exit: a death by
  // signal and a run that had to be killed. A test that expects a signal reads `status` itself.
  int exitCode() const { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Waits for a program that is already running, which lets a test send signals to it first. With
// logLines false the messages stay empty: that is for standard error that holds plain lines such
// as "zelmora: invalid option", which messageOf() would report as failures.
ConsoleRun finished(ChildProcess& child, const std::string& what, bool logLines = true,
                    const std::string& program = "zelmora") {
  ConsoleRun run;
  run.status = child.finish(kRunBound, what);
  run.out = child.out();
  run.err = child.err();
  if (logLines) {
    for (const auto& line : linesOf(run.err)) run.messages.push_back(messageOf(line, program));
  }
  return run;
}

// Runs a program with the location setting given in the environment (none: unset) and the
// arguments given, and waits for it to end by itself.
ConsoleRun runProgram(const std::string& program, const std::optional<std::string>& location,
                      const std::vector<std::string>& arguments = {}, EnvChanges env = {},
                      bool logLines = true) {
  // This assignment replaces a ZELMORA_LOCATION in `env`, while the try_emplace calls below only
  // fill in what the caller left out. A language test can thus bring its own LC_ALL and keep it.
  env["ZELMORA_LOCATION"] = location;
  // The program follows the locale of its environment: the tester's own stays out.
  env.try_emplace("LC_ALL", "C");
  // A null value takes the variable out of the child's environment, which is not the same as
  // giving it an empty one.
  env.try_emplace("LANGUAGE", std::nullopt);
  ChildProcess child(program, arguments, env);
  // The log's prefix carries the program's own file name, so a test program built under another
  // name is checked against that name and not against "zelmora".
  return finished(child, "the program to end by itself", logLines,
                  std::filesystem::path(program).filename().string());
}

// The log lines are parsed here whatever the arguments are, so a run that is to print a plain
// message on standard error goes through runProgram() with logLines false instead.
ConsoleRun runConsole(const std::optional<std::string>& location,
                      const std::vector<std::string>& arguments = {}, EnvChanges env = {}) {
  return runProgram(ZELMORA_CONSOLE, location, arguments, std::move(env));
}

// The coordinate that an update line carries, "Nowhere" included.
std::string objectOf(const std::string& message) {
  // The 9 below is the length of "object = ". From "object = Nowhere; more" the result is
  // "Nowhere". Without a ';' the count is huge and substr() cuts it at the end of the message. An
  // empty result means that the message has no object at all.
  const std::size_t at = message.find("object = ");
  if (at == std::string::npos) return "";
  return message.substr(at + 9, message.find(';', at) - at - 9);
}

// Picks the updates out of the log in the order they were logged and passes over all other lines,
// such as the start or the skipped sentences. rfind() with position 0 asks whether the message
// begins with the text.
std::vector<std::string> updateObjects(const ConsoleRun& run) {
  std::vector<std::string> objects;
  for (const auto& m : run.messages) {
    if (m.rfind("onLocationUpdate:", 0) == 0) objects.push_back(objectOf(m));
  }
  return objects;
}

// Checks the two lines that open a run. A failed ASSERT leaves only this function and not the test
// that called it, so a test that goes on to index `messages` has to assert the size itself.
void expectStart(const ConsoleRun& run) {
  ASSERT_GE(run.messages.size(), 2u) << run.err;
  EXPECT_EQ(run.messages[0], "zelmora - you are here");
  EXPECT_EQ(run.messages[1].rfind("clSource: <ZMCoreLocationSource: 0x", 0), 0u) << run.messages[1];
}

// Gives each test an empty directory for its logs and removes it afterwards. The process id in the
// name keeps test processes that run at the same time apart; within one process the tests follow
// each other, so they can share the name.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("zelmora-console-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // An NMEA log of GGA sentences at 08:MM:SS, one a fix (latitude "48DD.DDDD") or, for an
  // empty latitude, without one; after `damaged` sentences whose checksum is wrong.
  std::string writeLog(const std::string& name,
                       const std::vector<std::pair<int, std::string>>& secondsAndLatitudes,
                       int damaged = 0) {
    const auto path = dir_ / name;
    // The stream is closed when the function returns, so the log is complete on disk before the
    // caller can start the program on it.
    std::ofstream out(path);
    // These lines are written as they stand, with "*00" in place of a computed checksum, and do
    // not go through withChecksum() as the sentences below do.
    for (int i = 0; i < damaged; ++i) out << "$GPGGA,080000,,,,,0,00,,,,,,,*00\r\n";
    for (const auto& [s, lat] : secondsAndLatitudes) {
      char body[128];
      if (!lat.empty()) {
        // Seconds after 08:00:00 become minutes and seconds: 63 gives 080103. Values from 0 to
        // 3599 fit the two digits of the minute. All but time and latitude is constant: 2°15'
        // west, 8 satellites, HDOP 1.0 and 12 m of altitude, on which the expected texts and JSON
        // values rest.
        std::snprintf(body, sizeof body, "GPGGA,08%02d%02d,%s,N,00215.0000,W,1,08,1.0,12.0,M,,M,,",
                      s / 60, s % 60, lat.c_str());
      } else {
        // Quality 0 with 00 satellites and empty coordinates is how a GGA sentence says that there
        // is no fix.
        std::snprintf(body, sizeof body, "GPGGA,08%02d%02d,,,,,0,00,,,,,,,", s / 60, s % 60);
      }
      out << withChecksum(body) << "\r\n";
    }
    return path.string();
  }

  std::filesystem::path dir_;
};

// Seven sentences give six updates: the two without a fix at seconds 2 and 3 make one "Nowhere"
// together, and the one at second 5 makes another because a fix came between them.
TEST_F(Console, LogsEveryFixInOrderAndANowherePerLostStretch) {
  const std::string log = writeLog("walk.nmea", {{0, "4830.0000"},
                                                 {1, "4831.0000"},
                                                 {2, ""},
                                                 {3, ""},
                                                 {4, "4832.0000"},
                                                 {5, ""},
                                                 {6, "4833.0000"}});
  // At 1000 times the pace the six seconds of the log pass almost at once. The same factor is used
  // wherever only the order of the updates matters.
  ConsoleRun run = runConsole("nmea:" + log + "?speed=1000");
  EXPECT_EQ(run.exitCode(), 0);
  expectStart(run);
  // Starts at 2, behind the two opening lines that expectStart() has checked. Every further line
  // must be an update, so a warning about a sentence would fail here.
  for (std::size_t i = 2; i < run.messages.size(); ++i) {
    EXPECT_EQ(run.messages[i].rfind("onLocationUpdate:<Notification: 0x", 0), 0u)
        << run.messages[i];
    EXPECT_NE(run.messages[i].find("kZMLocationSource = <ZMCoreLocationSource: 0x"),
              std::string::npos);
  }
  EXPECT_EQ(updateObjects(run),
            (std::vector<std::string>{"N48° 30.0000' W2° 15.0000' MSL+12.0",
                                      "N48° 31.0000' W2° 15.0000' MSL+12.0", "Nowhere",
                                      "N48° 32.0000' W2° 15.0000' MSL+12.0", "Nowhere",
                                      "N48° 33.0000' W2° 15.0000' MSL+12.0"}));
  EXPECT_EQ(run.out, "");  // without --json, standard output stays empty
}

TEST_F(Console, TheSampleWalkEndsByItself) {
  // The expected numbers are counted from the log itself, so the sample may be edited without a
  // change here as long as it keeps more than 60 fixes and one lost stretch.
  const std::string sample = ZELMORA_SOURCE_DIR "/data/sample-walk.nmea";
  int fixes = 0, lostStretches = 0;
  {
    std::ifstream in(sample);
    // Remembers whether the GGA sentence before was without a fix. Other sentences are skipped
    // without touching it, so they do not split a stretch in two.
    bool lost = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("$GPGGA,", 0) != 0) continue;
      // Matches the quality 0 followed by the satellite count 00 of a GGA sentence.
      const bool noFix = line.find(",0,00,") != std::string::npos;
      // Only the first sentence of a stretch counts, as the program logs "Nowhere" once for it:
      // fix, none, none, fix adds one.
      if (noFix && !lost) ++lostStretches;
      if (!noFix) ++fixes;
      lost = noFix;
    }
  }
  // Guards the comparisons below from holding for nothing: a sample that could not be opened would
  // leave both counts at 0.
  ASSERT_GT(fixes, 60);
  ASSERT_EQ(lostStretches, 1);
  ConsoleRun run = runConsole("nmea:" + sample + "?speed=200");
  EXPECT_EQ(run.exitCode(), 0);
  expectStart(run);
  const auto objects = updateObjects(run);
  EXPECT_EQ(objects.size(), static_cast<std::size_t>(fixes + lostStretches));
  EXPECT_EQ(std::count(objects.begin(), objects.end(), "Nowhere"), lostStretches);
  // Two opening lines and the updates are the whole log, so no sentence of the sample was skipped
  // with a message.
  EXPECT_EQ(run.messages.size(), 2u + objects.size());
}

// The directory exists but nothing was written to it, so opening the log fails. The run still logs
// its two opening lines first, and the failure is the third and last.
TEST_F(Console, AnUnreadableLogGivesTheFailureLineAndStatusOne) {
  ConsoleRun run = runConsole("nmea:" + (dir_ / "missing.nmea").string());
  EXPECT_EQ(run.exitCode(), 1);
  expectStart(run);
  ASSERT_EQ(run.messages.size(), 3u);
  EXPECT_EQ(run.messages[2].rfind("locationManager:<LocationManager: 0x", 0), 0u);
  EXPECT_NE(run.messages[2].find("didFailWithError:Error Domain=zelmora.location Code=4"),
            std::string::npos)
      << run.messages[2];
}

// Status 4, so that a script tells "no service here" from a run that went well.
TEST_F(Console, WithoutALocationServiceTheUpdateIsNowhereAndTheRunEndsWithStatusFour) {
  // Null unsets ZELMORA_LOCATION and no option replaces it, so the program has to look for a
  // service by itself.
  ConsoleRun run = runConsole(std::nullopt);
  EXPECT_EQ(run.exitCode(), 4);
  expectStart(run);
  // What was tried and what to set, once; then the update.
  ASSERT_EQ(run.messages.size(), 4u);
  EXPECT_EQ(run.messages[2].rfind("location: no location service found", 0), 0u) << run.messages[2];
  EXPECT_NE(run.messages[2].find("set ZELMORA_LOCATION to one of: "), std::string::npos);
  // objectOf() gives an empty text for a line that is no update, so this also shows that the
  // fourth line is one.
  EXPECT_EQ(objectOf(run.messages[3]), "Nowhere");
}

// --- The exit status of a run ---

struct StatusCase {
  // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
  // underscores.
  const char* name;
  std::string setting;  // "DIR" stands for the test's directory
  int status;
};
// GoogleTest prints the parameter of a failed test with this operator. Without it the report would
// show the bytes of the struct. The other case types below have one for the same reason.
std::ostream& operator<<(std::ostream& out, const StatusCase& c) {
  return out << c.name;
}

// Console is already a ::testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base. Suites that need no directory use TestWithParam
// directly.
class RunStatus : public Console, public ::testing::WithParamInterface<StatusCase> {};

// The cases are built when the tests are registered, before SetUp() has made the directory, so its
// path is put in for "DIR" here, in a copy of the setting.
TEST_P(RunStatus, TellsWhetherTheServiceFailed) {
  std::string setting = GetParam().setting;
  if (const auto at = setting.find("DIR"); at != std::string::npos) {
    setting.replace(at, 3, dir_.string());
  }
  // A log is written only when the setting names it, which is why "DIR/missing.nmea" stays
  // missing.
  if (setting.find("ok.nmea") != std::string::npos) writeLog("ok.nmea", {{0, "4830.0000"}});
  if (setting.find("lost.nmea") != std::string::npos) {
    writeLog("lost.nmea", {{0, "4830.0000"}, {1, ""}});
  }
  ConsoleRun run = runConsole(setting, {"--json"});
  EXPECT_EQ(run.exitCode(), GetParam().status) << run.err;
  expectStart(run);
}

// Losing the fix is no failure: the replay that ends without one gives 0, like the one that ends
// with one. Status 1 is for a setting that cannot be used, such as latitude 91, which lies beyond
// the pole at 90, and for a log that cannot be read.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunStatus,
    ::testing::Values(StatusCase{"AFixedPosition", "fixed:48.5,-2.25", 0},
                      StatusCase{"AReplayToItsEnd", "nmea:DIR/ok.nmea?speed=1000", 0},
                      StatusCase{"AReplayEndingWithoutAFix", "nmea:DIR/lost.nmea?speed=1000", 0},
                      StatusCase{"AnUnknownBackend", "bogus:x", 1},
                      StatusCase{"AMalformedFixedPosition", "fixed:91,0", 1},
                      StatusCase{"ABadSpeed", "nmea:DIR/ok.nmea?speed=0", 1},
                      StatusCase{"AMissingLog", "nmea:DIR/missing.nmea", 1},
                      StatusCase{"ADirectoryAsLog", "nmea:DIR", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Options ---

struct InfoCase {
  const char* name;
  std::vector<std::string> arguments;
  bool usage;  // else the version
};
std::ostream& operator<<(std::ostream& out, const InfoCase& c) {
  return out << c.name;
}

class InfoOption : public ::testing::TestWithParam<InfoCase> {};

// An empty standard error matters as much as the text: a run would have logged its opening lines
// there, and the setting "bogus:" would have turned the status to 1.
TEST_P(InfoOption, PrintsOnStandardOutputAndStartsNoRun) {
  // A setting that would fail, to show that no run starts.
  ConsoleRun run = runConsole("bogus:", GetParam().arguments);
  EXPECT_EQ(run.exitCode(), 0);
  EXPECT_EQ(run.err, "");
  if (GetParam().usage) {
    EXPECT_EQ(run.out.rfind("Usage: zelmora ", 0), 0u) << run.out;
    // The texts are looked for one by one, so their order and the wording around them are free. A
    // new option is not missed here until it is added to the list.
    for (const char* needle :
         {"--help", "--version", "--location SETTING", "--json", "--satellites", "--fences FILE",
          "ZELMORA_LOCATION", "ZELMORA_LOCALEDIR", "LANGUAGE", "nmea:PATH[?speed=FACTOR]",
          "nmea:DEVICE[?baud=N]", "fixed:LAT,LON[,ALT[,ACC]]", "gpsd://HOST[:PORT]",
          "geoclue[:DESKTOP_ID][?accuracy=LEVEL]", "Exit status:", "SIGINT, SIGTERM and SIGHUP"}) {
      EXPECT_NE(run.out.find(needle), std::string::npos) << needle;
    }
    for (const char* needle :
         {"nmea+tcp://HOST:PORT", "nmea+udp://[ADDRESS]:PORT", "--between LAT1,LON1,LAT2,LON2",
          "--endpoint LAT,LON,AZIMUTH,DISTANCE", "--path FILE", "--area FILE", "--grid LAT,LON",
          "--from-grid REFERENCE"}) {
      EXPECT_NE(run.out.find(needle), std::string::npos) << needle;
    }
  } else {
    // Compared whole, unlike the help: the version and its newline are all that may be printed.
    EXPECT_EQ(run.out, "zelmora " ZELMORA_VERSION_STRING "\n");
  }
}

// The arguments take effect from left to right. In "--json --location x --help" the "x" is used up
// as the setting and is never tried, and in "--help --bogus" the help ends the reading before the
// unknown option is met.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoOption,
    ::testing::Values(InfoCase{"Help", {"--help"}, true}, InfoCase{"ShortHelp", {"-h"}, true},
                      InfoCase{
                          "HelpAfterOtherOptions", {"--json", "--location", "x", "--help"}, true},
                      InfoCase{"HelpBeforeAMisuse", {"--help", "--bogus"}, true},
                      InfoCase{"Version", {"--version"}, false},
                      InfoCase{"ShortVersion", {"-V"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every command line that is read with getopt_long's rules, with what it gives: its status,
// how standard output begins, and all of standard error (none: the log of a run).
struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  // Only the beginning is compared, but an empty text here means that nothing at all may be
  // printed.
  std::string out;
  // An empty text and null differ: with "" standard error must be empty, with null it must hold an
  // update, whose log line has a date and addresses that cannot be compared whole.
  std::optional<std::string> err;
};
std::ostream& operator<<(std::ostream& out, const CommandLineCase& c) {
  return out << c.name;
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, IsReadAsGetoptLongReadsIt) {
  // The environment's setting fails, so a run answers 0 only with the option's setting, and a
  // misuse that started a run would answer 1.
  ConsoleRun run = runProgram(ZELMORA_CONSOLE, "bogus:", GetParam().arguments, {},
                              /*logLines=*/false);
  EXPECT_EQ(run.exitCode(), GetParam().status) << run.err;
  EXPECT_EQ(run.out.substr(0, GetParam().out.size()), GetParam().out) << run.out;
  // The comparison above holds for any output when the expected beginning is empty, so this case
  // needs a check of its own.
  if (GetParam().out.empty()) {
    EXPECT_EQ(run.out, "");
  }
  if (GetParam().err) {
    EXPECT_EQ(run.err, *GetParam().err);
  } else {
    EXPECT_NE(run.err.find("onLocationUpdate:"), std::string::npos) << run.err;
  }
}

// How the JSON line of "fixed:48.5,-2.25" begins. It fixes the order of the keys too, and stops
// before the altitude, which that setting does not give.
constexpr const char* kFixLine = R"({"class":"fix","fix":true,"latitude":48.5,"longitude":-2.25,)";

// "--lo" is as short as the location option can get, since "--l" would also begin "--last"; "--j"
// begins "--json" alone. The list of possibilities holds every long option in one fixed order, so
// adding, renaming or moving an option changes that message. In the case with control characters
// the newline becomes \x0a and the escape \x1b, which keeps the message on one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        // Long options abbreviated to a prefix that names one of them.
        CommandLineCase{
            "AbbreviatedOptions", {"--loc", "fixed:48.5,-2.25", "--js"}, 0, kFixLine, std::nullopt},
        CommandLineCase{
            "TheShortestPrefixes", {"--lo=fixed:48.5,-2.25", "--j"}, 0, kFixLine, std::nullopt},
        CommandLineCase{"AbbreviatedHelp", {"--he"}, 0, "Usage: zelmora ", ""},
        CommandLineCase{
            "AbbreviatedVersion", {"--vers"}, 0, "zelmora " ZELMORA_VERSION_STRING "\n", ""},
        // An empty name is a prefix of every option.
        CommandLineCase{"Ambiguous",
                        {"--=x"},
                        2,
                        "",
                        "zelmora: option '--=x' is ambiguous; possibilities: '--help' "
                        "'--version' '--location' '--json' '--once' '--count' '--timeout' "
                        "'--interval' '--distance' '--last' '--remember' '--fences' '--svg' "
                        "'--quiet' '--satellites' '--between' '--endpoint' '--path' '--area' "
                        "'--grid' '--from-grid' '--gpx' '--geojson' '--force'\n"},
        CommandLineCase{"LocationWithoutSetting",
                        {"--location"},
                        2,
                        "",
                        "zelmora: option '--location' requires an argument\n"},
        CommandLineCase{"AbbreviationWithoutSetting",
                        {"--json", "--loc"},
                        2,
                        "",
                        "zelmora: option '--location' requires an argument\n"},
        CommandLineCase{
            "UnknownOption", {"--bogus"}, 2, "", "zelmora: unrecognized option '--bogus'\n"},
        CommandLineCase{"UnknownShortOption", {"-x"}, 2, "", "zelmora: invalid option -- 'x'\n"},
        CommandLineCase{"AValueForAFlag",
                        {"--json=yes"},
                        2,
                        "",
                        "zelmora: option '--json' doesn't allow an argument\n"},
        CommandLineCase{"ControlCharactersStayOnOneLine",
                        {"--bo\ngus\x1b[2J"},
                        2,
                        "",
                        "zelmora: unrecognized option '--bo\\x0agus\\x1b[2J'\n"},
        // Operands: the first word that is not an option ends them, wherever it stands.
        CommandLineCase{"AnOperand",
                        {"these"},
                        2,
                        "",
                        "zelmora: unexpected argument 'these' (see zelmora --help)\n"},
        CommandLineCase{"AnOperandAfterOptions",
                        {"--json", "these"},
                        2,
                        "",
                        "zelmora: unexpected argument 'these' (see zelmora --help)\n"},
        CommandLineCase{"AnOperandBeforeHelp",
                        {"these", "--help"},
                        2,
                        "",
                        "zelmora: unexpected argument 'these' (see zelmora --help)\n"},
        CommandLineCase{"AnOperandAfterTheEnd",
                        {"--", "--help"},
                        2,
                        "",
                        "zelmora: unexpected argument '--help' (see zelmora --help)\n"},
        CommandLineCase{
            "ADash", {"-"}, 2, "", "zelmora: unexpected argument '-' (see zelmora --help)\n"},
        CommandLineCase{"AnEmptyArgument",
                        {""},
                        2,
                        "",
                        "zelmora: unexpected argument '' (see zelmora --help)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading a command line can leave a position behind in the process. If it outlived the first
// call, the second would miss its arguments, fall back to the failing "bogus:" and change the
// status and the number of lines.
TEST(RepeatedCalls, EachCallReadsItsOwnCommandLineAndReportsItsOwnRun) {
  // A program that hands its command line to the entry point twice in one process.
  ConsoleRun run = runProgram(ZELMORA_TWICE_CONSOLE, "bogus:", {"--js", "--loc=fixed:48.5,-2.25"});
  EXPECT_EQ(run.exitCode(), 0) << run.err;
  EXPECT_EQ(linesOf(run.out).size(), 2u) << run.out;
  // The setting has no altitude, so the coordinate ends after the longitude, without the MSL part.
  // Equal entries show that the second call found the same options as the first.
  EXPECT_EQ(updateObjects(run),
            (std::vector<std::string>{"N48° 30.0000' W2° 15.0000'", "N48° 30.0000' W2° 15.0000'"}));
  // The same two calls with a misuse. Its message is plain text without the log's prefix, so the
  // lines are not parsed, and it must appear once for each call.
  ConsoleRun misuse = runProgram(ZELMORA_TWICE_CONSOLE, "bogus:", {"--json", "--bogus"}, {},
                                 /*logLines=*/false);
  EXPECT_EQ(misuse.exitCode(), 2);
  EXPECT_EQ(misuse.err,
            "zelmora: unrecognized option '--bogus'\nzelmora: unrecognized option '--bogus'\n");
}

// With nothing behind "--" there is no operand to refuse, and the setting is taken from the
// environment.
TEST_F(Console, TheEndOfTheOptionsAloneRunsAsBefore) {
  ConsoleRun run = runConsole("fixed:48.5,-2.25,12", {"--"});
  EXPECT_EQ(run.exitCode(), 0);
  EXPECT_EQ(updateObjects(run), std::vector<std::string>{"N48° 30.0000' W2° 15.0000' MSL+12.0"});
}

TEST_F(Console, TheLocationOptionReplacesTheEnvironment) {
  // Both spellings of an option with a value are tried: as a word of its own and joined with '='.
  for (const auto& arguments : {std::vector<std::string>{"--location", "fixed:48.5,-2.25,12"},
                                std::vector<std::string>{"--location=fixed:48.5,-2.25,12"}}) {
    SCOPED_TRACE(arguments[0]);
    ConsoleRun run = runConsole("bogus:", arguments);  // the environment's would fail
    EXPECT_EQ(run.exitCode(), 0);
    expectStart(run);
    EXPECT_EQ(updateObjects(run), std::vector<std::string>{"N48° 30.0000' W2° 15.0000' MSL+12.0"});
  }
  // And the option's failure is the run's.
  ConsoleRun run = runConsole("fixed:48.5,-2.25", {"--location", "bogus:"});
  EXPECT_EQ(run.exitCode(), 1);
  ASSERT_EQ(run.messages.size(), 3u);
  EXPECT_NE(run.messages[2].find("bogus:"), std::string::npos) << run.messages[2];
}

// --- JSON lines ---

TEST_F(Console, JsonGivesOneObjectPerUpdateAndTheLogKeepsItsLines) {
  // Second 63 is 08:01:03 and 31.5 minutes of latitude are 31.5/60 = 0.525 degrees. The two
  // sentences without a fix between make one lost stretch, so four sentences give three updates.
  const std::string log =
      writeLog("walk.nmea", {{0, "4830.0000"}, {1, ""}, {2, ""}, {63, "4831.5000"}});
  ConsoleRun run = runConsole("nmea:" + log + "?speed=1000", {"--json"});
  EXPECT_EQ(run.exitCode(), 0);
  EXPECT_EQ(updateObjects(run),
            (std::vector<std::string>{"N48° 30.0000' W2° 15.0000' MSL+12.0", "Nowhere",
                                      "N48° 31.5000' W2° 15.0000' MSL+12.0"}));
  const auto lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  std::vector<zelmora::test::JsonObject> objects;
  for (const auto& line : lines) {
    // An optional that is empty when the line is not one flat object. The assertion has to come
    // before it is dereferenced.
    auto object = readFlatJson(line);
    ASSERT_TRUE(object) << "not one JSON object: " << line;
    objects.push_back(*object);
  }
  // Checks the kind before the value is used, so that a null does not pass for a number. A missing
  // key makes at() throw, which fails the test as well.
  auto number = [](const zelmora::test::JsonObject& o, const std::string& key) {
    EXPECT_EQ(o.at(key).kind, JsonValue::Kind::Number) << key;
    return o.at(key).number;
  };
  // Gives the time of day only. The log holds nothing but GGA sentences, which carry no date, so
  // the test cannot name the one the program fills in. The 11 characters dropped are the date and
  // the 'T'.
  auto time = [](const zelmora::test::JsonObject& o) {
    const std::string t = o.at("time").text;  // "YYYY-MM-DDThh:mm:ss.mmmZ"
    EXPECT_EQ(t.size(), 24u) << t;
    EXPECT_EQ(t[10], 'T') << t;
    return t.size() > 11 ? t.substr(11) : t;
  };
  const auto& first = objects[0];
  // The number of keys is part of the format: a key added to the fix line must be counted here.
  EXPECT_EQ(first.size(), 18u);
  EXPECT_EQ(first.at("class").text, "fix");
  EXPECT_EQ(first.at("fix").kind, JsonValue::Kind::True);
  // 4830.0000 is 48 degrees and 30 minutes, so 48 + 30/60 = 48.5; in the same way 00215.0000 W
  // gives -2.25, west being negative. Both are exact in binary, so plain equality will do.
  EXPECT_EQ(number(first, "latitude"), 48.5);
  EXPECT_EQ(number(first, "longitude"), -2.25);
  EXPECT_EQ(number(first, "altitude"), 12.0);
  EXPECT_EQ(number(first, "horizontalAccuracy"), 5.0);  // HDOP 1.0 × 5 m
  EXPECT_TRUE(first.at("verticalAccuracy").kind == JsonValue::Kind::Null ||
              first.at("verticalAccuracy").kind == JsonValue::Kind::Number);
  EXPECT_EQ(time(first), "08:00:00.000Z");            // the fix's own time, from the log
  EXPECT_EQ(first.at("source").text, "nmea:" + log);  // the backend, not the source object
  EXPECT_EQ(number(first, "hdop"), 1.0);
  EXPECT_EQ(number(first, "satellitesUsed"), 8.0);
  EXPECT_EQ(number(first, "mode"), 3.0);  // no GSA: an altitude makes it 3D
  EXPECT_EQ(first.at("quality").text, "gps");
  // A GGA sentence has none of these. They must be present as null and not as 0, which would claim
  // a receiver at rest or heading north.
  for (const char* unknown : {"speed", "course", "climb", "vdop", "pdop"}) {
    EXPECT_EQ(first.at(unknown).kind, JsonValue::Kind::Null) << unknown;
  }

  const auto& lost = objects[1];
  // A lost fix has class, fix, time and source and no keys for a position, not even null ones.
  EXPECT_EQ(lost.size(), 4u) << lines[1];
  EXPECT_EQ(lost.at("class").text, "fix");
  EXPECT_EQ(lost.at("fix").kind, JsonValue::Kind::False);
  EXPECT_EQ(lost.at("time").kind, JsonValue::Kind::String);
  EXPECT_EQ(lost.at("source").text, "CoreLocation");

  EXPECT_EQ(number(objects[2], "latitude"), 48.525);
  EXPECT_EQ(time(objects[2]), "08:01:03.000Z");
}

// Three seconds of a receiver's output, each with a GGA and an RMC sentence that together make one
// fix. Only the first second also has complete satellite sentences, so only it adds a sky line.
TEST_F(Console, SatellitesAddsASkyLinePerCycleThatListsThemAndTheLogKeepsItsLines) {
  const auto path = dir_ / "sky.nmea";
  {
    std::ofstream out(path);
    for (const char* body : {
             "GPGGA,080000,4830.0000,N,00215.0000,W,1,08,1.0,12.0,M,,M,,",
             "GPRMC,080000,A,4830.0000,N,00215.0000,W,,,221226,,,A",
             "GNGSA,A,3,12,,,,,,,,,,,,1.8,0.9,1.5,1",
             "GPGSV,1,1,04,12,45,210,38,14,20,100,,33,30,200,31,25,05,010,20,1",
             "GPGSV,1,1,01,12,45,210,30,8",  // GPS 12 on L5 as well
             "GLGSV,1,1,01,65,10,300,25,1",
             "GPGGA,080001,4830.0000,N,00215.0000,W,1,08,1.0,12.0,M,,M,,",  // no GSV: no sky
             "GPRMC,080001,A,4830.0000,N,00215.0000,W,,,221226,,,A",
             "GPGGA,080002,4830.0000,N,00215.0000,W,1,08,1.0,12.0,M,,M,,",
             "GPRMC,080002,A,4830.0000,N,00215.0000,W,,,221226,,,A",
             "GPGSV,2,1,05,12,45,210,38",  // cut short: no sky
         }) {
      out << withChecksum(body) << "\r\n";
    }
  }
  ConsoleRun run = runConsole("nmea:" + path.string() + "?speed=1000", {"--satellites"});
  EXPECT_EQ(run.exitCode(), 0) << run.err;
  EXPECT_EQ(updateObjects(run),
            (std::vector<std::string>(3, "N48° 30.0000' W2° 15.0000' MSL+12.0")));
  const auto lines = linesOf(run.out);
  // The sky line stands behind the fix of its own second, hence fixes at 0, 2 and 3 and the sky at
  // 1.
  ASSERT_EQ(lines.size(), 4u) << run.out;  // three fixes and one sky
  for (std::size_t i : {0u, 2u, 3u}) {
    EXPECT_TRUE(readFlatJson(lines[i])) << lines[i];
    EXPECT_NE(lines[i].find("\"latitude\":48.5"), std::string::npos) << lines[i];
  }
  // Compared as text because the satellites are a nested list; the order of keys and entries
  // counts. There are six entries but 5 visible, since GPS 12 appears on two signals and counts
  // once. GSA names only 12, so used is 1 and both its entries are marked. NMEA's 33 becomes SBAS
  // 120 and its 65 GLONASS 1. An empty strength gives null, and the HDOP is GSA's 0.9, not GGA's
  // 1.0. The date comes from RMC's 221226.
  EXPECT_EQ(lines[1],
            "{\"class\":\"sky\",\"time\":\"2026-12-22T08:00:00.000Z\",\"used\":1,\"visible\":5,"
            "\"hdop\":0.9,\"satellites\":["
            "{\"system\":\"GPS\",\"id\":12,\"elevation\":45,\"azimuth\":210,\"snr\":38,"
            "\"used\":true,\"signal\":\"L1 C/A\"},"
            "{\"system\":\"GPS\",\"id\":14,\"elevation\":20,\"azimuth\":100,\"snr\":null,"
            "\"used\":false,\"signal\":\"L1 C/A\"},"
            "{\"system\":\"SBAS\",\"id\":120,\"elevation\":30,\"azimuth\":200,\"snr\":31,"
            "\"used\":false,\"signal\":\"L1 C/A\"},"
            "{\"system\":\"GPS\",\"id\":25,\"elevation\":5,\"azimuth\":10,\"snr\":20,"
            "\"used\":false,\"signal\":\"L1 C/A\"},"
            "{\"system\":\"GPS\",\"id\":12,\"elevation\":45,\"azimuth\":210,\"snr\":30,"
            "\"used\":true,\"signal\":\"L5-Q\"},"
            "{\"system\":\"GLONASS\",\"id\":1,\"elevation\":10,\"azimuth\":300,\"snr\":25,"
            "\"used\":false,\"signal\":\"G1 C/A\"}]}");
}

// The four numbers are latitude, longitude, altitude and horizontal accuracy, with negative ones
// among them to see the signs kept. All are exact in binary, so equality is enough. The setting
// has no place for a vertical accuracy, hence the null.
TEST_F(Console, JsonOfAFixedPositionHasItsAccuracyAndNullForTheUnknownOne) {
  ConsoleRun run = runConsole("fixed:-33.5,151.25,-4.5,3.25", {"--json"});
  EXPECT_EQ(run.exitCode(), 0);
  ASSERT_EQ(linesOf(run.out).size(), 1u) << run.out;
  auto object = readFlatJson(linesOf(run.out)[0]);
  ASSERT_TRUE(object) << run.out;
  EXPECT_EQ(object->at("latitude").number, -33.5);
  EXPECT_EQ(object->at("longitude").number, 151.25);
  EXPECT_EQ(object->at("altitude").number, -4.5);
  EXPECT_EQ(object->at("horizontalAccuracy").number, 3.25);
  EXPECT_EQ(object->at("verticalAccuracy").kind, JsonValue::Kind::Null);
  EXPECT_EQ(object->at("source").text, "fixed:-33.5,151.25,-4.5,3.25");
  EXPECT_EQ(object->at("quality").text, "manual");
}

// A walk north through a circle of 1 km around 48.52° N: in, a lost fix, still in after a
// minute, out. Each region line follows the update that made it, and a lost fix changes
// nothing: no second entry after it.
TEST_F(Console, FencesPrintEachRegionEventAfterItsUpdate) {
  // In degrees the walk goes 48.50, 48.52, no fix, 48.52, 48.55. A hundredth of a degree of
  // latitude is about 1.1 km, so the first fix lies some 2.2 km south of the centre and the last
  // some 3.3 km north, both well outside the circle.
  const std::string log =
      writeLog("walk.nmea",
               {{0, "4830.0000"}, {1, "4831.2000"}, {2, ""}, {63, "4831.2000"}, {64, "4833.0000"}});
  const auto fences = dir_ / "fences.geojson";
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // run. GeoJSON puts the longitude first. The quotes in the name show that it is escaped again on
  // the way out.
  std::ofstream(fences) << R"({"type":"FeatureCollection","features":[)"
                        << R"({"type":"Feature","properties":{"name":"Quai \"A\"","radius":1000},)"
                        << R"("geometry":{"type":"Point","coordinates":[-2.25,48.52]}}]})";
  ConsoleRun run = runConsole("nmea:" + log + "?speed=1000", {"--fences", fences.string()});
  EXPECT_EQ(run.exitCode(), 0) << run.err;
  const auto lines = linesOf(run.out);
  // Five updates, four with a fix and one without, and three region events.
  ASSERT_EQ(lines.size(), 8u) << run.out;
  std::vector<std::string> kinds;
  for (const auto& line : lines) {
    const auto object = readFlatJson(line);
    ASSERT_TRUE(object) << "not one JSON object: " << line;
    // Each line is reduced to a short word, so that the order of updates and events can be
    // compared in one go below. Region lines also keep their time of day, as their date is not
    // known.
    if (object->at("class").text == "fix") {
      kinds.push_back(object->at("fix").kind == JsonValue::Kind::True ? "fix" : "lost");
      continue;
    }
    EXPECT_EQ(object->size(), 6u) << line;
    EXPECT_EQ(object->at("class").text, "region");
    EXPECT_EQ(object->at("region").text, "Quai \"A\"");
    EXPECT_EQ(object->at("longitude").number, -2.25);
    // A region line carries the position of the fix that made it: the centre for "entered" and
    // "dwelling", 48.55 for "left". 31.2/60 has no exact binary form, hence the small tolerance.
    EXPECT_NEAR(object->at("latitude").number, object->at("event").text == "left" ? 48.55 : 48.52,
                1e-9);
    kinds.push_back(object->at("event").text + " " + object->at("time").text.substr(11));
  }
  // "dwelling" comes at 08:01:03, 62 seconds after the entry at 08:00:01. The loss at second 2
  // does not start that minute again.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"fix", "fix", "entered 08:00:01.000Z", "lost", "fix",
                                      "dwelling 08:01:03.000Z", "fix", "left 08:01:04.000Z"}));
}

TEST_F(Console, ABrokenFencesFileEndsTheRunWithStatusOneBeforeItStarts) {
  const auto fences = dir_ / "fences.geojson";
  std::ofstream(fences) << R"({"type":"Feature","id":9,"geometry":{"type":"LineString",)"
                        << R"("coordinates":[[0,0],[1,1]]}})";
  ConsoleRun run = runConsole("fixed:48.5,-2.25", {"--fences", fences.string()});
  EXPECT_EQ(run.exitCode(), 1);
  EXPECT_EQ(run.out, "");
  // One message is the whole log: the fences are read before the two opening lines are written, so
  // expectStart() does not apply here.
  ASSERT_EQ(run.messages.size(), 1u) << run.err;
  EXPECT_EQ(run.messages[0], "cannot read the fences: " + fences.string() +
                                 ": feature 0 (id 9): its geometry is a LineString; a region is "
                                 "a Polygon, a MultiPolygon or a Point with a \"radius\" property");
}

// A standard output that cannot be written, with a live service that would go on for a
// minute: the first line that fails ends the run with status 1 and one line that says why.
struct WriteFailureCase {
  // One way to lose standard output. The program is run through a shell because the redirection is
  // written in the shell's syntax.
  const char* name;
  std::vector<std::string> arguments;  // "LOG" stands for a log whose second fix is a minute on
  const char* redirection;             // of standard output, in the shell
  std::size_t lines;                   // on standard error
  std::string last;                    // the last of them, without the log's prefix
};
std::ostream& operator<<(std::ostream& out, const WriteFailureCase& c) {
  return out << c.name;
}

class WriteFailure : public Console, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailure, EndsTheRunWithStatusOneAndOneLine) {
  // Every write to this device fails with "No space left on device". A system without it cannot
  // show the failure, so the test is skipped there.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "needs /dev/full";
  const std::string log = writeLog("slow.nmea", {{0, "4830.0000"}, {60, "4831.0000"}});
  // With exec the program takes the shell's place, so the status that finish() returns is the
  // program's own.
  std::string command = "exec '" ZELMORA_CONSOLE "'";
  // A copy, since "LOG" is replaced in it. Each argument is put between single quotes for the
  // shell, so none of them may contain one.
  for (std::string argument : GetParam().arguments) {
    if (argument == "LOG") argument = "nmea:" + log;
    command += " '" + argument + "'";
  }
  command += std::string(" ") + GetParam().redirection;
  ChildProcess child("/bin/sh", {"-c", command}, {{"ZELMORA_LOCATION", std::nullopt}});
  // The bound is well below the minute until the second fix: a program that noticed the failure
  // only at the next update would not make it.
  const int status = child.finish(10s, "the program to end at the failed write");
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << child.err();
  EXPECT_EQ(WEXITSTATUS(status), 1) << child.err();
  std::vector<std::string> lines;
  // The prefix is cut off here and not by messageOf(), because the line about the help has none
  // and would be reported as a failure there.
  for (const auto& line : linesOf(child.err())) {
    const std::size_t prefix = line.find("] ");
    lines.push_back(prefix == std::string::npos ? line : line.substr(prefix + 2));
  }
  ASSERT_EQ(lines.size(), GetParam().lines) << child.err();
  EXPECT_EQ(lines.back(), GetParam().last);
}

// /dev/full opens without complaint and fails at the write, so that run gets through its two
// opening lines and one update before the failure. ">&-" starts the program with its output
// closed, which can be seen before anything is started, so a single line is logged.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFailure,
    ::testing::Values(
        // The start, the first update, then the failure; the second fix is never waited for.
        WriteFailureCase{"AFullDevice",
                         {"--json", "--location", "LOG"},
                         ">/dev/full",
                         4,
                         "cannot write the updates to standard output: No space left on device"},
        // Nothing is started: every line would be lost.
        WriteFailureCase{"AClosedOutput",
                         {"--json", "--location", "LOG"},
                         ">&-",
                         1,
                         "cannot write the updates to standard output: Bad file descriptor"},
        WriteFailureCase{"TheHelp",
                         {"--help"},
                         ">/dev/full",
                         1,
                         "zelmora: cannot write to standard output: No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Signals ---

struct SignalCase {
  const char* name;
  int number;
};
std::ostream& operator<<(std::ostream& out, const SignalCase& c) {
  return out << c.name;
}

class StopSignal : public Console, public ::testing::WithParamInterface<SignalCase> {};

// A caller that waits for the program must see a death by signal, as for a program that does not
// catch it, and not an ordinary exit. The log must still be brought to its end before that.
TEST_P(StopSignal, StopsCleanlyWithOneLineAndDiesByTheSameSignal) {
  // A fix, then the next one a minute later: the program waits in its run loop meanwhile.
  // Before them, more damaged sentences than are logged one by one: the count of all of them
  // is logged however the run ends.
  const std::string log = writeLog("slow.nmea", {{0, "4830.0000"}, {60, "4831.0000"}}, 15);
  ChildProcess child(ZELMORA_CONSOLE, {"--json", "--location", "nmea:" + log},
                     {{"ZELMORA_LOCATION", std::nullopt}});
  // The signal is sent only after the first update. Sent earlier, it could reach the program
  // before it is ready to handle it, and there would be no stop line to check.
  ASSERT_TRUE(child.waitForError("onLocationUpdate:", 10s));
  child.sendSignal(GetParam().number);
  ConsoleRun run = finished(child, std::string("the program to end by ") + GetParam().name);
  ASSERT_NE(run.status, -1);
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.err;
  EXPECT_EQ(WTERMSIG(run.status), GetParam().number);
  expectStart(run);
  // The start, the first ten skipped, the update, the count and the stop.
  ASSERT_EQ(run.messages.size(), 15u) << run.err;
  EXPECT_EQ(updateObjects(run).size(), 1u) << run.err;
  EXPECT_EQ(run.messages[13],
            "nmea: " + log + ": 15 lines skipped in all, only the first 10 logged");
  EXPECT_EQ(run.messages[14], std::string("stopped by ") + GetParam().name);
  // A death by signal does not flush stdio's buffers, so the line is here only if the program
  // wrote it out beforehand.
  EXPECT_EQ(linesOf(run.out).size(), 1u) << "the JSON line was not written out: " << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, StopSignal,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT},
                                           SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A standard error that no one reads must not hold the run loop: the log's lines are dropped,
// and a signal is honoured as ever.
TEST_F(Console, AStalledStandardErrorHoldsNoSignal) {
  const std::string log = writeLog("slow.nmea", {{0, "4830.0000"}, {60, "4831.0000"}});
  int err[2];
  // Close-on-exec keeps the program from inheriting these two descriptors by accident; it gets the
  // write end as its standard error through `setup`.
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  // Full before the program starts, as a pipe left unread for a while is; blocking again.
  ::fcntl(err[1], F_SETFL, O_NONBLOCK);
  // Written over and over without blocking until the pipe takes no more, so the test need not know
  // its capacity. In blocking mode the last of these writes would hang the test itself.
  const std::string filler(65536, '#');
  while (::write(err[1], filler.data(), filler.size()) > 0) {
  }
  ::fcntl(err[1], F_SETFL, 0);
  ChildSetup setup;
  setup.standardError = err[1];
  ChildProcess child(ZELMORA_CONSOLE, {"--json", "--location", "nmea:" + log},
                     {{"ZELMORA_LOCATION", std::nullopt}}, setup);
  ::close(err[1]);
  // Standard output is watched instead of the log, which cannot get through. The result is kept
  // and asserted further down, after the program has ended and the pipe is closed.
  const bool updated = child.waitForOutput("\"fix\":true", 10s);
  child.sendSignal(SIGINT);
  // The read end stays open until this returns. Closed earlier, it would make the program's writes
  // fail at once instead of stalling, and the test would show something else.
  const int status = child.finish(1s, "the program to end by SIGINT with standard error stalled");
  ::close(err[0]);
  ASSERT_TRUE(updated) << "the first update never came: the log held the program";
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST_F(Console, AReceiverLogsItsSkippedCountWhenASignalStopsIt) {
  // A receiver on a FIFO that the test keeps open, so that the program waits for more.
  const std::string fifo = (dir_ / "receiver").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Opened before the program starts and held until it has ended. Were it the last writer and
  // closed, the program would read the end of the file and might stop before the signal.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // never blocks, unlike O_WRONLY
  ASSERT_GE(writer, 0) << std::strerror(errno);
  std::string data;
  // Twelve damaged sentences are two more than the ten that are logged one by one, so a count is
  // due at the end.
  for (int i = 0; i < 12; ++i) data += "$GPGGA,080000,,,,,0,00,,,,,,,*00\r\n";
  data += withChecksum("GPGGA,080000,4830.0000,N,00215.0000,W,1,08,1.0,12.0,M,,M,,") + "\r\n";
  data += withChecksum("GPRMC,080000,A,4830.0000,N,00215.0000,W,0.0,0.0,020127,,,A") + "\r\n";
  ChildProcess child(ZELMORA_CONSOLE, {"--location", "nmea:" + fifo},
                     {{"ZELMORA_LOCATION", std::nullopt}});
  // A few hundred bytes fit into an empty FIFO, so they go in with one write even if the program
  // has not opened it yet.
  ASSERT_EQ(::write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  const bool updated = child.waitForError("onLocationUpdate:", 10s);
  child.sendSignal(SIGINT);
  ConsoleRun run = finished(child, "the program to end by SIGINT");
  ::close(writer);
  ASSERT_TRUE(updated);
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.err;
  // The messages are then counted from the end, where the count must stand just before the stop;
  // this keeps size() - 2 from wrapping round.
  ASSERT_GE(run.messages.size(), 2u) << run.err;
  EXPECT_EQ(run.messages[run.messages.size() - 2],
            "nmea: " + fifo + ": 12 lines skipped in all, only the first 10 logged")
      << run.err;
  EXPECT_EQ(run.messages.back(), "stopped by SIGINT");
}

TEST_F(Console, AShellSeesStatus130AfterSigint) {
  const std::string log = writeLog("slow.nmea", {{0, "4830.0000"}, {60, "4831.0000"}});
  // With job control, as in an interactive shell, a job's SIGINT is not ignored; the shell
  // interrupts the program once it has logged its first update and reports its status.
  const std::string script = R"(set -m
"$0" --location "$1" 2>"$2" &
pid=$!
for i in $(seq 100); do grep -q onLocationUpdate: "$2" && break; sleep 0.1; done
kill -INT $pid
wait $pid
echo "status=$?")";
  ChildProcess shell("/bin/bash",
                     {"-c", script, ZELMORA_CONSOLE, "nmea:" + log, (dir_ / "err").string()},
                     {{"ZELMORA_LOCATION", std::nullopt}});
  const int status = shell.finish(kRunBound, "the shell to interrupt the program");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shell.err();
  // A shell reports a death by signal as 128 plus its number, and SIGINT is 2. Without --json the
  // program prints nothing on standard output, so the echo is all there is.
  EXPECT_EQ(shell.out(), "status=130\n") << shell.err();
}

TEST_F(Console, ASignalIgnoredAtTheStartStaysIgnored) {
  // Fixes a tenth of a second apart once paced: the signal arrives between them.
  const std::string log = writeLog("short.nmea", {{0, "4830.0000"}, {10, "4831.0000"}});
  ChildSetup setup;
  // An ignored signal stays ignored across exec, which is how nohup protects a program from
  // SIGHUP. A program that set its handler regardless would undo that.
  setup.ignoredSignals = {SIGHUP};
  ChildProcess child(ZELMORA_CONSOLE, {"--location", "nmea:" + log + "?speed=10"},
                     {{"ZELMORA_LOCATION", std::nullopt}}, setup);
  ASSERT_TRUE(child.waitForError("onLocationUpdate:", 10s));
  child.sendSignal(SIGHUP);
  ConsoleRun run = finished(child, "the replay to end in spite of SIGHUP");
  EXPECT_EQ(run.exitCode(), 0) << run.err;
  // Both fixes and status 0 show that the replay ran to its end after the signal, and not that it
  // merely ended without a message.
  EXPECT_EQ(updateObjects(run).size(), 2u) << run.err;
  EXPECT_EQ(run.err.find("stopped by"), std::string::npos) << run.err;
}

// --- A service that refuses for good ---

TEST(ConsoleOnGeoClue, ARefusalIsLoggedAndEndsTheRunWithStatusOne) {
  // An empty reason lets the test run; any other text skips it and says what is needed.
  ZELMORA_SKIP_UNLESS_AVAILABLE(zelmora::test::geoclueUnavailable());
  // While the bus lives, DBUS_SYSTEM_BUS_ADDRESS names it, for the program too.
  zelmora::test::PrivateBus bus;
  // The desktop id entered here with false is the one that the program gives in its setting, so
  // the refusal concerns this very program.
  zelmora::test::GeoClueService geoclue(bus, {true, {{"zelmora-denied", false}}});
  geoclue.start();
  geoclue.startAgent();
  // This child does not go through runProgram(), so LC_ALL is set here: the messages below are
  // compared in English.
  ChildProcess child(ZELMORA_CONSOLE, {"--json", "--location", "geoclue:zelmora-denied"},
                     {{"ZELMORA_LOCATION", std::nullopt}, {"LC_ALL", "C"}});
  ConsoleRun run = finished(child, "the program to end at GeoClue's refusal");
  EXPECT_EQ(run.exitCode(), 1) << run.err;
  expectStart(run);
  // The two opening lines, the refusal, the update "Nowhere" and the stop. The refusal is final,
  // so the program ends by itself and needs no signal.
  ASSERT_EQ(run.messages.size(), 5u) << run.err;
  EXPECT_EQ(
      run.messages[2].rfind(
          "geoclue: GeoClue2 refuses to give the position to desktop id \"zelmora-denied\"", 0),
      0u)
      << run.messages[2];
  EXPECT_NE(run.messages[2].find("disallowed by configuration"), std::string::npos);
  EXPECT_EQ(objectOf(run.messages[3]), "Nowhere");
  EXPECT_EQ(
      run.messages[4].rfind("stopped: access denied: Error Domain=zelmora.location Code=1 ", 0), 0u)
      << run.messages[4];
  // The update without a position goes out as JSON too, before the run ends.
  ASSERT_EQ(linesOf(run.out).size(), 1u) << run.out;
  EXPECT_EQ(linesOf(run.out)[0].rfind(R"({"class":"fix","fix":false,)", 0), 0u) << run.out;
}

// --- Language and numbers ---

struct LanguageCase {
  const char* name;
  // The language variables of the case. Those it does not name are unset for the program, not
  // inherited from the tester.
  EnvChanges env;
  std::string altitude;  // the text of the altitude in the update's coordinate
};
std::ostream& operator<<(std::ostream& out, const LanguageCase& c) {
  return out << c.name;
}

class Language : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(Language, TheProgramsTextsFollowTheUsersLanguage) {
  EnvChanges env = GetParam().env;
  env["ZELMORA_LOCALEDIR"] = ZELMORA_TEST_LOCALEDIR;
  // Adds a null, meaning unset, for each variable that the case does not have. Without the entry
  // runProgram() would fill in LC_ALL=C, which outranks LANG, and the French case would come out
  // untranslated.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) env.try_emplace(name);
  ConsoleRun run = runConsole("fixed:48.5,-2.25,12.5", {}, env);
  EXPECT_EQ(run.exitCode(), 0);
  EXPECT_EQ(updateObjects(run),
            std::vector<std::string>{"N48° 30.0000' W2° 15.0000'" + GetParam().altitude});
}

// German and French choose the locale through different variables, LC_ALL and LANG. Without a
// LANGUAGE the untranslated "MSL" stays. The decimal point is the same in all of them, since none
// of these locales changes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Language,
    ::testing::Values(
        LanguageCase{"German", {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "de"}}, " üNN+12.5"},
        LanguageCase{"French", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "fr"}}, " NMM+12.5"},
        LanguageCase{"NoLanguageChosen", {{"LC_ALL", "C.UTF-8"}}, " MSL+12.5"},
        // gettext translates nothing in the plain C locale, whatever LANGUAGE says.
        LanguageCase{"PlainC", {{"LC_ALL", "C"}, {"LANGUAGE", "de"}}, " MSL+12.5"}),
    [](const auto& info) { return std::string(info.param.name); });

// A German locale writes 12,5; the program's numbers keep their point. The locale is compiled
// for the test into its own directory (LOCPATH), since a machine need not have it.
TEST_F(Console, UnderADecimalCommaLocaleNumbersKeepTheirPoint) {
  const std::string localedef = zelmora::test::findProgram("localedef");
  const bool haveSource = std::filesystem::exists("/usr/share/i18n/locales/de_DE");
  // Both the compiler and its source text are needed; with either missing the test is skipped with
  // this reason.
  ZELMORA_SKIP_UNLESS_AVAILABLE(localedef.empty() || !haveSource
                                    ? "localedef and the de_DE locale source (package locales)"
                                    : "");
  // Compiled once per build tree, then kept: localedef takes seconds.
  const std::filesystem::path locales = ZELMORA_BINARY_DIR "/tests/driver/locales";
  if (!std::filesystem::exists(locales / "de_DE.UTF-8" / "LC_NUMERIC")) {
    // Compiled in the test's own directory and moved into place when complete, so that another run
    // never finds a half-written locale under the final name.
    const auto fresh = dir_ / "de_DE.UTF-8";
    ChildProcess compile(localedef, {"-i", "de_DE", "-f", "UTF-8", fresh.string()},
                         {{"LC_ALL", "C"}});
    const int status = compile.finish(30s, "localedef to compile de_DE.UTF-8");
    // The file decides and not the status, which is only shown: localedef can report a failure for
    // mere warnings and still have written the locale.
    ASSERT_TRUE(std::filesystem::exists(fresh / "LC_NUMERIC"))
        << "localedef status " << status << ": " << compile.err();
    std::filesystem::create_directories(locales);
    std::error_code ignored;  // another run may have put its copy there first
    std::filesystem::rename(fresh, locales / "de_DE.UTF-8", ignored);
  }

  ConsoleRun run = runConsole("fixed:48.5,-2.25,12.5,3.25", {"--json"},
                              {{"LOCPATH", locales.string()},
                               {"LC_ALL", "de_DE.UTF-8"},
                               {"LANGUAGE", "de"},
                               {"ZELMORA_LOCALEDIR", ZELMORA_TEST_LOCALEDIR}});
  EXPECT_EQ(run.exitCode(), 0) << run.err;
  EXPECT_EQ(updateObjects(run), std::vector<std::string>{"N48° 30.0000' W2° 15.0000' üNN+12.5"});
  // The log line's own time keeps its point too.
  ASSERT_FALSE(linesOf(run.err).empty());
  // "2026-12-22 16:31:29" has 19 characters, so index 19 is the mark between seconds and
  // milliseconds.
  EXPECT_EQ(linesOf(run.err)[0][19], '.') << linesOf(run.err)[0];
  EXPECT_NE(run.out.find("\"latitude\":48.5,\"longitude\":-2.25,\"altitude\":12.5,"
                         "\"horizontalAccuracy\":3.25,"),
            std::string::npos)
      << run.out;
  // The computations' lines keep their point (and their commas between values) too.
  const EnvChanges german = {{"LOCPATH", locales.string()}, {"LC_ALL", "de_DE.UTF-8"}};
  // One degree of longitude along the equator, due east: 6378137 m × π/180 is about 111319.49 m,
  // and the azimuth is 90 degrees at both ends.
  ConsoleRun between = runConsole(std::nullopt, {"--between", "0,0,0,1"}, german);
  EXPECT_EQ(between.exitCode(), 0) << between.err;
  EXPECT_EQ(between.out,
            "distance 111319.490793274 m, initial azimuth 90.000000000000 deg, final azimuth "
            "90.000000000000 deg\n");
  // And the locale really writes a comma, or the test would show nothing.
  ChildProcess printf("/usr/bin/printf", {"%.1f", "12.5"},
                      {{"LOCPATH", locales.string()}, {"LC_ALL", "de_DE.UTF-8"}});
  printf.finish(kRunBound, "printf");
  // The external printf follows the locale's numbers, so the comma proves that the compiled locale
  // was found through LOCPATH.
  EXPECT_EQ(printf.out(), "12,5");
}

// --- An exception that reaches the entry point ---

TEST_F(Console, AnUncaughtExceptionIsLoggedAndGivesStatus70) {
  struct Case {
    const char* kind;
    std::string message;
  };
  // An exception derived from std::exception has a text that can be logged; one of another type
  // has none, so only its existence is reported. The kind reaches the test program through the
  // environment.
  for (const Case& c : {Case{"standard", "uncaught exception: an observer failed"},
                        Case{"other", "uncaught exception of an unknown type"}}) {
    SCOPED_TRACE(c.kind);
    ConsoleRun run = runProgram(ZELMORA_THROWING_CONSOLE, "fixed:48.5,-2.25", {},
                                {{"ZELMORA_TEST_THROW", c.kind}});
    ASSERT_NE(run.status, -1);
    // An exception that left main() would abort the program and end it by a signal. An ordinary
    // exit shows that it was caught.
    ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status << "\n" << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 70);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back(), c.message);
  }
}

// --- The manual page ---

TEST(ManualPage, RendersWithoutWarningsAndNamesThisVersion) {
  const std::string page = ZELMORA_SOURCE_DIR "/driver/zelmora.1";
  std::ifstream in(page);
  // The extra parentheses round the first iterator make this a variable; without them it would
  // declare a function.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The page names the version in its own text, so each change of the version has to be made there
  // too.
  EXPECT_NE(text.find("\"zelmora " ZELMORA_VERSION_STRING "\""), std::string::npos)
      << "the .TH line names another version";
  for (const char* section :
       {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH ENVIRONMENT",
        ".SH EXIT STATUS", ".SH SIGNALS", ".SH EXAMPLES", ".SH SEE ALSO", ".BR gpsd (8)"}) {
    EXPECT_NE(text.find(section), std::string::npos) << section;
  }
  const std::string groff = zelmora::test::findProgram("groff");
  // Skips only what follows: the version and the sections above are checked even where groff is
  // not installed.
  ZELMORA_SKIP_UNLESS_AVAILABLE(groff.empty() ? "groff (package groff-base)" : "");
  // "-ww" turns on all warnings and "-z" suppresses the formatted page, so only complaints are
  // left to print.
  ChildProcess check(groff, {"-man", "-ww", "-z", page});
  const int status = check.finish(kRunBound, "groff to check the manual page");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A warning does not make groff fail, so a status of 0 is not enough and standard error must be
  // empty as well.
  EXPECT_EQ(check.err(), "");
}

}  // namespace
