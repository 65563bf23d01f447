/*
 * Checks how a line of NMEA text becomes a sentence and how the sentences of one cycle become an
 * epoch with a fix or a lost fix. Tables of lines go through parseNmeaSentence(), and its numbers
 * and angles are compared bit for bit with reference readings computed here. The sentences then go
 * in order into an NmeaEpochAssembler: add() returns an epoch once a later sentence begins the
 * next, and finish() returns the last, so the order of lines matters and a date can carry over.
 * The final test plays a long mixed log and counts allocations.
 */
#include "positioning/nmea.h"

#include <gtest/gtest.h>
#include "support/allocation_count.h"
#include "support/nmea_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using zelmora::positioning::NmeaEpoch;
using zelmora::positioning::NmeaEpochAssembler;
using zelmora::positioning::NmeaSentence;
using zelmora::positioning::parseNmeaSentence;
using Kind = zelmora::positioning::NmeaSentence::Kind;

namespace {

using zelmora::test::withChecksum;

// A table row's test name: its description in letters, digits and underscores.
template <typename Case>
std::string nameOf(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) {
    // The cast is needed because std::isalnum() takes the value of an unsigned char, and a plain
    // char can be negative.
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

// ...and what it prints as: the description again, not the row's bytes.
template <typename Case>
requires requires(const Case& c) {
  // Limits the template to types with a description. Without the condition it would offer itself
  // to gtest for the other types of this namespace as well, such as Verdict, and fail to compile
  // there.
  c.what;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.what << '"';
}

// What a sentence says about the fix: it gives one, it says there is none, or it leaves the
// question to the other sentences of its cycle.
enum class Verdict { Fix, NoFix, Silent };

Verdict verdictOf(const NmeaSentence& s) {
  // The two flags exclude each other; both being false is allowed and is the silent case. The
  // check sits here so that each sentence that goes through the table of good ones is tested for
  // it.
  EXPECT_FALSE(s.hasFix && s.reportsNoFix);
  return s.hasFix ? Verdict::Fix : s.reportsNoFix ? Verdict::NoFix : Verdict::Silent;
}

// One line that must be read, with what it has to say. The line is complete, with '$' and
// checksum, because some rows vary just those.
struct GoodCase {
  const char* what;
  std::string line;
  Kind kind;
  Verdict verdict;
  // Signed degrees, south and west negative. They are compared only when the verdict is a fix;
  // other rows put 0.
  double latitude, longitude;
  // Milliseconds since midnight, or -1 where the sentence has no time.
  int timeOfDayMs;
};

class NmeaGoodSentence : public ::testing::TestWithParam<GoodCase> {};

// Reads one line and checks kind, verdict and time, and the position where there is one.
TEST_P(NmeaGoodSentence, ReadsItsValues) {
  const GoodCase& c = GetParam();
  NmeaSentence s = parseNmeaSentence(c.line);
  ASSERT_EQ(s.kind, c.kind) << c.what << ": " << s.problem;
  EXPECT_EQ(verdictOf(s), c.verdict) << c.what;
  EXPECT_EQ(s.timeOfDayMs, c.timeOfDayMs) << c.what;
  if (c.verdict == Verdict::Fix) {
    // The expected degrees are typed as decimals, so a small tolerance stands for their rounding.
    // The exact bits are checked by the NmeaAngle test.
    EXPECT_NEAR(s.latitude, c.latitude, 1e-9) << c.what;
    EXPECT_NEAR(s.longitude, c.longitude, 1e-9) << c.what;
  }
}

// 12:35:19 as milliseconds since midnight: 45319 seconds, so 45319000.
const int k123519 = ((12 * 60 + 35) * 60 + 19) * 1000;
const int k120000 = 12 * 3600 * 1000;
// A body without '$' and checksum, known to be good. The tests for damage start from it, so that
// the damage they add is the only thing wrong.
const std::string kGood = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

// Makes the checksum wrong by changing its last digit, whatever that digit is: "47" becomes "40",
// and one ending in 0 gets a 1. The line must end with its checksum, with no line end behind it.
std::string flipChecksum(std::string line) {
  line.back() = line.back() == '0' ? '1' : '0';
  return line;
}

// Degrees are the digits before the two of the minutes: "4807.038" is 48 + 7.038/60 = 48.1173, and
// "07030.0000" with W is -70.5. A GGA that claims a fix with zero satellites is silent, not void,
// so other sentences can decide. A GNS has a fix if one of its mode letters isn't N. The AIS row
// swaps '$' for '!', which leaves the checksum right because that covers only what follows the
// first character.
INSTANTIATE_TEST_SUITE_P(
    Table, NmeaGoodSentence,
    ::testing::Values(
        GoodCase{"GGA with a fix",
                 withChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
                 Kind::GGA, Verdict::Fix, 48.1173, 11.516666666666667, k123519},
        GoodCase{"GGA south and west, other talker, fraction of a second",
                 withChecksum("GNGGA,123519.25,3345.5000,S,07030.0000,W,2,10,1.2,12.0,M,,M,,"),
                 Kind::GGA, Verdict::Fix, -33.758333333333333, -70.5, k123519 + 250},
        // The checksum's letter in lower case: "*74" alone, all digits, would not show it.
        GoodCase{"GGA with a lower-case checksum letter",
                 "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,548.4,M,46.9,M,,*4a", Kind::GGA,
                 Verdict::Fix, 48.1173, 11.516666666666667, k123519},
        GoodCase{"GGA without a fix and with empty fields",
                 withChecksum("GPGGA,123519,,,,,0,00,99.99,,,,,,"), Kind::GGA, Verdict::NoFix, 0, 0,
                 k123519},
        GoodCase{"GGA without time and fix", withChecksum("GPGGA,,,,,,0,00,,,,,,,"), Kind::GGA,
                 Verdict::NoFix, 0, 0, -1},
        GoodCase{"GGA quality 1 with 00 satellites",
                 withChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,00,0.9,545.4,M,46.9,M,,"),
                 Kind::GGA, Verdict::Silent, 0, 0, k123519},
        GoodCase{"GGA quality 1 with 0 satellites and no position",
                 withChecksum("GPGGA,123519,,,,,1,0,,,,,,,"), Kind::GGA, Verdict::Silent, 0, 0,
                 k123519},
        GoodCase{"GGA quality 1 without a satellite count",
                 withChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,,0.9,545.4,M,46.9,M,,"),
                 Kind::GGA, Verdict::Fix, 48.1173, 11.516666666666667, k123519},
        GoodCase{"GGA from the GLONASS talker",
                 withChecksum("GLGGA,123519,4807.038,N,01131.000,E,1,05,1.4,545.4,M,,M,,"),
                 Kind::GGA, Verdict::Fix, 48.1173, 11.516666666666667, k123519},
        GoodCase{"RMC valid",
                 withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
                 Kind::RMC, Verdict::Fix, 48.1173, 11.516666666666667, k123519},
        GoodCase{"RMC void", withChecksum("GPRMC,123519,V,,,,,,,230394,,,N"), Kind::RMC,
                 Verdict::NoFix, 0, 0, k123519},
        GoodCase{"RMC active but mode N",
                 withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,,,230394,,,N"), Kind::RMC,
                 Verdict::NoFix, 0, 0, k123519},
        GoodCase{"RMC with a garbled date keeps its fix",
                 withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,,,2208-1,,,A"), Kind::RMC,
                 Verdict::Fix, 48.1173, 11.516666666666667, k123519},
        GoodCase{"RMC on 31 February", withChecksum("GPRMC,123519,V,,,,,,,310294,,"), Kind::RMC,
                 Verdict::NoFix, 0, 0, k123519},
        GoodCase{"doubled dollar",
                 "$" + withChecksum("GNRMC,123519,A,4807.038,N,01131.000,E,,,230394,,,A"),
                 Kind::RMC, Verdict::Fix, 48.1173, 11.516666666666667, k123519},
        GoodCase{"many dollars and noise before the last",
                 "$$x$ $" + withChecksum("GNRMC,123519,A,4807.038,N,01131.000,E,,,230394,,,A"),
                 Kind::RMC, Verdict::Fix, 48.1173, 11.516666666666667, k123519},
        GoodCase{"two sentences run together: the last is read",
                 withChecksum("GPRMC,123519,V,,,,,,,230394,,,N") + withChecksum(kGood), Kind::GGA,
                 Verdict::Fix, 48.1173, 11.516666666666667, k123519},
        GoodCase{"the rest of a broken line before a sentence",
                 "01131.000,E,1,08*" + withChecksum(kGood), Kind::GGA, Verdict::Fix, 48.1173,
                 11.516666666666667, k123519},
        GoodCase{"GLL valid with mode", withChecksum("GPGLL,4916.45,N,12311.12,W,225444,A,A"),
                 Kind::GLL, Verdict::Fix, 49.274166666666667, -123.18533333333333,
                 ((22 * 60 + 54) * 60 + 44) * 1000},
        GoodCase{"GLL valid without mode, from an echo sounder",
                 withChecksum("ECGLL,4807.038,N,01131.000,E,123519.40,A"), Kind::GLL, Verdict::Fix,
                 48.1173, 11.516666666666667, k123519 + 400},
        GoodCase{"GLL from integrated instruments",
                 withChecksum("IIGLL,4807.038,N,01131.000,E,123519,A,D"), Kind::GLL, Verdict::Fix,
                 48.1173, 11.516666666666667, k123519},
        GoodCase{"GLL void", withChecksum("GPGLL,,,,,123519,V,N"), Kind::GLL, Verdict::NoFix, 0, 0,
                 k123519},
        GoodCase{"GLL void without mode, with a stale position",
                 withChecksum("GPGLL,4807.038,N,01131.000,E,123519,V"), Kind::GLL, Verdict::NoFix,
                 0, 0, k123519},
        GoodCase{"GLL active but mode N", withChecksum("GNGLL,4807.038,N,01131.000,E,123519,A,N"),
                 Kind::GLL, Verdict::NoFix, 0, 0, k123519},
        GoodCase{"GLL of the oldest receivers: no time, no status",
                 withChecksum("GPGLL,4807.038,N,01131.000,E"), Kind::GLL, Verdict::Silent, 0, 0,
                 -1},
        GoodCase{"GNS with GPS and GLONASS fixes",
                 withChecksum("GNGNS,123519.00,4807.038,N,01131.000,E,AA,14,0.9,545.4,46.9,,,S"),
                 Kind::GNS, Verdict::Fix, 48.1173, 11.516666666666667, k123519},
        GoodCase{"GNS with only the second constellation fixed",
                 withChecksum("GNGNS,123519.00,4807.038,N,01131.000,E,NDNN,07,1.1,545.4,46.9,,"),
                 Kind::GNS, Verdict::Fix, 48.1173, 11.516666666666667, k123519},
        GoodCase{"GNS with every constellation N",
                 withChecksum("GNGNS,123519.00,,,,,NNN,00,,,,,,V"), Kind::GNS, Verdict::NoFix, 0, 0,
                 k123519},
        GoodCase{"GNS of one constellation after a combined one",
                 withChecksum("GPGNS,123519.00,,,,,,07,,,,5.2,23,"), Kind::GNS, Verdict::Silent, 0,
                 0, k123519},
        GoodCase{"GNS from BeiDou in RTK",
                 withChecksum("GBGNS,123519,4807.038,N,01131.000,E,R,09,0.6,545.4,46.9,1.0,0138"),
                 Kind::GNS, Verdict::Fix, 48.1173, 11.516666666666667, k123519},
        GoodCase{"line end and surrounding blanks",
                 "  " + withChecksum("GPRMC,123519,V,,,,,,,230394,,,N") + "\r\n", Kind::RMC,
                 Verdict::NoFix, 0, 0, k123519},
        GoodCase{"another sentence type", withChecksum("GPTXT,01,01,02,ANTENNA OK"),
                 Kind::Unsupported, Verdict::Silent, 0, 0, -1},
        GoodCase{"proprietary sentence", withChecksum("PUBX,00,123519,4807.038,N"),
                 Kind::Unsupported, Verdict::Silent, 0, 0, -1},
        GoodCase{"AIS sentence",
                 "!" + withChecksum("AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0").substr(1),
                 Kind::Unsupported, Verdict::Silent, 0, 0, -1},
        GoodCase{"empty line", "\r\n", Kind::Blank, Verdict::Silent, 0, 0, -1}),
    nameOf<GoodCase>);

TEST(NmeaSentence, GgaGivesAltitudeAboveSeaLevelAndHdop) {
  NmeaSentence s = parseNmeaSentence(
      withChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
  ASSERT_EQ(s.kind, Kind::GGA);
  EXPECT_EQ(s.quality, 1);
  // Both are optional and are dereferenced next, so the test has to end here if one is missing.
  ASSERT_TRUE(s.altitudeMsl && s.hdop);
  EXPECT_DOUBLE_EQ(*s.altitudeMsl, 545.4);  // MSL, not the geoid separation behind it
  EXPECT_DOUBLE_EQ(*s.hdop, 0.9);
}

TEST(NmeaSentence, ChecksumIsReadInEitherCase) {
  std::string line =
      withChecksum("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00");
  std::string lower = line;
  for (std::size_t i = lower.size() - 2; i < lower.size(); ++i) {
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
  }
  EXPECT_EQ(parseNmeaSentence(lower).kind, Kind::GSV);
}

// A GNS has its altitude and HDOP in other places than a GGA; the negative altitude also shows
// that a sign is accepted there.
TEST(NmeaSentence, GnsGivesAltitudeHdopAndSatellites) {
  NmeaSentence s = parseNmeaSentence(
      withChecksum("GNGNS,123519.00,4807.038,N,01131.000,E,AAN,14,0.8,-12.5,46.9,,,S"));
  ASSERT_EQ(s.kind, Kind::GNS) << s.problem;
  ASSERT_TRUE(s.altitudeMsl && s.hdop && s.satellites);
  EXPECT_DOUBLE_EQ(*s.altitudeMsl, -12.5);
  EXPECT_DOUBLE_EQ(*s.hdop, 0.8);
  EXPECT_EQ(*s.satellites, 14);
  // For a sentence the reader knows, the type is given without the talker. One it doesn't support
  // keeps the whole name, such as "GPTXT".
  EXPECT_EQ(s.type, "GNS");
}

// Speed comes in knots and is converted: 22.4 knots are about 11.52 m/s. The course is taken as it
// stands.
TEST(NmeaSentence, RmcGivesSpeedInMetresPerSecondAndCourse) {
  NmeaSentence s = parseNmeaSentence(
      withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"));
  ASSERT_TRUE(s.speedMps && s.courseDeg);
  EXPECT_NEAR(*s.speedMps, 22.4 * 1852.0 / 3600.0, 1e-12);  // knots: nautical miles an hour
  EXPECT_DOUBLE_EQ(*s.courseDeg, 84.4);                     // true, not magnetic
}

// The speed and course fields of an RMC as text, set into an otherwise good sentence.
struct MotionCase {
  const char* what;
  std::string speed, course;
  double speedMps, courseDeg;  // -1: none
};

class NmeaRmcMotion : public ::testing::TestWithParam<MotionCase> {};

// Speed and course are extras: one that can't be used is left out, and the sentence still counts
// with its fix.
TEST_P(NmeaRmcMotion, IsReadOrLeftOutWithoutLosingTheFix) {
  const MotionCase& c = GetParam();
  NmeaSentence s = parseNmeaSentence(withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E," +
                                                  c.speed + "," + c.course + ",230394,,,A"));
  ASSERT_EQ(s.kind, Kind::RMC) << s.problem;
  EXPECT_TRUE(s.hasFix);
  // A missing value becomes -1 for the comparison. That can't be confused with a real one, since
  // the rows show negative speeds refused and a course brought below 360.
  EXPECT_EQ(s.speedMps.value_or(-1.0), c.speedMps);
  EXPECT_EQ(s.courseDeg.value_or(-1.0), c.courseDeg);
}

// The two fields are judged separately: "-1.0" loses the speed but keeps the course of 10, and
// "361.0" loses the course but keeps the speed. A course of 360.0 becomes 0. "1e2" is refused even
// though it would be a number elsewhere, because NMEA values have no exponents.
INSTANTIATE_TEST_SUITE_P(
    Table, NmeaRmcMotion,
    ::testing::Values(MotionCase{"standing still", "0.00", "", 0.0, -1.0},
                      MotionCase{"neither given", "", "", -1.0, -1.0},
                      MotionCase{"course 360 is north", "1.0", "360.0", 1852.0 / 3600.0, 0.0},
                      MotionCase{"course beyond a turn", "1.0", "361.0", 1852.0 / 3600.0, -1.0},
                      MotionCase{"negative speed", "-1.0", "10.0", -1.0, 10.0},
                      MotionCase{"garbled fields", "1.x", "1e2", -1.0, -1.0}),
    nameOf<MotionCase>);

// The sentence has a position, a speed and a course, but its status V makes all of them void.
TEST(NmeaSentence, RmcWithoutFixGivesNoMotion) {
  NmeaSentence s =
      parseNmeaSentence(withChecksum("GPRMC,123519,V,4807.038,N,01131.000,E,0.5,10.0,230394,,"));
  EXPECT_FALSE(s.speedMps || s.courseDeg);
}

// Tries a stray sign, 31 February, a date that is too short and one with a letter in it. None of
// them may cost the sentence its fix; the date is just marked bad and left unknown.
TEST(NmeaSentence, GarbledRmcDateIsMarkedAndUnknown) {
  for (const char* date : {"2208-1", "310294", "1301", "0a0394"}) {
    NmeaSentence s = parseNmeaSentence(
        withChecksum(std::string("GPRMC,123519,A,4807.038,N,01131.000,E,,,") + date + ",,,A"));
    ASSERT_EQ(s.kind, Kind::RMC) << date << ": " << s.problem;
    EXPECT_TRUE(s.badDate) << date;
    EXPECT_FALSE(s.date.isKnown()) << date;
  }
  // An empty field is an absence and not damage, so the mark stays off.
  NmeaSentence empty =
      parseNmeaSentence(withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,,,,,,A"));
  EXPECT_FALSE(empty.badDate);  // no date is not a bad one
}

TEST(NmeaSentence, KeepsItsTextsAfterTheLineIsGone) {
  // Declared outside the block, so that it outlives the line it was read from.
  NmeaSentence s;
  {
    std::string line = withChecksum("GPTXT,01,01,02,ANTENNA OK");
    s = parseNmeaSentence(line);
    // Overwrites the characters before the string goes away. A type that merely pointed into the
    // line would now show 'x' or worse.
    line.assign(line.size(), 'x');
  }
  EXPECT_EQ(s.type, "GPTXT");
  NmeaSentence damaged = parseNmeaSentence(flipChecksum(withChecksum(kGood)));
  // The carried checksum is named first and the computed one second: flipChecksum() turned 47 into
  // 40. The text is made while reading and must hold without the line as well.
  EXPECT_EQ(damaged.problem, "checksum 40 where 47 was expected");
}

// Every member of two sentences, the texts by what they say.
void expectSameSentence(const NmeaSentence& a, const NmeaSentence& b, const std::string& line) {
  // EXPECT throughout, so one run lists each member that differs, with the line that caused it.
  EXPECT_EQ(a.kind, b.kind) << line;
  // Compares the characters of the two texts, which are held by different sentences.
  EXPECT_EQ(a.type.view(), b.type.view()) << line;
  EXPECT_EQ(a.problem.view(), b.problem.view()) << line;
  EXPECT_EQ(a.timeOfDayMs, b.timeOfDayMs) << line;
  EXPECT_EQ(a.hasFix, b.hasFix) << line;
  EXPECT_EQ(a.reportsNoFix, b.reportsNoFix) << line;
  // Exact equality is right here: both values come from the same reading of the same text, so a
  // difference in the last bit would already be a mistake.
  EXPECT_EQ(a.latitude, b.latitude) << line;
  EXPECT_EQ(a.longitude, b.longitude) << line;
  EXPECT_EQ(a.quality, b.quality) << line;
  EXPECT_EQ(a.satellites, b.satellites) << line;
  EXPECT_EQ(a.hdop, b.hdop) << line;
  EXPECT_EQ(a.altitudeMsl, b.altitudeMsl) << line;
  EXPECT_EQ(a.date.year, b.date.year) << line;
  EXPECT_EQ(a.date.month, b.date.month) << line;
  EXPECT_EQ(a.date.day, b.date.day) << line;
  EXPECT_EQ(a.badDate, b.badDate) << line;
  EXPECT_EQ(a.speedMps, b.speedMps) << line;
  EXPECT_EQ(a.courseDeg, b.courseDeg) << line;
}

TEST(NmeaSentence, ReadOverAnotherKeepsNothingOfIt) {
  // Each line read over the one before, as a reader that keeps one sentence does.
  const std::vector<std::string> lines{
      withChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
      withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
      withChecksum("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00"),
      withChecksum("GNGNS,123519,4807.038,N,01131.000,E,AN,08,0.9,545.4,46.9,,"),
      flipChecksum(withChecksum(kGood)),
      withChecksum("GPRMC,123519,V,,,,,,,2208-1,,"),
      withChecksum("GPGLL,4916.45,N,12311.12,W,225444,A"),
      "",
      withChecksum("GPGGA,123519,,,,,0,00,,,,,,,"),
  };
  // One sentence for the whole test. Lines with many values are followed by ones with few, so a
  // value that isn't cleared would be seen in the next comparison.
  NmeaSentence reused;
  // In the first round the first line is read into a fresh sentence; the second round reads it
  // over the last line's leftovers too.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& line : lines) {
      zelmora::positioning::parseNmeaSentence(line, reused);
      // The reference is read into a new sentence, which can hold nothing from before.
      expectSameSentence(reused, parseNmeaSentence(line), line);
    }
  }
}

// A reader's memo of the last position read gives the answers of reading afresh: for the same
// text, and for texts that differ from it in one character only (a digit, a hemisphere, a
// comma moved), or that do not read at all.
TEST(NmeaSentence, ThePositionMemoGivesTheAnswersOfReadingAfresh) {
  // The order is what matters: each line meets the memo left by the one before. The second has the
  // first's position in another kind of sentence, the next ones change a digit and then one
  // hemisphere after the other, and some in between can't be read. After those, the same position
  // comes again and must still be right. The repeated line with "01231" checks that the memo is
  // renewed after a near miss.
  const std::vector<std::string> lines{
      withChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
      withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
      withChecksum("GPRMC,123519,A,4807.039,N,01131.000,E,022.4,084.4,230394,003.1,W"),
      withChecksum("GPRMC,123519,A,4807.039,S,01131.000,E,022.4,084.4,230394,003.1,W"),
      withChecksum("GPRMC,123519,A,4807.039,S,01131.000,W,022.4,084.4,230394,003.1,W"),
      withChecksum("GPGLL,4807.039,S,01131.000,W,123519,A"),
      withChecksum("GPGLL,4807.03,9S,01131.000,W,123519,A"),
      withChecksum("GPGGA,123519,4807.03X,S,01131.000,W,1,08,0.9,545.4,M,46.9,M,,"),
      withChecksum("GPGGA,123519,4807.039,S,01131.000,W,1,08,0.9,545.4,M,46.9,M,,"),
      withChecksum("GNGNS,123519,4807.039,S,01131.000,W,AN,08,0.9,545.4,46.9,,"),
      withChecksum("GPGGA,123519,4807.039,S,01131.000,W,1,08"),
      withChecksum("GPRMC,123519,A,4807.039,S,01131.000,W"),
      // Longer texts, that differ in one byte in their middle only.
      withChecksum("GPGGA,123519,4807.0381234,N,01131.0001234,E,1,08,0.9,545.4,M,46.9,M,,"),
      withChecksum("GPRMC,123519,A,4807.0381234,N,01231.0001234,E,022.4,084.4,230394,003.1,W"),
      withChecksum("GPRMC,123519,A,4807.0381234,N,01231.0001234,E,022.4,084.4,230394,003.1,W"),
      withChecksum("GPGLL,4807.0381234,N,01131.0001234,E,123519,A"),
  };
  NmeaSentence reused;
  // Kept across all lines and both rounds, as a reader of a stream would do; the reference reading
  // below uses none.
  zelmora::positioning::NmeaPositionMemo memo;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& line : lines) {
      zelmora::positioning::parseNmeaSentence(line, reused, memo);
      expectSameSentence(reused, parseNmeaSentence(line), line);
    }
  }
}

// The date field is day, month, two digits of the year: "311299" is 31 December 1999.
TEST(NmeaSentence, RmcDate) {
  NmeaSentence s =
      parseNmeaSentence(withChecksum("GPRMC,235959,A,0000.000,N,00000.000,E,,,311299,,"));
  ASSERT_EQ(s.kind, Kind::RMC) << s.problem;
  EXPECT_EQ(s.date.year, 1999);
  EXPECT_EQ(s.date.month, 12);
  EXPECT_EQ(s.date.day, 31);
}

// The reading that parseNmeaDecimal() must give: its syntax checked, then std::from_chars.
std::optional<double> fromCharsReading(std::string_view s, bool allowSign) {
  // digits counts those on both sides of the point together, so that ".5" and "5." pass while a
  // lone "." does not.
  std::size_t i = 0, digits = 0;
  // A sign is accepted only if the caller allows it, and only one: in "+-1" the second sign stops
  // the scan.
  if (allowSign && i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) ++digits;
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) ++digits;
  }
  // The scan has to reach the end of the text. "1e5" stops at the 'e', "1 " at the blank and "inf"
  // at once, so none of them gets to std::from_chars, which would accept some.
  if (digits == 0 || i != s.size()) return std::nullopt;
  // std::from_chars takes a leading '-' but no '+', so the plus is removed after it has been
  // checked.
  if (s.front() == '+') s.remove_prefix(1);
  double value = 0.0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A number too large for a double, such as a 1 with 400 zeros, is reported as out of range and
  // counts as unreadable.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Asks both readers for the same text: they must agree on whether it is a number and, if so, on
// the double.
void expectSameReading(const std::string& text, bool allowSign) {
  const std::optional<double> ours = zelmora::positioning::parseNmeaDecimal(text, allowSign);
  const std::optional<double> expected = fromCharsReading(text, allowSign);
  ASSERT_EQ(ours.has_value(), expected.has_value()) << '"' << text << '"';
  if (ours) {
    // Compares the bits and not the values, since == would accept 0.0 for -0.0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*ours), std::bit_cast<std::uint64_t>(*expected))
        << '"' << text << "\" gives " << *ours << " where " << *expected << " was expected";
  }
}

TEST(NmeaDecimal, ReadsAsFromCharsDoesToTheBit) {
  // Enough zeros to leave the range of a double, which ends near 1.8e308, and to make a long run
  // of leading zeros that changes nothing in the value.
  const std::string zeros(400, '0');
  // The first rows are about syntax. The later ones sit at the edges of exactness:
  // 9007199254740992 is 2 to the 53rd, and 9007199254740993 is the first whole number a double
  // can't hold; 18446744073709551615 is the largest a 64-bit unsigned integer can hold, and the
  // row after it is one more. Values just below a limit, such as "8999.999999999999", show whether
  // rounding carries the right way.
  for (const std::string& text : std::vector<std::string>{"0",
                                                          "-0",
                                                          "+0",
                                                          "-0.0",
                                                          ".5",
                                                          "5.",
                                                          "-.5",
                                                          "+.5",
                                                          ".",
                                                          "-",
                                                          "+",
                                                          "",
                                                          "1e5",
                                                          "1.5e3",
                                                          "inf",
                                                          "nan",
                                                          "0x10",
                                                          " 1",
                                                          "1 ",
                                                          "1,5",
                                                          "--1",
                                                          "+-1",
                                                          "1.2.3",
                                                          "1..2",
                                                          "..5",
                                                          "1.2.",
                                                          "4807.038",
                                                          "01131.000",
                                                          "9007199254740992",
                                                          "9007199254740993",
                                                          "9007199254740991.5",
                                                          "900719925474099.3",
                                                          "18446744073709551615",
                                                          "18446744073709551616",
                                                          "99999999999999999999.5",
                                                          "0.1234567890123456789012",
                                                          "0.12345678901234567890123",
                                                          "1234567890123456789",
                                                          "12345678901234567890",
                                                          "0.0000000000000000000001",
                                                          "8999.999999999999",
                                                          "4999.999999999999",
                                                          "17959.99999999999",
                                                          "5959.99999999999999999",
                                                          "1" + zeros,
                                                          "1" + zeros + ".5",
                                                          "0." + zeros + "1",
                                                          zeros + "1.5",
                                                          "0.30000000000000004",
                                                          "2.2250738585072014",
                                                          "179.99999999999997",
                                                          "360.0",
                                                          "359.99999999999999999"}) {
    // Each text is read under both rules: "-0" is a number in the first call and none in the
    // second.
    expectSameReading(text, true);
    expectSameReading(text, false);
  }
  // Numbers of every length up to past what a double holds exactly, on either side of the
  // point, leading zeros and signs included, in random order.
  std::mt19937_64 random(20261223);
  // Returns count digits, possibly none. The generator has a fixed seed, so each run tries the
  // same texts and a failure can be repeated.
  auto digits = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      // Nines and zeros weigh more: they make the carries and the ties.
      const auto pick = random() % 14;
      // Of the 14 picks, 0 to 9 stand for themselves, 10 and 11 give another nine, 12 and 13
      // another zero. Nine and zero thus come three times as often as any other digit.
      text += pick < 10 ? static_cast<char>('0' + pick) : pick < 12 ? '9' : '0';
    }
    return text;
  };
  for (int i = 0; i < 300000; ++i) {
    std::string text;
    // One text in six gets a minus and one in six a plus; the rest have no sign.
    const auto sign = random() % 6;
    if (sign == 0) text += '-';
    if (sign == 1) text += '+';
    // Up to 20 digits before the point, which passes the 19 or 20 that fit a 64-bit integer.
    text += digits(random() % 21);
    // Three texts in four get a point and up to 25 digits behind it. Both counts can be 0, so ".",
    // "5." and the empty text come up here as well.
    if (random() % 4 != 0) text += '.' + digits(random() % 26);
    expectSameReading(text, true);
    expectSameReading(text, false);
  }
}

// The reading of "ddmm.mmmm" (or "dddmm.mmmm") that the reader must give, by its formula.
std::optional<double> formulaAngle(const std::string& text, int maxDegrees) {
  // Without a point the whole text is the part in front of it, so "4807" counts as four digits.
  const std::size_t point = std::min(text.find('.'), text.size());
  // Exactly two digits of degrees for a latitude and three for a longitude, plus two of minutes.
  // The count must be right, since "807.038" could otherwise pass for 8 degrees.
  if (point != (maxDegrees == 90 ? 4u : 5u)) return std::nullopt;
  const std::optional<double> number = fromCharsReading(text, false);
  if (!number) return std::nullopt;
  // For 4807.038 the quotient is 48.07038, so 48 degrees, and 7.038 minutes remain. The result is
  // compared bit for bit, so the order of these operations is part of what is expected: an equal
  // formula rounded in another order could differ in the last bit.
  const double degrees = std::floor(*number / 100.0);
  const double minutes = *number - degrees * 100.0;
  // Minutes stop short of 60: "4860.000" is refused, not read as 49 degrees.
  if (minutes >= 60.0) return std::nullopt;
  const double angle = degrees + minutes / 60.0;
  // The limit itself is allowed: "9000.000" is the pole, while the smallest fraction of a minute
  // beyond it that the double still shows is not.
  if (angle > maxDegrees) return std::nullopt;
  return angle;
}

TEST(NmeaAngle, ReadsAsItsFormulaDoesToTheBit) {
  // Latitudes and longitudes of every length of minutes, the ones just short of a whole minute
  // or degree ("4759.9999…", "4799.99…") most of all, as the position of a GLL.
  std::mt19937_64 random(1961);
  // Two digits in three are the one asked for, the third is random. That gives long runs of nines
  // or zeros with an odd digit among them, where rounding is hardest.
  auto digits = [&](int count, char often) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += random() % 3 == 0 ? static_cast<char>('0' + random() % 10) : often;
    }
    return text;
  };
  // Makes one angle as text, not necessarily a valid one.
  auto angle = [&](int degreeDigits, int maxDegrees) {
    char degrees[8];
    // The remainder runs up to one degree beyond the limit, 91 or 181, so refused angles occur
    // too. The width pads to two or three digits as the format wants.
    std::snprintf(degrees, sizeof degrees, "%0*d", degreeDigits,
                  static_cast<int>(random() % (maxDegrees + 2)));
    // Half the angles take their minutes from this list, in which "60" and "99" have to be
    // refused. The other half get two digits that are mostly nines.
    const char* minutes[] = {"59", "99", "00", "30", "60"};
    std::string text = degrees;
    text += random() % 2 ? minutes[random() % 5] : digits(2, '9');
    // Four angles in five have a point, with 0 to 19 digits behind it that are mostly nines or
    // mostly zeros.
    if (random() % 5 != 0)
      text += '.' + digits(static_cast<int>(random() % 20), "90"[random() % 2]);
    return text;
  };
  for (int i = 0; i < 100000; ++i) {
    const std::string lat = angle(2, 90), lon = angle(3, 180);
    const std::string line = withChecksum("GPGLL," + lat + ",N," + lon + ",E,123519,A");
    const NmeaSentence s = parseNmeaSentence(line);
    const std::optional<double> expectedLat = formulaAngle(lat, 90);
    const std::optional<double> expectedLon = formulaAngle(lon, 180);
    // A single bad coordinate makes the whole sentence invalid; the good one isn't kept on its
    // own.
    if (!expectedLat || !expectedLon) {
      ASSERT_EQ(s.kind, Kind::Invalid) << line;
      continue;
    }
    ASSERT_EQ(s.kind, Kind::GLL) << line << ": " << s.problem;
    // Bit for bit, as for the plain decimals: however the reader computes an angle, it must round
    // exactly as the formula does.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(s.latitude), std::bit_cast<std::uint64_t>(*expectedLat))
        << line;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(s.longitude), std::bit_cast<std::uint64_t>(*expectedLon))
        << line;
  }
}

// A complete line, checksum included where it has one, that must be refused.
struct BadCase {
  const char* what;
  std::string line;
};

class NmeaBadSentence : public ::testing::TestWithParam<BadCase> {};

// Unlike the satellite table, this asks only that there is a reason, not which, so the reader's
// wording can change freely.
TEST_P(NmeaBadSentence, IsInvalidWithAReason) {
  NmeaSentence s = parseNmeaSentence(GetParam().line);
  EXPECT_EQ(s.kind, Kind::Invalid) << GetParam().what;
  EXPECT_FALSE(s.problem.empty()) << GetParam().what;
  // A damaged line says nothing about the receiver. If it counted as a report of no fix, one
  // garbled byte would end the fix of its whole cycle.
  EXPECT_FALSE(s.reportsNoFix) << GetParam().what;
  EXPECT_FALSE(s.hasFix);
}

// The first rows are damaged around the checksum; most of the later ones have a correct checksum,
// so that their fields alone get them refused. The NUL row states its length, as the text would
// otherwise end at the NUL, and splits its literal because "\0" followed by "23" would be one
// octal escape. Where two sentences run together the last is the one read, so a damaged last one
// isn't rescued by the good one before it.
INSTANTIATE_TEST_SUITE_P(
    Damaged, NmeaBadSentence,
    ::testing::Values(
        BadCase{"checksum does not match", flipChecksum(withChecksum(kGood))},
        BadCase{"no checksum", "$" + kGood}, BadCase{"checksum of one digit", "$" + kGood + "*4"},
        BadCase{"checksum not hex", "$" + kGood + "*G7"},
        BadCase{"text after the checksum", withChecksum(kGood) + "xx"},
        BadCase{"no dollar", withChecksum(kGood).substr(1)},
        BadCase{"a byte changed in transit",
                [] {
                  std::string l = withChecksum(kGood);
                  // Index 20 is the 3 of "4807.038", so the latitude becomes 4807.098. That is
                  // still a perfectly readable position, and only the checksum shows that it is
                  // wrong.
                  l[20] = '9';
                  return l;
                }()},
        BadCase{"truncated line", withChecksum(kGood).substr(0, 30)},
        BadCase{"too few GGA fields", withChecksum("GPGGA,123519,4807.038,N")},
        BadCase{"too few RMC fields", withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E")},
        BadCase{"minutes of 60",
                withChecksum("GPGGA,123519,4860.000,N,01131.000,E,1,08,0.9,1,M,,,,")},
        BadCase{"latitude beyond 90",
                withChecksum("GPGGA,123519,9100.000,N,01131.000,E,1,08,0.9,1,M,,,,")},
        BadCase{"longitude beyond 180",
                withChecksum("GPGGA,123519,4807.038,N,18100.000,E,1,08,0.9,1,M,,,,")},
        BadCase{"hemisphere letter X",
                withChecksum("GPGGA,123519,4807.038,X,01131.000,E,1,08,0.9,1,M,,,,")},
        BadCase{"fix without position", withChecksum("GPGGA,123519,,,,,1,08,0.9,1,M,,,,")},
        BadCase{"exponent in HDOP",
                withChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,1e5,1,M,,,,")},
        BadCase{"nan altitude",
                withChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,nan,M,,,,")},
        BadCase{"inf latitude", withChecksum("GPGGA,123519,inf,N,01131.000,E,1,08,0.9,1,M,,,,")},
        BadCase{"altitude in feet",
                withChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,1,F,,,,")},
        BadCase{"hour 25", withChecksum("GPGGA,253519,4807.038,N,01131.000,E,1,08,0.9,1,M,,,,")},
        BadCase{"time with letters",
                withChecksum("GPGGA,12a519,4807.038,N,01131.000,E,1,08,0.9,1,M,,,,")},
        BadCase{"quality of two digits",
                withChecksum("GPGGA,123519,4807.038,N,01131.000,E,11,08,0.9,1,M,,,,")},
        BadCase{"RMC status Q", withChecksum("GPRMC,123519,Q,,,,,,,230394,,")},
        BadCase{"only a dollar and a checksum", withChecksum("")},
        BadCase{"NUL byte", withChecksum(std::string("GPGGA,1\0"
                                                     "23519,,,,,0,,,,,,,,",
                                                     20))},
        BadCase{"byte above ASCII", withChecksum("GPGGA,123519,\xc3\xa9,,,,0,,,,,,,,")},
        BadCase{"a line far too long", withChecksum(std::string(300, ','))},
        BadCase{"GLL status Q", withChecksum("GPGLL,4807.038,N,01131.000,E,123519,Q")},
        BadCase{"GLL valid without position", withChecksum("GPGLL,,,,,123519,A,A")},
        BadCase{"GLL with a bad time", withChecksum("GPGLL,4807.038,N,01131.000,E,1235,A")},
        BadCase{"too few GLL fields", withChecksum("GPGLL,4807.038,N")},
        BadCase{"GNS fixed without position", withChecksum("GNGNS,123519,,,,,AA,14,0.9,1,2,,")},
        BadCase{"GNS mode in lower case",
                withChecksum("GNGNS,123519,4807.038,N,01131.000,E,aa,14,0.9,1,2,,")},
        BadCase{"GNS with a bad HDOP",
                withChecksum("GNGNS,123519,4807.038,N,01131.000,E,A,14,x,1,2,,")},
        BadCase{"too few GNS fields", withChecksum("GNGNS,123519,4807.038,N,01131.000,E")},
        BadCase{"a dollar only after the checksum", "GPGGA,123519*00$"},
        BadCase{"the last of two sentences damaged",
                withChecksum(kGood) + flipChecksum(withChecksum(kGood))},
        BadCase{"a star inside the sentence",
                withChecksum("GPGGA,123519,4807.038*N,01131.000,E,0,,,,,,,,")},
        BadCase{"not NMEA at all", "hello, world"}),
    nameOf<BadCase>);

// Every byte, in each way a body is read: in the first and a middle sixteen bytes, in the last
// ones (the vector that ends at the '*'), and byte by byte in a line shorter than a vector.
// Printable ASCII stands in a sentence; control characters, bytes beyond ASCII and '!' do not.
// ('$' begins the sentence afresh, and ',' and '*' are the syntax itself.)
TEST(NmeaSentence, EveryByteIsAllowedOrRefusedWhereverItStands) {
  // The sentence type is one the reader doesn't know, so its fields have no meaning and only the
  // bytes themselves are judged.
  const std::string body = "GPXYZ,abcdefghijklmnopqrstuvwxyz,0123456789,ABCDE",
                    shortBody = "GPXYZ,ab";
  // Each place is an index into the body: 'b' near the start, 'o' further on, the last character,
  // and the last one of a body of eight bytes.
  const std::pair<std::string, std::size_t> places[] = {
      {body, 7}, {body, 20}, {body, body.size() - 1}, {shortBody, shortBody.size() - 1}};
  for (const auto& [text, at] : places) {
    for (int c = 0; c < 256; ++c) {
      // These three would change the structure of the sentence and not just its contents, so the
      // rule below doesn't apply to them.
      if (c == '$' || c == ',' || c == '*') continue;
      std::string changed = text;
      changed[at] = static_cast<char>(c);
      // The checksum is computed after the change and is therefore right, which leaves the byte as
      // the only possible cause of a refusal.
      const NmeaSentence s = parseNmeaSentence(withChecksum(changed));
      const bool allowed = c >= 0x20 && c <= 0x7e && c != '!';
      // Unsupported is the good outcome here: the line was accepted as a sentence, just of an
      // unknown type.
      EXPECT_EQ(s.kind, allowed ? Kind::Unsupported : Kind::Invalid)
          << "byte " << c << " at " << at << " of " << text.size() << ": " << s.problem;
    }
  }
}

// --- Epochs ---

std::vector<NmeaEpoch> assembleLines(const std::vector<std::string>& lines) {
  // Feeds the lines to one assembler in order and collects what comes out. Lines go in whole, so a
  // test can pass sentences without repairing or adding a checksum.
  NmeaEpochAssembler assembler;
  std::vector<NmeaEpoch> epochs;
  for (const auto& line : lines) {
    // The epoch returned here is the one before: the sentence just added belongs to the next and
    // has only shown that the earlier one is over.
    if (auto e = assembler.add(parseNmeaSentence(line))) epochs.push_back(*e);
  }
  // No sentence follows to close the last epoch, so it has to be asked for. Leaving this out would
  // lose one epoch from each log.
  if (auto e = assembler.finish()) epochs.push_back(*e);
  return epochs;
}

// The same for bodies without '$' and checksum.
std::vector<NmeaEpoch> assemble(const std::vector<std::string>& bodies) {
  std::vector<std::string> lines;
  for (const auto& body : bodies) lines.push_back(withChecksum(body));
  return assembleLines(lines);
}

// Four latitudes, one for each kind of sentence in the table below, so that a row shows whose
// position the epoch took; the longitude is 11°31' E throughout.
const double kGgaLat = 48.0 + 7.038 / 60.0;  // 4807.038
// The closest two of the four latitudes are 0.002 minutes apart, about 0.00003 degrees, which is
// far more than the tolerance of the table test.
const double kRmcLat = 48.0 + 7.040 / 60.0;  // 4807.040
const double kGllLat = 48.0 + 7.050 / 60.0;  // 4807.050
const double kGnsLat = 48.0 + 7.060 / 60.0;  // 4807.060
const double kLon = 11.0 + 31.0 / 60.0;

struct Expected {
  // False is a lost fix, which is an epoch in its own right and is expected in the list like any
  // other.
  bool hasFix;
  double latitude;  // read only with a fix
  // The time the epoch begins with. A GLL that joins 0.4 s later doesn't move it.
  int timeOfDayMs;
};

// The lines of a few cycles and the epochs that must come of them, in order and with none to
// spare.
struct EpochCase {
  const char* what;
  std::vector<std::string> lines;
  std::vector<Expected> epochs;
};

// Rows that have several positions in one cycle settle which one counts: GGA before GNS, GNS
// before RMC, RMC before GLL, regardless of which came first. A sentence that says there is no fix
// overrules all of them, and an epoch in which nobody gives a position is lost.
class NmeaEpochTable : public ::testing::TestWithParam<EpochCase> {};

TEST_P(NmeaEpochTable, GivesTheFixesOrLostFixesOfItsCycles) {
  const EpochCase& c = GetParam();
  // Reads each line once on its own first. A mistake in a row then shows up as a bad sentence, not
  // as an epoch that is puzzlingly absent.
  for (const auto& line : c.lines) {
    const NmeaSentence s = parseNmeaSentence(line);
    ASSERT_NE(s.kind, Kind::Invalid) << line << ": " << s.problem;
  }
  const auto epochs = assembleLines(c.lines);
  // The loop below indexes both lists together, so their sizes must agree before it starts.
  ASSERT_EQ(epochs.size(), c.epochs.size());
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    EXPECT_EQ(epochs[i].hasFix, c.epochs[i].hasFix) << "epoch " << i;
    EXPECT_EQ(epochs[i].timeOfDayMs, c.epochs[i].timeOfDayMs) << "epoch " << i;
    // A lost epoch has no position worth comparing, and a wrong hasFix has already been reported
    // above.
    if (epochs[i].hasFix && c.epochs[i].hasFix) {
      EXPECT_NEAR(epochs[i].latitude, c.epochs[i].latitude, 1e-12) << "epoch " << i;
      EXPECT_NEAR(epochs[i].longitude, kLon, 1e-12) << "epoch " << i;
    }
  }
}

// Builds a GGA at kGgaLat with an altitude of 545.4 and an HDOP of 0.9. The satellite count is
// text, so that rows can write it as "00" or as "0".
std::string gga(const std::string& time, int quality = 1, const char* satellites = "08") {
  return withChecksum("GPGGA," + time + ",4807.038,N,01131.000,E," + std::to_string(quality) + "," +
                      satellites + ",0.9,545.4,M,46.9,M,,");
}
// Builds an RMC at kRmcLat. The position is there even with status V, which makes sure that the
// status decides and not an empty field. The date is text so that a garbled one can be passed.
std::string rmc(const std::string& time, const char* status = "A", const char* date = "230394",
                const char* talker = "GP") {
  return withChecksum(std::string(talker) + "RMC," + time + "," + status +
                      ",4807.040,N,01131.000,E,,," + date + ",,,A");
}
// Builds a GLL at kGllLat in the older form, which has a status but no mode behind it.
std::string gll(const std::string& time, const char* status = "A", const char* talker = "GP") {
  return withChecksum(std::string(talker) + "GLL,4807.050,N,01131.000,E," + time + "," + status);
}
// Builds a GNS at kGnsLat. Its altitude of 600.0 and HDOP of 1.1 differ from those of gga(), so an
// epoch shows which of the two they came from.
std::string gns(const std::string& time, const char* mode, const char* talker = "GN") {
  return withChecksum(std::string(talker) + "GNS," + time + ",4807.060,N,01131.000,E," + mode +
                      ",14,1.1,600.0,46.9,,,S");
}

const int kT0 = k120000;
const int kT1 = k120000 + 1000;

// Several rows are about GLL, whose time can lag behind its cycle. A GLL in the same second joins
// the cycle if that has GGA or RMC and no GLL yet. With a GGA at 120000.00 and GLLs at .20 and
// .70, the first joins and the second begins an epoch at kT0 + 700. Without GGA or RMC, GLLs at
// .00 and .50 are two epochs. Once joined, a GLL counts fully: a void one makes the cycle lost,
// and a good one gives it a position if nothing better did.
INSTANTIATE_TEST_SUITE_P(
    Shapes, NmeaEpochTable,
    ::testing::Values(
        EpochCase{"GLL alone gives a fix each second",
                  {gll("120000", "A", "EC"), gll("120001", "A", "EC")},
                  {{true, kGllLat, kT0}, {true, kGllLat, kT1}}},
        EpochCase{"void GLL alone is a lost fix",
                  {withChecksum("GPGLL,,,,,120000,V,N")},
                  {{false, 0, kT0}}},
        EpochCase{"GLL with mode N alone is a lost fix",
                  {withChecksum("GPGLL,4807.050,N,01131.000,E,120000,A,N")},
                  {{false, 0, kT0}}},
        EpochCase{"GLL 0.4 s after GGA and RMC closes their cycle",
                  {gga("120000.00"), rmc("120000.00"), gll("120000.40"), gga("120001.00")},
                  {{true, kGgaLat, kT0}, {true, kGgaLat, kT1}}},
        EpochCase{"GLL alone closing a cycle gives its fix",
                  {gga("120000.00", 1, "00"), gll("120000.40")},
                  {{true, kGllLat, kT0}}},
        EpochCase{"void GLL closing a cycle makes it lost",
                  {gga("120000.00"), rmc("120000.00"), gll("120000.40", "V")},
                  {{false, 0, kT0}}},
        EpochCase{"GLL of the next second begins an epoch",
                  {gga("120000"), gll("120001")},
                  {{true, kGgaLat, kT0}, {true, kGllLat, kT1}}},
        EpochCase{"GLL at fractions of a second without GGA or RMC",
                  {gll("120000.00"), gll("120000.50")},
                  {{true, kGllLat, kT0}, {true, kGllLat, kT0 + 500}}},
        EpochCase{"a second GLL in one second begins an epoch",
                  {gga("120000.00"), gll("120000.20"), gll("120000.70")},
                  {{true, kGgaLat, kT0}, {true, kGllLat, kT0 + 700}}},
        EpochCase{"GLL without time or status joins its cycle and leaves the verdict to it",
                  {gga("120000"), rmc("120000"), withChecksum("GPGLL,4807.050,N,01131.000,E"),
                   gga("120001"), rmc("120001", "V"), withChecksum("GPGLL,4807.050,N,01131.000,E")},
                  {{true, kGgaLat, kT0}, {false, 0, kT1}}},
        EpochCase{"RMC position wins over GLL",
                  {gll("120000"), rmc("120000"), gga("120001", 0, "00")},
                  {{true, kRmcLat, kT0}, {false, 0, kT1}}},
        EpochCase{"GNS alone with mixed modes gives a fix",
                  {gns("120000", "AN"), gns("120001", "NA")},
                  {{true, kGnsLat, kT0}, {true, kGnsLat, kT1}}},
        EpochCase{"GNS with N for every constellation is lost",
                  {gns("120000", "NNNN")},
                  {{false, 0, kT0}}},
        EpochCase{"GNS and its per-constellation followers make one fix",
                  {gns("120000.00", "AA"), withChecksum("GPGNS,120000.00,,,,,,07,,,,5.2,23,"),
                   withChecksum("GLGNS,120000.00,,,,,,07,,,,,,")},
                  {{true, kGnsLat, kT0}}},
        EpochCase{"GNS position counts where the GGA gives none",
                  {gga("120000", 1, "00"), gns("120000", "AA")},
                  {{true, kGnsLat, kT0}}},
        EpochCase{"GGA position wins over GNS in either order",
                  {gns("120000", "D"), gga("120000"), gga("120001"), gns("120001", "D")},
                  {{true, kGgaLat, kT0}, {true, kGgaLat, kT1}}},
        EpochCase{"GNS position wins over RMC",
                  {rmc("120000"), gns("120000", "A", "GL")},
                  {{true, kGnsLat, kT0}}},
        EpochCase{"a second GGA of one time stamp replaces the first's values",
                  {gga("120000"),
                   withChecksum("GPGGA,120000,4807.050,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")},
                  {{true, kGllLat, kT0}}},
        EpochCase{"GGA quality 1 with 00 satellites alone is lost",
                  {gga("120000", 1, "00"), gga("120001", 2, "0")},
                  {{false, 0, kT0}, {false, 0, kT1}}},
        EpochCase{"GGA quality 1 with 00 satellites and RMC A is a fix at the RMC position",
                  {gga("120000", 1, "00"), rmc("120000")},
                  {{true, kRmcLat, kT0}}},
        EpochCase{"GGA quality 1 with 00 satellites and a void RMC is lost",
                  {gga("120000", 1, "00"), rmc("120000", "V")},
                  {{false, 0, kT0}}},
        EpochCase{
            "doubled dollar GNRMC is read",
            {"$" + rmc("120000", "A", "230394", "GN"), "$$" + rmc("120001", "A", "230394", "GN")},
            {{true, kRmcLat, kT0}, {true, kRmcLat, kT1}}},
        EpochCase{"RMC with a garbled date keeps its fix",
                  {rmc("120000", "A", "2208-1", "GN")},
                  {{true, kRmcLat, kT0}}},
        EpochCase{"talkers GL, GN and EC in one cycle",
                  {withChecksum("GLGGA,120000.00,4807.038,N,01131.000,E,1,05,1.4,545.4,M,,M,,"),
                   rmc("120000.00", "A", "230394", "GN"), gll("120000.40", "A", "EC")},
                  {{true, kGgaLat, kT0}}}),
    nameOf<EpochCase>);

TEST(NmeaEpochs, GgaAltitudeAndHdopWinOverGnsInEitherOrder) {
  // Both orders are tried, because the rule must not turn into "the last one wins" or "the first
  // one wins".
  for (bool ggaFirst : {true, false}) {
    std::vector<std::string> lines = {gga("120000"), gns("120000", "A")};
    if (!ggaFirst) std::swap(lines[0], lines[1]);
    auto epochs = assembleLines(lines);
    ASSERT_EQ(epochs.size(), 1u);
    ASSERT_TRUE(epochs[0].altitudeMsl && epochs[0].hdop);
    EXPECT_DOUBLE_EQ(*epochs[0].altitudeMsl, 545.4) << ggaFirst;
    EXPECT_DOUBLE_EQ(*epochs[0].hdop, 0.9) << ggaFirst;
  }
}

// The choice is made for each value, not for the sentence as a whole: the GGA supplies the
// position, and its empty altitude and HDOP are filled from the GNS.
TEST(NmeaEpochs, GnsGivesAltitudeAndHdopWhereGgaGivesNone) {
  auto epochs = assembleLines({gns("120000", "AA"), rmc("120000"),
                               withChecksum("GPGGA,120000,4807.038,N,01131.000,E,1,08,,,,,,,")});
  ASSERT_EQ(epochs.size(), 1u);
  EXPECT_NEAR(epochs[0].latitude, kGgaLat, 1e-12);
  ASSERT_TRUE(epochs[0].altitudeMsl && epochs[0].hdop);
  EXPECT_DOUBLE_EQ(*epochs[0].altitudeMsl, 600.0);
  // The accuracy is the HDOP times a fixed number of metres; the HDOP of 1.1 can only have come
  // from the GNS.
  EXPECT_DOUBLE_EQ(epochs[0].horizontalAccuracy(), 1.1 * zelmora::positioning::kNmeaMetresPerHdop);
}

// A GGA without satellites has an altitude and an HDOP in its fields, but they are as little to be
// believed as its position. The fix comes from the RMC alone.
TEST(NmeaEpochs, GgaWithoutSatellitesGivesNoAltitudeOrHdop) {
  auto epochs = assembleLines({gga("120000", 1, "00"), rmc("120000")});
  ASSERT_EQ(epochs.size(), 1u);
  EXPECT_TRUE(epochs[0].hasFix);
  EXPECT_FALSE(epochs[0].altitudeMsl);
  // -1 stands for an unknown accuracy, since there is no HDOP to compute it from.
  EXPECT_EQ(epochs[0].horizontalAccuracy(), -1.0);
}

// The second cycle consists of a GGA alone, so any motion in it would have to be left over from
// the first.
TEST(NmeaEpochs, SpeedAndCourseComeFromTheRmc) {
  auto epochs = assemble({
      "GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GPRMC,120000,A,4807.038,N,01131.000,E,10.0,271.5,230394,,,A",
      "GPGGA,120001,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
  });
  ASSERT_EQ(epochs.size(), 2u);
  ASSERT_TRUE(epochs[0].speedMps && epochs[0].courseDeg);
  // 10 knots are about 5.14 m/s.
  EXPECT_NEAR(*epochs[0].speedMps, 10.0 * 1852.0 / 3600.0, 1e-12);
  EXPECT_DOUBLE_EQ(*epochs[0].courseDeg, 271.5);
  EXPECT_FALSE(epochs[1].speedMps || epochs[1].courseDeg);  // GGA gives neither
}

TEST(NmeaEpochs, GarbledDateTakesTheLastDateSeen) {
  // The second time is earlier in the day than the first, and its own date can't be read. It
  // therefore counts on from the last good date, 31 December 1999.
  auto epochs = assembleLines({rmc("235959", "A", "311299"), rmc("000000", "A", "2208-1")});
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_TRUE(epochs[1].hasFix);
  EXPECT_EQ(epochs[1].date.year, 2000);  // past midnight, as for a log without dates
  EXPECT_EQ(epochs[1].date.month, 1);
  EXPECT_EQ(epochs[1].date.day, 1);

  // With no earlier date to count on from, the date stays unknown; none is made up.
  auto alone = assembleLines({rmc("120000", "A", "2208-1")});
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_FALSE(alone[0].date.isKnown());
}

TEST(NmeaEpochs, OneEpochPerTimeStamp) {
  auto epochs = assemble({
      "GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GPRMC,120000,A,4807.038,N,01131.000,E,,,230394,,",
      "GPGSV,3,1,11,03,03,111,00",  // ignored
      "GPGGA,120001,4807.040,N,01131.000,E,1,08,1.2,546.0,M,46.9,M,,",
      "GPRMC,120001,A,4807.040,N,01131.000,E,,,230394,,",
  });
  // Two time stamps, two epochs. The GSV between them has no time and neither closes the first
  // epoch nor starts one of its own.
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_TRUE(epochs[0].hasFix);
  EXPECT_EQ(epochs[0].timeOfDayMs, 12 * 3600 * 1000);
  EXPECT_DOUBLE_EQ(*epochs[0].altitudeMsl, 545.4);
  EXPECT_DOUBLE_EQ(epochs[0].horizontalAccuracy(), 0.9 * zelmora::positioning::kNmeaMetresPerHdop);
  EXPECT_EQ(epochs[0].date.year, 1994);
  EXPECT_NEAR(epochs[1].latitude, 48.0 + 7.040 / 60.0, 1e-12);
  // Written as a number on purpose: an HDOP of 1.2 giving 6.0 metres pins the factor at 5, which
  // the comparison with the constant above could not do.
  EXPECT_DOUBLE_EQ(epochs[1].horizontalAccuracy(), 6.0);
}

// In the first cycle the GGA has a good position and the RMC at the same time says V. The fix is
// given up, although the GGA came first and ranks higher for the position.
TEST(NmeaEpochs, AnyNoFixSentenceMakesTheEpochLost) {
  auto epochs = assemble({
      "GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GPRMC,120000,V,,,,,,,230394,,",
      "GPGGA,120001,,,,,0,00,,,,,,,",
  });
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_FALSE(epochs[0].hasFix);
  EXPECT_FALSE(epochs[1].hasFix);
}

// An RMC has neither altitude nor HDOP. Both remain unknown without taking anything away from the
// fix.
TEST(NmeaEpochs, RmcAloneGivesNoAltitudeAndUnknownAccuracy) {
  auto epochs = assemble({"GPRMC,120000,A,4807.038,N,01131.000,E,,,230394,,"});
  ASSERT_EQ(epochs.size(), 1u);
  EXPECT_TRUE(epochs[0].hasFix);
  EXPECT_FALSE(epochs[0].altitudeMsl);
  EXPECT_EQ(epochs[0].horizontalAccuracy(), -1.0);
}

// Two cycles: the first has a date in its RMC, the second is a GGA, which has none.
struct DateCase {
  const char* what;
  std::vector<std::string> bodies;
  int year, month, day;  // of the last epoch
};

class NmeaDateCarry : public ::testing::TestWithParam<DateCase> {};

// An epoch without a date of its own takes the last one seen, a day on only when its time of
// day wrapped past midnight: a step back in time is no new day.
TEST_P(NmeaDateCarry, TakesTheLastDateAndTheNextOnlyPastMidnight) {
  const auto epochs = assemble(GetParam().bodies);
  // The test reads the second epoch, so there must be exactly two.
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_EQ(epochs[1].date.year, GetParam().year);
  EXPECT_EQ(epochs[1].date.month, GetParam().month);
  EXPECT_EQ(epochs[1].date.day, GetParam().day);
}

// From 23:59:59 to 00:00:00 the time of day wraps, and 31 December 1999 becomes 1 January 2000.
// From 12:00:01 to 12:00:00 it also goes back, but by a second only, and the date remains.
INSTANTIATE_TEST_SUITE_P(
    Table, NmeaDateCarry,
    ::testing::Values(DateCase{"midnight passed",
                               {"GPRMC,235959,A,4807.038,N,01131.000,E,,,311299,,",
                                "GPGGA,000000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"},
                               2000,
                               1,
                               1},
                      DateCase{"a second back in time",
                               {"GPRMC,120001,A,4807.038,N,01131.000,E,,,311299,,",
                                "GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"},
                               1999,
                               12,
                               31}),
    nameOf<DateCase>);

// With no time to compare, a type that has already been seen marks the next cycle: the RMC joins
// the first GGA, and the second GGA begins a new epoch.
TEST(NmeaEpochs, SentencesWithoutTimeSplitOnARepeatedType) {
  auto epochs = assemble({"GPGGA,,,,,,0,00,,,,,,,", "GPRMC,,V,,,,,,,,,", "GPGGA,,,,,,0,00,,,,,,,"});
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_FALSE(epochs[0].hasFix);
}

// --- Steady state ---

// A few thousand sentences of every shape the reader meets, each with a time of its own.
std::vector<std::string> steadyLog() {
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    char time[16];
    // i counts seconds from 10:00:00 and also supplies the hundredths: 2999 gives "104959.99". No
    // two rounds share a time, so each makes one epoch.
    std::snprintf(time, sizeof time, "%02d%02d%02d.%02d", 10 + i / 3600, i / 60 % 60, i % 60,
                  i % 100);
    const std::string t = time;
    // The divisors 7, 11, 5 and 13 have no common factor, so fixes, lost fixes, missing satellites
    // and garbled dates meet in changing combinations.
    lines.push_back(gga(t, i % 7 == 0 ? 0 : 1, i % 11 == 0 ? "00" : "08"));
    lines.push_back(rmc(t, i % 5 == 0 ? "V" : "A", i % 13 == 0 ? "2208-1" : "230394"));
    lines.push_back(gll(t, "A", "EC"));
    lines.push_back(gns(t, "AN"));
    // A doubled '$'. (Built by insert: gcc 12 at -O3 warns falsely on "$" + std::string.)
    lines.push_back(rmc(t, "A", "230394", "GN").insert(0, 1, '$'));
    lines.push_back(withChecksum("GPTXT,01,01,02,ANTENNA OK"));
    // This line and the next two are refused for different reasons: a wrong checksum, no sentence
    // at all, and one character more than the longest line allowed. Refusing also makes a problem
    // text, which must not allocate either.
    lines.push_back(flipChecksum(gga(t)));
    lines.push_back("garbage, " + t);
    lines.push_back(std::string(zelmora::positioning::kNmeaMaxLineLength + 1, ','));
    lines.push_back("\r\n");
  }
  return lines;
}

TEST(NmeaSteadyState, ReadingAndAssemblingAllocateNothing) {
  // Built before counting starts, since making these 30000 strings allocates a great deal.
  const std::vector<std::string> lines = steadyLog();
  NmeaEpochAssembler assembler;
  // How many sentences of each kind, and last how many epochs, one pass over the log gave.
  auto pass = [&] {
    // Indexed by the kind's value, with slot 7 for the epochs. This rests on the kinds in the log
    // having values below 7; another kind added to the log may need a larger array. A fixed array
    // is used because a growing container would allocate inside the measured pass.
    std::array<int, 8> counts{};
    for (const auto& line : lines) {
      const NmeaSentence s = parseNmeaSentence(line);
      ++counts[static_cast<std::size_t>(s.kind)];
      if (assembler.add(s)) ++counts[7];
    }
    return counts;
  };
  pass();  // what is made once, on first use, is not made per sentence

  const long before = zelmora::test::allocationCount();
  // The same assembler goes on from the first pass, with that pass's last epoch still open.
  const std::array<int, 8> counts = pass();
  EXPECT_EQ(zelmora::test::allocationCount() - before, 0)
      << "allocations over " << lines.size() << " lines";

  // The count sees allocations, or the test above would prove nothing...
  const long probe = zelmora::test::allocationCount();
  ::operator delete(::operator new(16));
  EXPECT_EQ(zelmora::test::allocationCount() - probe, 1);
  // ...and the pass met every kind and made every epoch.
  for (Kind k : {Kind::Blank, Kind::Invalid, Kind::Unsupported, Kind::GGA, Kind::RMC, Kind::GLL,
                 Kind::GNS}) {
    // Each of the 3000 rounds has at least one line of every kind named here, and some have more:
    // two RMCs and three invalid lines.
    EXPECT_GE(counts[static_cast<std::size_t>(k)], 3000) << static_cast<int>(k);
  }
  // The first line of this pass closes the epoch left open by the first pass, and the remaining
  // 2999 changes of time close one each. The pass's own last epoch stays open, so the sum is 3000
  // without a call to finish().
  EXPECT_EQ(counts[7], 3000);
}

}  // namespace
