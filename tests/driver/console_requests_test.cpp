// The console program asked for what it needs: --once, --count and --timeout with their exit
// statuses, --interval and --distance, --remember and --last; run as a subprocess.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console_process.h"
#include "flat_json.h"
#include "support/nmea_text.h"

namespace {

using namespace std::chrono_literals;
using zelmora::test::ChildProcess;
using zelmora::test::EnvChanges;
using zelmora::test::JsonValue;
using zelmora::test::linesOf;
using zelmora::test::readFlatJson;
using zelmora::test::withChecksum;

// Long enough for a slow sanitizer build; the runs themselves take well under a second.
constexpr auto kRunBound = 15s;

// Starts the console as a child process and compares its exit status, output, log lines and kept
// state with what each command line should give. Requests::run() fixes the environment, lets
// ChildProcess collect both outputs and reap the child, and returns a ConsoleRun for the test to
// examine. The parameterized suites feed tables of cases through that same path, most of them with
// an input log written just before the run. Runs within one test share a folder, so a run with
// --remember must come before the --last run that reads its result.
struct ConsoleRun {
  int status = -1;
  std::string out, err;
  std::vector<std::string> messages;  // standard error's lines without the log's prefix
  std::chrono::steady_clock::duration took{};

  // The -1 from finish() is a mark, not a wait status, so it is ruled out before the macros see
  // it. Death by a signal also gives -1, which no expected status in the tables equals.
  int exitCode() const { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
  // The coordinates of the update lines, "Nowhere" included.
  std::vector<std::string> objects() const {
    std::vector<std::string> found;
    for (const auto& m : messages) {
      // "object = " is 9 characters long, hence the two nines below. In "onLocationUpdate: object
      // = Nowhere;" at is 18, the value starts at 27, the semicolon is at 34, and 34 - 18 - 9 = 7
      // characters are taken. Without a semicolon the length becomes huge and substr() stops at
      // the end of the line.
      const std::size_t at = m.find("object = ");
      if (m.rfind("onLocationUpdate:", 0) != 0 || at == std::string::npos) continue;
      found.push_back(m.substr(at + 9, m.find(';', at) - at - 9));
    }
    return found;
  }
  // Matches anywhere in a message, so neither the order of the log nor what follows the text
  // matters.
  bool logged(const std::string& text) const {
    for (const auto& m : messages) {
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

class Requests : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. Tests within one process
    // get the same path, so TearDown() must empty it, or a position kept by one test would be
    // found by the next.
    dir_ = std::filesystem::temp_directory_path() /
           ("zelmora-console-requests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "state");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The console with the setting given (none: unset), its state under the test's folder.
  ConsoleRun run(const std::optional<std::string>& location,
                 const std::vector<std::string>& arguments, EnvChanges env = {}) const {
    // Assigned, so the location argument wins over an entry in env; nullopt removes the variable
    // from the child's environment even when the tester has it set. The try_emplace() calls below
    // are only defaults and leave a caller's own entry alone. The fixed locale keeps the tester's
    // language out of messages that are compared literally.
    env["ZELMORA_LOCATION"] = location;
    env.try_emplace("XDG_STATE_HOME", (dir_ / "state").string());
    env.try_emplace("LC_ALL", "C");
    env.try_emplace("LANGUAGE", std::nullopt);
    // Taken before the fork, so the measured time is never shorter than the child's life; the
    // check for a minimum wait relies on that.
    const auto began = std::chrono::steady_clock::now();
    ChildProcess child(ZELMORA_CONSOLE, arguments, env);
    ConsoleRun r;
    // Must come before out() and err() are copied: finish() is what reads both pipes to their end.
    // If it had to kill the child, the test has already failed and the copies hold what arrived
    // until then.
    r.status = child.finish(kRunBound, "the program to end by itself");
    r.took = std::chrono::steady_clock::now() - began;
    r.out = child.out();
    r.err = child.err();
    for (const auto& line : linesOf(r.err)) {
      // Cuts at the first "] " only, so a later one inside the message survives. A line without
      // it, such as a usage error, is kept whole.
      const std::size_t prefix = line.find("] ");
      r.messages.push_back(prefix == std::string::npos ? line : line.substr(prefix + 2));
    }
    return r;
  }

  // An NMEA log of GGA sentences at 08:00:SS, at latitude 48°30.MMMM' ("" for no fix).
  std::string writeLog(const std::string& name,
                       const std::vector<std::pair<int, std::string>>& secondsAndMinutes) const {
    const auto path = dir_ / name;
    std::ofstream out(path);
    for (const auto& [s, minutes] : secondsAndMinutes) {
      char body[128];
      if (!minutes.empty()) {
        // The minutes are pasted behind the degrees: "30.1000" makes 4830.1000, which is 48°
        // 30.1000'. The longitude stays at 2° 15' west, or -2.25. The seconds must be 0 to 59,
        // since they are not carried into the minutes.
        std::snprintf(body, sizeof body, "GPGGA,0800%02d,48%s,N,00215.0000,W,1,08,1.0,12.0,M,,M,,",
                      s, minutes.c_str());
      } else {
        // A fix quality of 0 with empty coordinates is how a GGA sentence reports the loss of the
        // position.
        std::snprintf(body, sizeof body, "GPGGA,0800%02d,,,,,0,00,,,,,,,", s);
      }
      out << withChecksum(body) << "\r\n";
    }
    // The stream closes as the function returns, so the log is complete on disk before the caller
    // can start a child that reads it.
    return path.string();
  }

  // A FIFO that nobody writes: a live receiver that never says a word.
  std::string silentReceiver() const {
    const std::string path = (dir_ / "silent").string();
    // A second call in the same test reuses the FIFO, as mkfifo() fails on a name that exists.
    if (::access(path.c_str(), F_OK) != 0) ::mkfifo(path.c_str(), 0600);
    return "nmea:" + path;
  }

  // Holds only while XDG_STATE_HOME has the default that run() gives it.
  std::string statePath() const { return (dir_ / "state" / "zelmora" / "last-fix").string(); }

  std::filesystem::path dir_;
};

// --- --once, --count and --timeout ---

struct AskCase {
  // Becomes part of the test's name, so it must be unique in its table and made of letters, digits
  // and underscores.
  const char* name;
  std::string setting;  // "TEN" a replay of ten fixes a second apart; "SILENT" a quiet receiver
  std::vector<std::string> arguments;
  int status;
  std::size_t fixes;     // update lines that are not "Nowhere"
  const char* lastLine;  // the run's last log line begins so; null: an update line
};
// Lets GoogleTest print the case by name in its reports instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const AskCase& c) {
  return out << c.name;
}

class Ask : public Requests, public ::testing::WithParamInterface<AskCase> {};

TEST_P(Ask, EndsWithWhatWasAskedForOrItsStatus) {
  const AskCase& c = GetParam();
  std::vector<std::pair<int, std::string>> ten;
  // Starting from 1000 gives four decimals without padding: "30.1000" to "30.1009", ten different
  // positions.
  for (int s = 0; s < 10; ++s) ten.emplace_back(s, "30." + std::to_string(1000 + s));
  std::string setting = c.setting;
  // The words in the table are replaced here because the folder they need exists only once SetUp()
  // has run. Other settings pass unchanged.
  if (setting == "TEN") setting = "nmea:" + writeLog("ten.nmea", ten) + "?speed=1000";
  if (setting == "SILENT") setting = silentReceiver();
  const ConsoleRun r = run(setting, c.arguments);
  EXPECT_EQ(r.exitCode(), c.status) << r.err;
  std::size_t fixes = 0;
  for (const auto& o : r.objects()) fixes += o != "Nowhere";
  EXPECT_EQ(fixes, c.fixes) << r.err;
  // Stops the test here, because back() on an empty vector is undefined.
  ASSERT_FALSE(r.messages.empty());
  if (c.lastLine) {
    EXPECT_EQ(r.messages.back().rfind(c.lastLine, 0), 0u) << r.err;
  } else {
    EXPECT_EQ(r.messages.back().rfind("onLocationUpdate:", 0), 0u) << r.err;
  }
}

// Status 3 stands for a request that was not met: ten fixes where 11 were asked for, or a timeout.
// The same replay without a count ends with 0. A service that is missing (4) or failed (1) keeps
// its own status even when --once and --timeout are given.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ask,
    ::testing::Values(
        AskCase{"OnceFromAReplay", "TEN", {"--once"}, 0, 1, nullptr},
        AskCase{"OnceFromAFixedPosition",
                "fixed:48.5,-2.25",
                {"--once", "--timeout", "5"},
                0,
                1,
                nullptr},
        AskCase{"ACount", "TEN", {"--count", "3"}, 0, 3, nullptr},
        AskCase{"ACountWithATimeoutThatFixesKeepAway",
                "TEN",
                {"--count=4", "--timeout=2"},
                0,
                4,
                nullptr},
        AskCase{"ACountBeyondTheReplay",
                "TEN",
                {"--count", "11"},
                3,
                10,
                "stopped: the service had no more to tell after 10 of 11 fixes"},
        AskCase{"NoCountRunsToTheEnd", "TEN", {}, 0, 10, nullptr},
        AskCase{"ATimeoutOnASilentReceiver",
                "SILENT",
                {"--once", "--timeout", "0.3"},
                3,
                0,
                "stopped: no fix within 0.300 s"},
        AskCase{"ATimeoutWithoutACount",
                "SILENT",
                {"--timeout", "0.2"},
                3,
                0,
                "stopped: no fix within 0.200 s"},
        // The issue's own command line, where nothing is set and no service is there.
        AskCase{"NoServiceFound", "", {"--once", "--timeout", "5"}, 4, 0, "onLocationUpdate:"},
        AskCase{"NoServiceFoundWithoutOptions", "", {}, 4, 0, "onLocationUpdate:"},
        AskCase{"AFailedServiceIsStillAFailure",
                "bogus:",
                {"--once", "--timeout", "5"},
                1,
                0,
                "locationManager:"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table's timeouts are fractions of a second and check only status and text; this one also
// checks the time that really passed.
TEST_F(Requests, OnceWithATimeoutOfFiveSecondsEndsWithinThemOnASilentReceiver) {
  const ConsoleRun r = run(silentReceiver(), {"--once", "--timeout", "5"});
  EXPECT_EQ(r.exitCode(), 3) << r.err;
  EXPECT_TRUE(r.logged("stopped: no fix within 5.000 s")) << r.err;
  // It waited its five seconds, not less; kRunBound bounds it from above.
  EXPECT_GE(r.took, 5s);
}

// --- --interval and --distance ---

struct ThinCase {
  const char* name;
  std::vector<std::pair<int, std::string>> log;
  std::vector<std::string> arguments;
  // Compared as a whole with the logged objects, so order, repeats and each "Nowhere" count.
  std::vector<std::string> objects;
};
std::ostream& operator<<(std::ostream& out, const ThinCase& c) {
  return out << c.name;
}

class Thin : public Requests, public ::testing::WithParamInterface<ThinCase> {};

// Distance is measured from the last logged fix, not the last received: one step of 18.5 m is
// under 30 m, two make 37 m, so the fixes at 0, 2 and 4 pass. In the loss case, the fix at 3 s
// passes although it is far inside both limits, because a loss came between; the one at 4 s is
// held back again.
TEST_P(Thin, LogsOnlyWhatPassesAndEveryLoss) {
  const ThinCase& c = GetParam();
  const ConsoleRun r = run("nmea:" + writeLog("walk.nmea", c.log) + "?speed=1000", c.arguments);
  EXPECT_EQ(r.exitCode(), 0) << r.err;
  EXPECT_EQ(r.objects(), c.objects);
}

// 0.01' of latitude is 18.5 m here.
INSTANTIATE_TEST_SUITE_P(
    Cases, Thin,
    ::testing::Values(
        ThinCase{"AnInterval",
                 {{0, "30.0000"}, {1, "30.1000"}, {2, "30.2000"}, {3, "30.3000"}, {4, "30.4000"}},
                 {"--interval", "2"},
                 {"N48° 30.0000' W2° 15.0000' MSL+12.0", "N48° 30.2000' W2° 15.0000' MSL+12.0",
                  "N48° 30.4000' W2° 15.0000' MSL+12.0"}},
        ThinCase{"ADistance",
                 {{0, "30.0000"}, {1, "30.0100"}, {2, "30.0200"}, {3, "30.0300"}, {4, "30.0400"}},
                 {"--distance", "30"},
                 {"N48° 30.0000' W2° 15.0000' MSL+12.0", "N48° 30.0200' W2° 15.0000' MSL+12.0",
                  "N48° 30.0400' W2° 15.0000' MSL+12.0"}},
        ThinCase{"ALossPassesAndTheNextFixIsLoggedAtOnce",
                 {{0, "30.0000"}, {1, "30.0000"}, {2, ""}, {3, "30.0000"}, {4, "30.0000"}},
                 {"--interval", "100", "--distance", "1000"},
                 {"N48° 30.0000' W2° 15.0000' MSL+12.0", "Nowhere",
                  "N48° 30.0000' W2° 15.0000' MSL+12.0"}},
        ThinCase{"ZeroThinsNothing",
                 {{0, "30.0000"}, {1, "30.0000"}},
                 {"--interval", "0", "--distance", "0"},
                 {"N48° 30.0000' W2° 15.0000' MSL+12.0", "N48° 30.0000' W2° 15.0000' MSL+12.0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- --remember and --last ---

TEST_F(Requests, TheLastPositionIsKeptOnlyWithRememberAndPrintedByLast) {
  // Has to be the first run of the test, while the state folder is still empty.
  ConsoleRun none = run(std::nullopt, {"--last"});
  EXPECT_EQ(none.exitCode(), 3) << none.err;
  EXPECT_EQ(none.out, "");
  ASSERT_EQ(none.messages.size(), 1u) << none.err;
  EXPECT_EQ(none.messages[0], "last known position: none kept in " + statePath() + " yet");

  // A run without --remember keeps nothing.
  EXPECT_EQ(run("fixed:48.5,-2.25,12,7", {}).exitCode(), 0);
  // Checked twice, by the missing file and by --last still ending with 3, so a position kept
  // elsewhere would show too.
  EXPECT_FALSE(std::filesystem::exists(statePath()));
  EXPECT_EQ(run(std::nullopt, {"--last"}).exitCode(), 3);

  const ConsoleRun kept = run("fixed:48.5,-2.25,12,7", {"--remember"});
  EXPECT_EQ(kept.exitCode(), 0) << kept.err;
  struct stat st {};
  ASSERT_EQ(::stat(statePath().c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
  // sticky, so exactly read and write for the owner is accepted.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Keeping the position writes none of it to the log; the "using …" line names only the
  // setting the user gave.
  for (const auto& m : kept.messages) {
    // This line repeats the setting and so contains "48.5" by right. Update lines give degrees and
    // minutes, as in N48° 30.0000', and do not match.
    if (m.rfind("using ", 0) == 0) continue;
    EXPECT_EQ(m.find("48.5"), std::string::npos) << "the position in the log: " << m;
  }

  // The same setting makes an ordinary run end with 1, as the Ask table shows, so a 0 here means
  // that it was not used.
  const ConsoleRun last = run("bogus:", {"--last"});  // no service is asked
  EXPECT_EQ(last.exitCode(), 0) << last.err;
  EXPECT_EQ(last.err, "");
  // Only the beginning is compared, since the time and age after the @ change with each run. The
  // 12 and 7 of the setting return as altitude and horizontal accuracy.
  EXPECT_EQ(last.out.rfind("<+48.50000000,-2.25000000> +/- 7.00m (alt +12.00m +/- -1.00m) @ ", 0),
            0u)
      << last.out;
  EXPECT_NE(last.out.find(" s old\n"), std::string::npos) << last.out;

  const ConsoleRun json = run(std::nullopt, {"--last", "--json"});
  EXPECT_EQ(json.exitCode(), 0) << json.err;
  const auto object = readFlatJson(linesOf(json.out).at(0));
  ASSERT_TRUE(object) << json.out;
  EXPECT_EQ(object->at("fix").kind, JsonValue::Kind::True);
  // Exact comparison of doubles works because 48.5 and -2.25 have exact binary forms; a value such
  // as 48.1 would need a tolerance.
  EXPECT_EQ(object->at("latitude").number, 48.5);
  EXPECT_EQ(object->at("longitude").number, -2.25);
  EXPECT_EQ(object->at("source").text, "last-fix");
  EXPECT_EQ(object->at("age").kind, JsonValue::Kind::Number);
  EXPECT_GE(object->at("age").number, 0.0);
}

TEST_F(Requests, LastIgnoresAFileThatOthersMayWrite) {
  ASSERT_EQ(run("fixed:48.5,-2.25", {"--remember"}).exitCode(), 0);
  // chmod() is not subject to the umask, so group and others surely get write permission. The file
  // must exist by now, hence the --remember run first.
  ASSERT_EQ(::chmod(statePath().c_str(), 0666), 0);
  const ConsoleRun r = run(std::nullopt, {"--last"});
  EXPECT_EQ(r.exitCode(), 3);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.messages.size(), 1u) << r.err;
  EXPECT_EQ(r.messages[0], "last known position: " + statePath() + " ignored: writable by others");
}

// --- The options' values ---

struct BadValueCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string err;
};
std::ostream& operator<<(std::ostream& out, const BadValueCase& c) {
  return out << c.name;
}

class BadValue : public Requests, public ::testing::WithParamInterface<BadValueCase> {};

// The location is a valid one, so only the bad value can cause the failure. Standard error is
// compared byte for byte, which rules out a log prefix, a second line or a missing newline.
TEST_P(BadValue, IsAMisuseOfOneLine) {
  const ConsoleRun r = run("fixed:48.5,-2.25", GetParam().arguments);
  EXPECT_EQ(r.exitCode(), 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
}

// A timeout must be at least 0.001 s, while an interval or distance of 0 is accepted and thins
// nothing. "inf" and "nan" are listed because common number parsers accept them. The newline
// inside a value must come back as the four characters \x0a, or the error would spill onto a
// second line.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadValue,
    ::testing::Values(
        BadValueCase{"ACountOfZero",
                     {"--count", "0"},
                     "zelmora: --count: '0' is not a whole number of fixes, 1 or more (see "
                     "zelmora --help)\n"},
        BadValueCase{"ANegativeCount",
                     {"--count=-2"},
                     "zelmora: --count: '-2' is not a whole number of fixes, 1 or more (see "
                     "zelmora --help)\n"},
        BadValueCase{"ACountOfWords",
                     {"--count", "3x"},
                     "zelmora: --count: '3x' is not a whole number of fixes, 1 or more (see "
                     "zelmora --help)\n"},
        BadValueCase{"ATimeoutOfZero",
                     {"--timeout", "0"},
                     "zelmora: --timeout: '0' is not a number of seconds, 0.001 to 1e9 (see "
                     "zelmora --help)\n"},
        BadValueCase{"ANegativeTimeout",
                     {"--timeout=-1"},
                     "zelmora: --timeout: '-1' is not a number of seconds, 0.001 to 1e9 (see "
                     "zelmora --help)\n"},
        BadValueCase{"AnEndlessTimeout",
                     {"--timeout", "inf"},
                     "zelmora: --timeout: 'inf' is not a number of seconds, 0.001 to 1e9 (see "
                     "zelmora --help)\n"},
        BadValueCase{"AHugeInterval",
                     {"--interval", "1e10"},
                     "zelmora: --interval: '1e10' is not a number of seconds, 0 to 1e9 (see "
                     "zelmora --help)\n"},
        BadValueCase{"ADistanceNotANumber",
                     {"--distance", "nan"},
                     "zelmora: --distance: 'nan' is not a number of metres, 0 to 1e9 (see "
                     "zelmora --help)\n"},
        BadValueCase{"ADistanceWithAComma",
                     {"--distance", "2,5"},
                     "zelmora: --distance: '2,5' is not a number of metres, 0 to 1e9 (see "
                     "zelmora --help)\n"},
        BadValueCase{"AControlCharacterStaysOnOneLine",
                     {"--count", "1\n2"},
                     "zelmora: --count: '1\\x0a2' is not a whole number of fixes, 1 or more "
                     "(see zelmora --help)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Requests, HelpAndTheManualPageNameEveryNewOptionAndStatus) {
  const ConsoleRun help = run(std::nullopt, {"--help"});
  EXPECT_EQ(help.exitCode(), 0);
  std::ifstream in(ZELMORA_SOURCE_DIR "/driver/zelmora.1");
  // The extra parentheses keep this from being parsed as a function declaration. If the page
  // cannot be opened, the string is empty and each search in it fails.
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* needle : {"--once", "--count", "--timeout", "--interval", "--distance", "--last",
                             "--remember", "XDG_STATE_HOME"}) {
    EXPECT_NE(help.out.find(needle), std::string::npos) << needle;
    // The manual page writes a dash as \-.
    std::string manual = needle;
    // Steps over both the inserted backslash and its dash; a step of one would find the same dash
    // forever. "--once" becomes "\--once", then "\-\-once".
    for (std::size_t at = 0; (at = manual.find('-', at)) != std::string::npos; at += 2) {
      manual.insert(at, "\\");
    }
    EXPECT_NE(page.find(manual), std::string::npos) << manual;
  }
  // The newline and indent tie the digit to the start of a line in the help, so a 3 or 4 elsewhere
  // does not count.
  for (const char* status : {"\n  3 ", "\n  4 "}) {
    EXPECT_NE(help.out.find(status), std::string::npos) << status;
  }
}

}  // namespace
