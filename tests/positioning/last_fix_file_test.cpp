// The last-fix file: what it accepts and refuses, how it is written, where it lives by
// default, and the manager that keeps it only when asked.
#include "zelmora/positioning/last_fix_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/scripted_backend.h"
#include "support/watchdog.h"
#include "zelmora/positioning/location_manager.h"

namespace zpos = zelmora::positioning;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelmora::test::LogCapture;
using zelmora::test::ScopedEnv;
using zpos::Fix;
using zpos::LastFixFile;

namespace {

// The odd 123 ms at the end matters: a file that kept whole seconds would fail the timestamp
// comparisons.
const Fix::Clock::time_point kWhen{std::chrono::milliseconds(1798858347123)};

// The latitude has far more digits than a stream prints by default (six), so it reads back equal
// only if the writer keeps full double precision. The altitude, speed and course are given values
// other than -1, so that losing any of them shows.
Fix sample() {
  return Fix({48.858370123456789, 2.294481}, 35.25, 10.5, 3.0, kWhen, 1.25, 270.5);
}

// The valid text from which many of the bad cases are made by one change, so that the change alone
// explains the refusal. Its time-ms is kWhen in milliseconds, and its latitude 48.85 is the text
// searched for in the log.
constexpr const char* kGood =
    "zelmora-last-fix 1\nlatitude 48.85\nlongitude 2.35\naltitude 35\nhorizontal-accuracy "
    "10\nvertical-accuracy -1\nspeed -1\ncourse -1\ntime-ms 1798858347123\n";

// Gives each test an empty folder of its own. path() and put() are public because the lambdas of
// the bad-file table call them from outside the class.
class StateFile : public ::testing::Test {
 public:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("zelmora-last-fix-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name = "last-fix") const { return (dir_ / name).string(); }
  void put(const std::string& text, const std::string& name = "last-fix") const {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. The mode is then set by hand, since a loose umask could leave the file group-writable
    // and have it refused for that instead.
    std::ofstream(path(name)) << text;
    ::chmod(path(name).c_str(), 0600);
  }

 protected:
  fs::path dir_;
};

TEST_F(StateFile, AWrittenFixReadsBackExactlyWithMode0600AndNoTemporaryLeft) {
  const mode_t old = ::umask(0);  // the file is private whatever the umask
  const LastFixFile file(path("sub/dir/last-fix"));
  // The result is held back until the umask is restored, because a failing ASSERT returns at once
  // and would leave umask 0 for later tests.
  const bool written = file.write(sample());
  ::umask(old);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so none of those may be
  // set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Nothing in the test makes sub/dir, so the write itself has to create the folders, and with
  // mode 0700.
  ASSERT_EQ(::stat((dir_ / "sub/dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The one entry is the fix file; a temporary left beside it would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sub/dir"), fs::directory_iterator()), 1);
  const auto fix = file.read();
  ASSERT_TRUE(fix);
  // Exact equality is meant here: a tolerance would hide digits lost in the text form.
  EXPECT_EQ(fix->coordinate().latitude, sample().coordinate().latitude);
  EXPECT_EQ(fix->coordinate().longitude, sample().coordinate().longitude);
  EXPECT_EQ(fix->altitude(), 35.25);
  EXPECT_EQ(fix->horizontalAccuracy(), 10.5);
  EXPECT_EQ(fix->verticalAccuracy(), 3.0);
  EXPECT_EQ(fix->speed(), 1.25);
  EXPECT_EQ(fix->course(), 270.5);
  EXPECT_EQ(fix->timestamp(), kWhen);
}

TEST_F(StateFile, AWriteReplacesTheFileByRenameAndAFailedOneLeavesItAsItWas) {
  put(kGood);
  struct stat before {};
  ASSERT_EQ(::stat(path().c_str(), &before), 0);
  ASSERT_TRUE(LastFixFile(path()).write(sample()));
  struct stat after {};
  ASSERT_EQ(::stat(path().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over, not rewritten in place
  // A path whose folder is a regular file cannot be written; the log says so, once.
  put(kGood, "plain");
  LogCapture log;
  // The parent of this path is the regular file "plain", which stops even root, whereas a folder
  // without write permission would not.
  EXPECT_FALSE(LastFixFile(path("plain") + "/last-fix").write(sample()));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("cannot write"), std::string::npos) << log.lines()[0];
  std::ifstream in(path("plain"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kGood);
}

// One way for the file to be unusable. The name also becomes the test's name, so it may hold only
// letters and digits, and make() gets the fixture for its helpers and the path to be read.
struct BadFileCase {
  const char* name;
  std::function<void(const StateFile&, const std::string& path)> make;
  const char* reason;  // in the one log line
};
std::ostream& operator<<(std::ostream& out, const BadFileCase& c) {
  return out << c.name;
}

class BadStateFile : public StateFile, public ::testing::WithParamInterface<BadFileCase> {
 public:
  void make(const std::string& at) const { GetParam().make(*this, at); }
};

TEST_P(BadStateFile, IsIgnoredWithOneLogLineThatHoldsNoPosition) {
  make(path());
  // Capture starts after the bad file is made, so the single line expected below comes from the
  // read.
  LogCapture log;
  // The read must also return: opening a fifo for reading in the plain blocking way waits until
  // somebody opens it for writing.
  EXPECT_EQ(LastFixFile(path()).read(), nullptr);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(GetParam().reason), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(path()), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("48.85"), std::string::npos) << lines[0];  // never the position
}

// The reason tells the checks apart: what the file is, who owns it and its mode have their own
// words, and bad contents are "corrupt". CutShort keeps 40 characters: 19 of the first line, 15 of
// the latitude line and then "longit", so it ends inside a key.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStateFile,
    ::testing::Values(
        BadFileCase{"Absent", [](const StateFile&, const std::string&) {}, "none kept"},
        BadFileCase{"Empty", [](const StateFile& t, const std::string&) { t.put(""); }, "corrupt"},
        BadFileCase{"AnotherFormat",
                    [](const StateFile& t, const std::string&) {
                      // The first line is "zelmora-last-fix 1", whose version digit stands at
                      // index 17, after 16 characters of name and a space.
                      t.put(std::string(kGood).replace(17, 1, "2"));  // version 2
                    },
                    "corrupt"},
        BadFileCase{"AValueThatIsNoNumber",
                    [](const StateFile& t, const std::string&) {
                      // The text already has a good speed line, yet the bad one after it is enough
                      // to refuse the whole file.
                      t.put(std::string(kGood) + "speed fast\n");
                    },
                    "corrupt"},
        BadFileCase{"ALatitudeOutOfRange",
                    [](const StateFile& t, const std::string&) {
                      // The limit is 90 degrees. The time is present, so its absence cannot be the
                      // cause here.
                      t.put("zelmora-last-fix 1\nlatitude 91\nlongitude 2.35\ntime-ms 1\n");
                    },
                    "corrupt"},
        BadFileCase{"NoTime",
                    [](const StateFile& t, const std::string&) {
                      t.put("zelmora-last-fix 1\nlatitude 48.85\nlongitude 2.35\n");
                    },
                    "corrupt"},
        BadFileCase{
            "CutShort",
            [](const StateFile& t, const std::string&) { t.put(std::string(kGood).substr(0, 40)); },
            "corrupt"},
        BadFileCase{"TooLarge",
                    [](const StateFile& t, const std::string&) {
                      // Empty lines add size and no values: 146 bytes of good text and 5000 of
                      // padding. The log must blame the size, not the contents.
                      t.put(std::string(kGood) + std::string(5000, '\n'));
                    },
                    "too large"},
        BadFileCase{"AFolder",
                    [](const StateFile&, const std::string& p) { fs::create_directory(p); },
                    "not a regular file"},
        BadFileCase{"AFifoThatNobodyWrites",
                    [](const StateFile&, const std::string& p) { ::mkfifo(p.c_str(), 0600); },
                    "not a regular file"},
        BadFileCase{"ASymbolicLink",
                    [](const StateFile& t, const std::string& p) {
                      // The target is a good file with mode 0600, so the link itself is what is
                      // refused. The expected words are the system's text for ELOOP.
                      t.put(kGood, "elsewhere");
                      fs::create_symlink(t.path("elsewhere"), p);
                    },
                    "Too many levels of symbolic links"},
        BadFileCase{"AnotherUsersFile",
                    [](const StateFile& t, const std::string& p) {
                      t.put(kGood);
                      // Only the owner changes; contents and mode stay good. A failing ASSERT here
                      // leaves the lambda, not the test that called it.
                      ASSERT_EQ(::chown(p.c_str(), ::geteuid() + 1, ::getegid()), 0)
                          << "the tests run as root, or as a user who may give files away";
                    },
                    "owned by another user"},
        BadFileCase{"WritableByItsGroup",
                    [](const StateFile& t, const std::string& p) {
                      // Mode 0620 adds just the group's write bit to the accepted 0600; the next
                      // case does the same for others.
                      t.put(kGood);
                      ::chmod(p.c_str(), 0620);
                    },
                    "writable by others"},
        BadFileCase{"WritableByOthers",
                    [](const StateFile& t, const std::string& p) {
                      t.put(kGood);
                      ::chmod(p.c_str(), 0602);
                    },
                    "writable by others"}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown key is skipped, not taken as corruption, so an older program can read a newer file as
// long as the version in the first line is the same.
TEST_F(StateFile, AGoodFileWithKeysOfALaterWriterReads) {
  put(std::string(kGood) + "satellites 9\n");
  const auto fix = LastFixFile(path()).read();
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->coordinate().latitude, 48.85);
  EXPECT_EQ(fix->timestamp(), kWhen);
}

TEST(StateFilePath, FollowsXdgStateHomeElseHome) {
  ScopedEnv state("XDG_STATE_HOME", "/state");
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(LastFixFile::defaultPath(), "/state/zelmora/last-fix");
  state.set("relative/state");  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(LastFixFile::defaultPath(), "/home/u/.local/state/zelmora/last-fix");
  state.set(std::nullopt);
  EXPECT_EQ(LastFixFile::defaultPath(), "/home/u/.local/state/zelmora/last-fix");
  // XDG_STATE_HOME is already unset here, so no base folder is left and the path is empty.
  home.set(std::nullopt);
  EXPECT_EQ(LastFixFile::defaultPath(), "");
}

// --- The manager's last known position ---

std::shared_ptr<const Fix> fixAt(double lat) {
  // The timestamp is the present time because the last run below checks that the fix it reads is
  // under a minute old.
  return std::make_shared<const Fix>(zpos::FixCoordinate{lat, 1.0}, 0.0, 5.0, -1.0,
                                     Fix::Clock::now());
}

TEST_F(StateFile, TheManagerKeepsTheLastFixAcrossRunsOnlyWhenAsked) {
  // The default path now lies inside the test's folder, so a manager that wrote there unasked
  // would be caught by the is_empty check.
  ScopedEnv state("XDG_STATE_HOME", dir_.string());
  using Step = zelmora::test::ScriptedLocationBackend::Step;
  const std::vector<Step> steps{
      {fixAt(10.0), nullptr},
      {fixAt(11.0), nullptr},
      {nullptr, std::make_shared<const zelmora::platform::Error>(zpos::kLocationErrorDomain,
                                                                 zpos::kLocationUnknown, "lost")}};
  {
    // Not asked: nothing is written anywhere, and nothing is known before a fix.
    zelmora::platform::RunLoop loop;
    auto manager = zpos::LocationManager::create(
        std::make_unique<zelmora::test::ScriptedLocationBackend>(steps), loop);
    EXPECT_EQ(manager->lastKnownLocation(), nullptr);
    manager->startUpdatingLocation();
    ASSERT_TRUE(zelmora::test::runWithin(loop, 5s, "the script's end"));
    // Kept after the loss, unlike location().
    EXPECT_EQ(manager->location(), nullptr);
    ASSERT_TRUE(manager->lastKnownLocation());
    EXPECT_EQ(manager->lastKnownLocation()->coordinate().latitude, 11.0);
  }
  EXPECT_TRUE(fs::is_empty(dir_));
  {
    // Every run has its own loop and manager, gone at the end of the block, so the next run can
    // learn the position from the file alone.
    zelmora::platform::RunLoop loop;
    auto manager = zpos::LocationManager::create(
        std::make_unique<zelmora::test::ScriptedLocationBackend>(steps), loop);
    manager->setLastFixFile(path());
    manager->startUpdatingLocation();
    ASSERT_TRUE(zelmora::test::runWithin(loop, 5s, "the script's end"));
  }
  // The latest fix, written at the loss though within 5 s of the first write.
  {
    zelmora::platform::RunLoop loop;
    // An empty script yields no fix and the loop is not run in this block, so the 11.0 below can
    // only come from the file.
    auto manager =
        zpos::LocationManager::create(std::make_unique<zelmora::test::ScriptedLocationBackend>(
                                          std::vector<Step>{}, /*holdAfterScript=*/true),
                                      loop);
    manager->setLastFixFile(path());
    // Known at once, before any service answers.
    ASSERT_TRUE(manager->lastKnownLocation());
    EXPECT_EQ(manager->lastKnownLocation()->coordinate().latitude, 11.0);
    // The kept fix is offered as the last known one and is not passed off as a current location.
    EXPECT_EQ(manager->location(), nullptr);
    EXPECT_LT(zpos::fixAge(*manager->lastKnownLocation()), 1min);
  }
}

}  // namespace
