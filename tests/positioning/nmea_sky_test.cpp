// The sky from NMEA: GSV and GSA read into satellite lists, assembled into one sky a cycle, and
// delivered through a replay to the manager's delegate and the source's notification.
#include "positioning/nmea.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include "support/allocation_count.h"
#include "support/nmea_text.h"
#include "support/watchdog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/location_manager.h"
#include "zelmora/positioning/sky.h"
#include "zelmora/sources/core_location_source.h"

namespace {

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using namespace std::chrono_literals;
using zelmora::test::withChecksum;
using zpos::NmeaSentence;
using zpos::NmeaSkyAssembler;
using zpos::Satellite;
using zpos::Sky;
using Kind = NmeaSentence::Kind;

// "GPS 12 45 210 38 L1 C/A used": a satellite as the tables below write it; "-" for unknown.
std::string textOf(const Satellite& s) {
  // The cast cuts a value to its whole part. The sentences in the tables give elevation, azimuth
  // and SNR as whole numbers, so no difference is lost, and the expected texts stay free of
  // decimals.
  const auto value = [](const std::optional<double>& v) {
    return v ? std::to_string(static_cast<int>(*v)) : std::string("-");
  };
  // System and id are what the assembler made of the sentence's number, not the number itself:
  // GPGSV number 46 comes out as "SBAS 133", GLGSV number 65 as "GLONASS 1".
  std::string text = std::string(zpos::satelliteSystemName(s.system)) + " " + std::to_string(s.id) +
                     " " + value(s.elevation) + " " + value(s.azimuth) + " " + value(s.snr);
  // A sentence without a signal id leaves the signal empty, and the text then has no gap for it:
  // "GPS 12 45 210 38" beside "GPS 7 30 100 33 L1 C/A".
  if (!s.signal.empty()) text += " " + std::string(s.signal);
  if (s.used) text += " used";
  return text;
}

// --- Single sentences ---

struct GsvCase {
  // Says what the row is about in failure messages, and also becomes the test's name through the
  // lambda at the end of the table. Rows must still differ once punctuation has turned into
  // underscores.
  const char* what;
  // The sentence without its '$' and checksum; withChecksum() adds both.
  std::string body;
  // The numbers as the sentence gives them. signalId is 0 where the sentence has none, and is read
  // as a hex digit otherwise, so "B" is 11.
  int message, messages, inView, signalId;
  std::vector<std::string> entries;  // "number elevation azimuth snr", -999 for unknown
};

class NmeaGsvSentence : public ::testing::TestWithParam<GsvCase> {};

// Reads one GSV and compares its header fields and its satellites. The numbers are still the raw
// ones of the sentence here; turning them into systems and ids is left to the assembler, tested
// further down.
TEST_P(NmeaGsvSentence, ReadsItsSatellites) {
  const GsvCase& c = GetParam();
  const NmeaSentence s = zpos::parseNmeaSentence(withChecksum(c.body));
  // Ends the test when the kind is wrong, because the satellite list says nothing useful then. The
  // problem text in the message tells why the reader refused the line.
  ASSERT_EQ(s.kind, Kind::GSV) << c.what << ": " << s.problem;
  const auto& list = s.satelliteList;
  EXPECT_EQ(list.message, c.message) << c.what;
  EXPECT_EQ(list.messages, c.messages) << c.what;
  EXPECT_EQ(list.inView, c.inView) << c.what;
  EXPECT_EQ(list.signalId, c.signalId) << c.what;
  // The talker is taken as exactly two characters, so the comparison does not rely on a terminator
  // behind them.
  EXPECT_EQ(std::string(list.talker, 2), c.body.substr(0, 2)) << c.what;
  std::vector<std::string> entries;
  // Only the first count entries belong to this sentence; nothing is claimed about the ones behind
  // them.
  for (unsigned i = 0; i < list.count; ++i) {
    const auto& e = list.entries[i];
    entries.push_back(std::to_string(e.number) + " " + std::to_string(e.elevation) + " " +
                      std::to_string(e.azimuth) + " " + std::to_string(e.snr));
  }
  // Comparing the whole list checks the count and the order along with the values.
  EXPECT_EQ(entries, c.entries) << c.what;
}

// After the count in view come groups of four fields, and a single field left over is the signal
// id. "01,40,083,46,02,17,308,41,7" has nine fields: two satellites and signal 7. "GPGSV,1,1,00,1"
// has one: no satellite and signal 1. The padded BDGSV row has twelve, so three groups and no
// signal id, and its two empty groups are dropped. An empty value inside a group is unknown, not
// zero: the first row's SNR of "00" stays 0. An azimuth of 360 is read as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, NmeaGsvSentence,
    ::testing::Values(GsvCase{"NMEA 2.3, four satellites",
                              "GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00",
                              1,
                              3,
                              11,
                              0,
                              {"3 3 111 0", "4 15 270 0", "6 1 10 0", "13 6 292 0"}},
                      GsvCase{"the last message, two satellites, one not tracked",
                              "GPGSV,3,3,11,29,09,301,24,30,12,050,",
                              3,
                              3,
                              11,
                              0,
                              {"29 9 301 24", "30 12 50 -999"}},
                      GsvCase{"not yet located: no elevation or azimuth",
                              "GLGSV,1,1,01,71,,,31",
                              1,
                              1,
                              1,
                              0,
                              {"71 -999 -999 31"}},
                      GsvCase{"NMEA 4.10 with a signal id",
                              "GAGSV,1,1,02,01,40,083,46,02,17,308,41,7",
                              1,
                              1,
                              2,
                              7,
                              {"1 40 83 46", "2 17 308 41"}},
                      GsvCase{"NMEA 4.10, a hex signal id",
                              "GBGSV,1,1,01,19,65,120,40,B",
                              1,
                              1,
                              1,
                              11,
                              {"19 65 120 40"}},
                      GsvCase{"none in view", "GPGSV,1,1,00", 1, 1, 0, 0, {}},
                      GsvCase{"none in view, NMEA 4.10", "GPGSV,1,1,00,1", 1, 1, 0, 1, {}},
                      GsvCase{"padded with empty groups",
                              "BDGSV,1,1,01,201,45,120,38,,,,,,,,",
                              1,
                              1,
                              1,
                              0,
                              {"201 45 120 38"}},
                      GsvCase{"a negative elevation and an azimuth of 360",
                              "GPGSV,1,1,01,05,-02,360,",
                              1,
                              1,
                              1,
                              0,
                              {"5 -2 0 -999"}}),
    [](const auto& info) {
      // gtest takes only letters, digits and underscores in a parameter's name, so "NMEA 2.3, four
      // satellites" becomes "NMEA_2_3__four_satellites".
      std::string name;
      for (char c : std::string(info.param.what)) name += std::isalnum(c) ? c : '_';
      return name;
    });

struct RefusedCase {
  const char* what;
  std::string body;
  // Compared in full, so rewording a reason in the reader means changing it here too.
  std::string problem;
};

class NmeaSatelliteSentenceRefused : public ::testing::TestWithParam<RefusedCase> {};

// Each body gets a correct checksum first. The refusal can then only come from the fields, and the
// exact reason shows which check made it.
TEST_P(NmeaSatelliteSentenceRefused, IsInvalidWithAReason) {
  const NmeaSentence s = zpos::parseNmeaSentence(withChecksum(GetParam().body));
  EXPECT_EQ(s.kind, Kind::Invalid) << GetParam().what;
  EXPECT_EQ(s.problem, GetParam().problem) << GetParam().what;
}

// The field arithmetic again: "03,03,111,00,04,15" leaves two fields over, which is a satellite
// cut short, while "03,03,111,00,12" leaves one, which is taken for a signal id and refused for
// having two digits. An empty total is reported as a bad message number, since the number cannot
// be checked against it. The short GSA has its twelve satellite places and the first of its three
// dilution values, but stops before the HDOP.
INSTANTIATE_TEST_SUITE_P(
    Table, NmeaSatelliteSentenceRefused,
    ::testing::Values(
        RefusedCase{"message 0", "GPGSV,3,0,11,03,03,111,00", "GSV with a bad message number"},
        RefusedCase{"beyond its count", "GPGSV,2,3,11,03,03,111,00",
                    "GSV with a bad message number"},
        RefusedCase{"no count", "GPGSV,,1,11,03,03,111,00", "GSV with a bad message number"},
        RefusedCase{"count in view not a number", "GPGSV,1,1,x1,03,03,111,00",
                    "GSV with a bad count in view"},
        RefusedCase{"a satellite cut short", "GPGSV,1,1,02,03,03,111,00,04,15",
                    "GSV with a satellite cut short"},
        RefusedCase{"a signal id of two digits", "GPGSV,1,1,01,03,03,111,00,12",
                    "GSV with a bad signal id"},
        RefusedCase{"a signal id not hex", "GPGSV,1,1,01,03,03,111,00,Z",
                    "GSV with a bad signal id"},
        RefusedCase{"elevation beyond 90", "GPGSV,1,1,01,03,93,111,00", "GSV with a bad satellite"},
        RefusedCase{"SNR beyond 99", "GPGSV,1,1,01,03,03,111,100", "GSV with a bad satellite"},
        RefusedCase{"values without a number", "GPGSV,1,1,01,,03,111,20",
                    "GSV with a bad satellite"},
        RefusedCase{"too few fields", "GPGSV,1,1", "GSV with too few fields"},
        RefusedCase{"GSA too short", "GPGSA,A,3,04,05,,,,,,,,,,,1.8", "GSA with too few fields"},
        RefusedCase{"GSA with a bad number", "GPGSA,A,3,04,x5,,,,,,,,,,,1.8,0.9,1.5",
                    "GSA with a bad satellite number"},
        RefusedCase{"GSA with a bad system id", "GNGSA,A,3,04,05,,,,,,,,,,,1.8,0.9,1.5,GP",
                    "GSA with a bad system id"}),
    [](const auto& info) {
      std::string name;
      for (char c : std::string(info.param.what)) name += std::isalnum(c) ? c : '_';
      return name;
    });

TEST(NmeaGsaSentence, ReadsTheSatellitesUsedTheHdopAndTheSystemId) {
  const NmeaSentence old =
      zpos::parseNmeaSentence(withChecksum("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"));
  ASSERT_EQ(old.kind, Kind::GSA) << old.problem;
  // The twelve places hold 04, 05, an empty one, 09, 12, two empty ones, 24 and four more empty
  // ones. Empty places are skipped, not kept as gaps, so there are five entries and 24 is at index
  // 4.
  EXPECT_EQ(old.satelliteList.count, 5);
  EXPECT_EQ(old.satelliteList.entries[4].number, 24);
  // 0 stands for a sentence that names no system.
  EXPECT_EQ(old.satelliteList.systemId, 0);
  // The HDOP is the middle one of the three last values; 2.5 and 2.1 beside it differ, so a slip
  // by one field would show.
  EXPECT_EQ(old.satelliteList.hdop, 1.3);
  const NmeaSentence v410 =
      zpos::parseNmeaSentence(withChecksum("GNGSA,A,3,80,71,73,79,69,,,,,,,,1.83,1.09,1.47,2"));
  ASSERT_EQ(v410.kind, Kind::GSA) << v410.problem;
  EXPECT_EQ(v410.satelliteList.systemId, 2);
  EXPECT_EQ(v410.satelliteList.count, 5);
}

// --- Whole skies ---

struct SkyCase {
  const char* what;
  std::vector<std::string> bodies;  // the sentences of one cycle
  // Where this is false the test stops after checking that no sky came, and the values below are
  // mere fillers.
  bool hasSky;
  std::vector<std::string> satellites;  // textOf() of each, in order
  // Satellites are counted, not list entries. In the NMEA 4.10 row GPS 5 is listed twice, once for
  // each signal, so four entries give 3 visible, and 2 used although three entries are marked so.
  int visible, used;
  // False where the cycle had no GSA: a used count of 0 then means that nobody said, not that none
  // was used.
  bool usedKnown;
  double hdop;  // -1: unknown
};

// Runs the sentences of one cycle through an assembler of its own and takes the sky, or null where
// the cycle gave none. The hdop is the value the cycle has from elsewhere, handed to take() along
// with the time.
std::shared_ptr<const Sky> skyOf(const std::vector<std::string>& bodies,
                                 std::optional<double> hdop = std::nullopt) {
  NmeaSkyAssembler assembler;
  for (const auto& body : bodies) {
    const NmeaSentence s = zpos::parseNmeaSentence(withChecksum(body));
    // Catches a mistyped body in a table, which could otherwise pass unseen in a row that expects
    // no sky. It doesn't stop the run, so the other bodies are still checked.
    EXPECT_TRUE(s.kind == Kind::GSV || s.kind == Kind::GSA) << body << ": " << s.problem;
    assembler.add(s);
  }
  // Neither GSV nor GSA carries a time, so the caller supplies it. The value is merely a fixed one
  // that the table test looks for again in the sky.
  return assembler.take(Sky::Clock::time_point(1767225600s), hdop);
}

class NmeaSkyCycle : public ::testing::TestWithParam<SkyCase> {};

// A cycle gives a sky only if the GSV set of each talker in it is complete; one broken set is
// enough to withhold the whole sky, even when another talker's set is good.
TEST_P(NmeaSkyCycle, IsWholeOrNone) {
  const SkyCase& c = GetParam();
  const auto sky = skyOf(c.bodies);
  // Compares presence with the expectation both ways, then ends the test on a mismatch so that a
  // missing sky isn't read below.
  ASSERT_EQ(sky != nullptr, c.hasSky) << c.what;
  if (!sky) return;
  std::vector<std::string> satellites;
  for (const auto& s : sky->satellites()) satellites.push_back(textOf(s));
  EXPECT_EQ(satellites, c.satellites) << c.what;
  EXPECT_EQ(sky->visible(), static_cast<std::size_t>(c.visible)) << c.what;
  EXPECT_EQ(sky->used(), static_cast<std::size_t>(c.used)) << c.what;
  EXPECT_EQ(sky->usedKnown(), c.usedKnown) << c.what;
  EXPECT_EQ(sky->hdop(), c.hdop) << c.what;
  EXPECT_EQ(sky->time(), Sky::Clock::time_point(1767225600s)) << c.what;
}

// Numbers become ids by range: 33 and 46 are SBAS 120 and 133 (plus 87), 65 and 96 GLONASS 1 and
// 32 (minus 64), 194 QZSS 2, 207 BeiDou 7, 305 Galileo 5. Satellites are listed in the order they
// came. A GN GSA says whose numbers it lists either by those ranges or by its system id. A
// complete set sent twice counts once, with the later values, but a set begun again before its end
// spoils the cycle.
INSTANTIATE_TEST_SUITE_P(
    Table, NmeaSkyCycle,
    ::testing::Values(
        SkyCase{"GPS over three messages, GSA before",
                {"GPGSA,A,3,04,13,,,,,,,,,,,2.5,1.3,2.1",
                 "GPGSV,3,1,09,03,03,111,00,04,15,270,40,06,01,010,,13,06,292,33",
                 "GPGSV,3,2,09,16,40,060,41,20,22,190,30,23,70,030,44,25,10,140,",
                 "GPGSV,3,3,09,46,30,200,38"},
                true,
                {"GPS 3 3 111 0", "GPS 4 15 270 40 used", "GPS 6 1 10 -", "GPS 13 6 292 33 used",
                 "GPS 16 40 60 41", "GPS 20 22 190 30", "GPS 23 70 30 44", "GPS 25 10 140 -",
                 "SBAS 133 30 200 38"},
                9,
                2,
                true,
                1.3},
        SkyCase{"GPS and GLONASS talkers, legacy GN GSA numbered by range",
                {"GPGSV,1,1,02,12,45,210,38,33,30,200,", "GLGSV,1,1,02,65,20,100,30,96,10,300,25",
                 "GNGSA,A,3,12,,,,,,,,,,,,1.5,0.8,1.2", "GNGSA,A,3,65,96,,,,,,,,,,,1.5,0.8,1.2"},
                true,
                {"GPS 12 45 210 38 used", "SBAS 120 30 200 -", "GLONASS 1 20 100 30 used",
                 "GLONASS 32 10 300 25 used"},
                4,
                3,
                true,
                0.8},
        SkyCase{"NMEA 4.10: one satellite on two signals, GN GSA with system ids",
                {"GPGSV,1,1,02,05,45,210,38,07,30,100,33,1", "GPGSV,1,1,01,05,45,210,31,8",
                 "GAGSV,1,1,01,11,60,010,40,7", "GNGSA,A,3,05,,,,,,,,,,,,1.2,0.7,1.0,1",
                 "GNGSA,A,3,11,,,,,,,,,,,,1.2,0.7,1.0,3"},
                true,
                {"GPS 5 45 210 38 L1 C/A used", "GPS 7 30 100 33 L1 C/A",
                 "GPS 5 45 210 31 L5-Q used", "Galileo 11 60 10 40 L1-BC used"},
                3,
                2,
                true,
                0.7},
        SkyCase{"a GN GSA's system id tells GLONASS 5 from GPS 5",
                {"GPGSV,1,1,01,05,45,210,38", "GLGSV,1,1,01,69,20,100,30",
                 "GNGSA,A,3,69,,,,,,,,,,,,1.2,0.7,1.0,2"},
                true,
                {"GPS 5 45 210 38", "GLONASS 5 20 100 30 used"},
                2,
                1,
                true,
                0.7},
        SkyCase{
            "BeiDou (both talkers), QZSS, NavIC, Galileo moved past 300",
            {"GBGSV,1,1,01,19,65,120,40", "BDGSV,1,1,01,207,45,120,38",
             "GQGSV,1,1,01,194,50,150,42", "GIGSV,1,1,01,03,20,80,30", "GNGSV,1,1,01,305,10,20,22"},
            true,
            {"BeiDou 19 65 120 40", "BeiDou 7 45 120 38", "QZSS 2 50 150 42", "NavIC 3 20 80 30",
             "Galileo 5 10 20 22"},
            5,
            0,
            false,
            -1},
        SkyCase{"none in view is a sky", {"GPGSV,1,1,00"}, true, {}, 0, 0, false, -1},
        SkyCase{"a set begun again replaces the first",
                {"GPGSV,1,1,01,12,45,210,38", "GPGSV,1,1,01,12,46,211,39"},
                true,
                {"GPS 12 46 211 39"},
                1,
                0,
                false,
                -1},
        SkyCase{"a set cut short: no sky, though the other talker's is whole",
                {"GPGSV,2,1,05,03,03,111,00,04,15,270,40,06,01,010,,13,06,292,33",
                 "GLGSV,1,1,01,65,20,100,30"},
                false,
                {},
                0,
                0,
                false,
                -1},
        SkyCase{"a message lost in the middle",
                {"GPGSV,3,1,09,03,03,111,00", "GPGSV,3,3,09,46,30,200,38"},
                false,
                {},
                0,
                0,
                false,
                -1},
        SkyCase{"a set without its first message",
                {"GPGSV,2,2,05,46,30,200,38"},
                false,
                {},
                0,
                0,
                false,
                -1},
        SkyCase{"another talker's whole set does not make up for one without its first message",
                {"GLGSV,1,1,01,65,20,100,30", "GPGSV,2,2,05,46,30,200,38"},
                false,
                {},
                0,
                0,
                false,
                -1},
        SkyCase{
            "a set begun again before its end",
            {"GPGSV,2,1,05,03,03,111,00", "GPGSV,2,1,05,03,03,111,00", "GPGSV,2,2,05,46,30,200,38"},
            false,
            {},
            0,
            0,
            false,
            -1},
        SkyCase{"GSA without GSV is no sky",
                {"GPGSA,A,3,04,13,,,,,,,,,,,2.5,1.3,2.1"},
                false,
                {},
                0,
                0,
                false,
                -1}),
    [](const auto& info) {
      std::string name;
      for (char c : std::string(info.param.what)) name += std::isalnum(c) ? c : '_';
      return name;
    });

// A GSA's own HDOP comes first: with 0.9 from the cycle and 1.3 from the GSA the sky has 1.3, and
// 0.9 only when no GSA came.
TEST(NmeaSky, TheHdopOfTheCycleStandsInWhereNoGsaGivesOne) {
  EXPECT_EQ(skyOf({"GPGSV,1,1,01,12,45,210,38"}, 0.9)->hdop(), 0.9);
  EXPECT_EQ(
      skyOf({"GPGSV,1,1,01,12,45,210,38", "GPGSA,A,3,12,,,,,,,,,,,,2.5,1.3,2.1"}, 0.9)->hdop(),
      1.3);
}

// Uses one assembler for several cycles, as a reader of a stream does. A set left unfinished in
// one cycle must not spoil the next.
TEST(NmeaSky, EachCycleBeginsAfresh) {
  NmeaSkyAssembler assembler;
  const auto add = [&](const std::string& body) {
    assembler.add(zpos::parseNmeaSentence(withChecksum(body)));
  };
  add("GPGSV,2,1,05,03,03,111,00");  // cut short: this cycle has none...
  // take() gives null for the broken cycle and still clears what was gathered. Without that the
  // leftover message 1 of 2 would keep the next sky away as well.
  EXPECT_EQ(assembler.take({}, std::nullopt), nullptr);
  add("GPGSV,1,1,01,12,45,210,38");  // ...the next is whole again
  const auto sky = assembler.take({}, std::nullopt);
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(sky->visible(), 1u);
  // After take() nothing is pending, and gathering() says so.
  EXPECT_FALSE(assembler.gathering());
  EXPECT_EQ(assembler.take({}, std::nullopt), nullptr);  // nothing gathered is no sky
}

// --- Through a replay ---

struct SkyRecorder : zpos::LocationManagerDelegate {
  // Fixes, errors and skies go into one list in the order they arrive, so a test can check that a
  // sky follows the fix of its cycle.
  std::vector<std::string> events;
  void didUpdateToLocation(const std::shared_ptr<zpos::LocationManager>&,
                           const std::shared_ptr<const zpos::Fix>& fix,
                           const std::shared_ptr<const zpos::Fix>&) override {
    events.push_back("fix " + timeOf(fix->timestamp()));
  }
  // An error during a replay becomes an event too, and so makes the comparison with the expected
  // list fail instead of passing unnoticed.
  void didFailWithError(const std::shared_ptr<zpos::LocationManager>&,
                        const std::shared_ptr<const zp::Error>& error) override {
    events.push_back("error " + std::to_string(error->code()));
  }
  // Written as time, visible and used: "sky 1 2/1" is the sky at second 1 with two satellites in
  // view and one used.
  void didUpdateSky(const std::shared_ptr<zpos::LocationManager>&,
                    const std::shared_ptr<const Sky>& sky) override {
    events.push_back("sky " + timeOf(sky->time()) + " " + std::to_string(sky->visible()) + "/" +
                     std::to_string(sky->used()));
  }
  // Keeps only the seconds within the minute, which suffices since the logs here run for a few
  // seconds: 12:00:04 gives "4".
  static std::string timeOf(zpos::Fix::Clock::time_point t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return std::to_string(s % 60);
  }
};

// Gives each test a directory of its own process for the log to replay, and removes it afterwards.
// Test processes running side by side therefore don't overwrite each other's log.
class NmeaSkyReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zelmora-sky-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the bodies as a log and returns its path. Opening truncates the file, so a second
  // replay in the same test reads only its own sentences; the stream closes on return, before the
  // caller opens the path.
  std::string write(const std::vector<std::string>& bodies) {
    auto path = dir_ / "log.nmea";
    // Binary mode keeps the "\r\n" below exactly as written on every platform.
    std::ofstream out(path, std::ios::binary);
    for (const auto& b : bodies) out << withChecksum(b) << "\r\n";
    return path.string();
  }

  // Plays a log through a real backend and manager, and returns what the delegate was told. The
  // speed is put into the backend's address as text because it can be a number or "max".
  std::vector<std::string> replay(const std::vector<std::string>& bodies,
                                  const std::string& speed = "1e9") {
    SkyRecorder recorder;
    // The recorder lives on the stack, so the shared pointer must not delete it; hence the empty
    // deleter. It is declared before the manager and so outlives it.
    auto delegate = std::shared_ptr<SkyRecorder>(&recorder, [](SkyRecorder*) {});
    auto manager = zpos::LocationManager::create(
        zpos::makeLocationBackend("nmea:" + write(bodies) + "?speed=" + speed));
    manager->setDelegate(delegate);
    manager->startUpdatingLocation();
    // The events arrive while the main run loop runs, so the list is complete only after this
    // call. The limit of five seconds keeps a replay that never ends from hanging the test.
    zelmora::test::runWithin(zp::RunLoop::main(), 5s, "the replay to end");
    return recorder.events;
  }

  // A GGA at 12:00 and the given second, which must be 0 to 59 to fill two digits. The text is 58
  // characters long, well inside the buffer.
  static std::string gga(int second) {
    char body[96];
    std::snprintf(body, sizeof body, "GPGGA,1200%02d,4800.0000,N,00200.0000,W,1,08,1.0,12.0,M,,M,,",
                  second);
    return body;
  }
  // The RMC of the same second. Its time equals that of gga(), so both fall into one cycle, and it
  // alone of the two brings the date.
  static std::string rmc(int second) {
    char body[96];
    std::snprintf(body, sizeof body, "GPRMC,1200%02d,A,4800.0000,N,00200.0000,W,,,010127,,,A",
                  second);
    return body;
  }

  std::filesystem::path dir_;
};

// Paced or as fast as it reads (speed=max, which keeps no clock), a replay tells the same skies.
TEST_F(NmeaSkyReplay, EachCycleGivesItsSkyAfterItsFixAndNoneWithoutGsv) {
  for (const std::string speed : {"1e9", "max"}) {
    // In cycle 4 the GSV stands between the GGA and the RMC, yet its sky still follows the fix.
    // That sky reads 1/0 because no GSA came: the one in cycle 1 doesn't carry over. Cycle 3 shows
    // that a broken set costs the sky but not the fix.
    EXPECT_EQ(
        replay(
            {
                gga(1), rmc(1), "GPGSA,A,3,12,,,,,,,,,,,,1.8,1.0,1.5",
                "GPGSV,1,1,02,12,45,210,38,14,20,100,30",     // cycle 1: a sky of 2, 1 used
                gga(2), rmc(2),                               // cycle 2: no GSV, no sky
                gga(3), rmc(3), "GPGSV,2,1,05,12,45,210,38",  // cycle 3: cut short, no sky
                gga(4), "GLGSV,1,1,01,65,20,100,30", rmc(4),  // cycle 4: a sky, used unknown
            },
            speed),
        (std::vector<std::string>{"fix 1", "sky 1 2/1", "fix 2", "fix 3", "fix 4", "sky 4 1/0"}))
        << "speed=" << speed;
  }
}

TEST_F(NmeaSkyReplay, TheSourcePostsTheSkyOnceACycle) {
  auto& center = zp::NotificationCenter::defaultCenter();
  // Holding shared pointers keeps the skies alive after their notifications are gone, so they can
  // be examined at the end.
  std::vector<std::shared_ptr<zp::Object>> skies;
  std::vector<std::shared_ptr<zp::Object>> senders;
  const auto id = center.addObserver(kZMSkyUpdate, nullptr, [&](const zp::Notification& n) {
    // The notification's object is the sky; the source that posted it is found in the user info. A
    // missing user info adds a null, which keeps both lists at the same length.
    skies.push_back(n.object());
    senders.push_back(n.userInfo() ? n.userInfo()->objectForKey(kZMLocationSource) : nullptr);
  });
  auto source =
      ZMCoreLocationSource::create(zpos::LocationManager::create(zpos::makeLocationBackend(
          "nmea:" +
          write({gga(1), rmc(1), "GPGSV,1,1,01,12,45,210,38", gga(2), rmc(2), "GPGSV,1,1,00"}) +
          "?speed=1e9")));
  source->startCoordinateUpdates();
  zelmora::test::runWithin(zp::RunLoop::main(), 5s, "the replay to end");
  // The observer refers to local variables, so it has to go before they do. It is removed ahead of
  // the first ASSERT, which could leave the test early and keep it registered.
  center.removeObserver(id);
  ASSERT_EQ(skies.size(), 2u);
  const auto* first = dynamic_cast<const Sky*>(skies[0].get());
  const auto* second = dynamic_cast<const Sky*>(skies[1].get());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->visible(), 1u);
  EXPECT_EQ(second->visible(), 0u);  // the receiver said it sees none: a real, empty sky
  // Compares addresses: the sender must be this very source, not an equal one.
  EXPECT_EQ(senders[0].get(), source.get());
}

// --- Steady state ---

}  // namespace

namespace {

TEST(NmeaSkySteadyState, GatheringAllocatesNothing) {
  // The sentences are read beforehand, so that neither the strings nor the reading enters the
  // count.
  std::vector<NmeaSentence> sentences;
  for (const char* body :
       {"GPGSA,A,3,04,13,,,,,,,,,,,2.5,1.3,2.1,1",
        "GPGSV,3,1,09,03,03,111,00,04,15,270,40,06,01,010,,13,06,292,33,1",
        "GPGSV,3,2,09,16,40,060,41,20,22,190,30,23,70,030,44,25,10,140,,1",
        "GPGSV,3,3,09,46,30,200,38,1", "GLGSV,1,1,02,65,20,100,30,96,10,300,25,1",
        "GAGSV,1,1,01,11,60,010,40,7", "GBGSV,1,1,01,19,65,120,40,1"}) {
    sentences.push_back(zpos::parseNmeaSentence(withChecksum(body)));
  }
  NmeaSkyAssembler assembler;
  const auto cycle = [&] {
    for (const auto& s : sentences) assembler.add(s);
  };
  // One cycle and one take() go uncounted, so that anything the assembler sets up on first use is
  // already in place.
  cycle();
  assembler.take({}, std::nullopt);
  const long before = zelmora::test::allocationCount();
  for (int i = 0; i < 100; ++i) {
    cycle();
    // Lets go of each sky at once. Freeing doesn't lower the count, so this has no effect on the
    // sum.
    assembler.take({}, std::nullopt).reset();
    // What take() makes is the sky the caller keeps: leave it out of the count.
  }
  const long spent = zelmora::test::allocationCount() - before;
  // Each take() makes the sky and its list (two blocks); gathering makes nothing.
  EXPECT_EQ(spent, 100 * 2);
}

}  // namespace
