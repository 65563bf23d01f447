/*
 * These tests pin down how NMEA 0183 text becomes sentences and how sentences become position
 * epochs. The first part feeds single lines to parseNmeaSentence, with one table of lines it must
 * read and one of lines it must reject with a reason. The second part passes sentence bodies
 * through assemble, which adds the framing, parses each one and hands it to an NmeaEpochAssembler
 * in order. That order matters, because an epoch is only known to be complete when a later
 * sentence opens the next one or the input is finished.
 */
#include "location/nmea.h"

#include <gtest/gtest.h>
#include "support/nmea_text.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

using zelmora::platform::NmeaEpoch;
using zelmora::platform::NmeaEpochAssembler;
using zelmora::platform::NmeaSentence;
using zelmora::platform::parseNmeaSentence;
using Kind = zelmora::platform::NmeaSentence::Kind;

namespace {

using zelmora::test::withChecksum;

// A row of the accepted table. The coordinates are signed decimal degrees and are compared only
// when hasFix is true, so rows without a fix just carry zeros. timeOfDayMs is compared for each
// row, with -1 standing for a sentence that gave no time.
struct GoodCase {
  const char* what;
  std::string line;
  Kind kind;
  bool hasFix;
  double latitude, longitude;
  int timeOfDayMs;
};

class NmeaGoodSentence : public ::testing::TestWithParam<GoodCase> {};

TEST_P(NmeaGoodSentence, ReadsItsValues) {
  const GoodCase& c = GetParam();
  NmeaSentence s = parseNmeaSentence(c.line);
  // The kind is asserted first, since the other values mean little for a rejected line; the
  // parser's own reason is printed on failure.
  ASSERT_EQ(s.kind, c.kind) << c.what << ": " << s.problem;
  EXPECT_EQ(s.hasFix, c.hasFix) << c.what;
  EXPECT_EQ(s.timeOfDayMs, c.timeOfDayMs) << c.what;
  if (c.hasFix) {
    EXPECT_NEAR(s.latitude, c.latitude, 1e-9) << c.what;
    EXPECT_NEAR(s.longitude, c.longitude, 1e-9) << c.what;
  }
}

// Milliseconds since midnight for 12:35:19: 755 minutes make 45,300 s, plus 19 s gives 45,319,000
// ms.
const int k123519 = ((12 * 60 + 35) * 60 + 19) * 1000;

// Coordinates arrive as degrees and minutes run together: 4807.038 is 48 + 7.038/60 = 48.1173.
// South and west turn negative, so 3345.5000,S becomes -33.7583 and 07030.0000,W becomes -70.5. An
// RMC with status A still has no fix when its mode field is N. Types that are not read come back
// as Unsupported, and an empty line as Blank, rather than as Invalid.
INSTANTIATE_TEST_SUITE_P(
    Table, NmeaGoodSentence,
    ::testing::Values(
        GoodCase{"GGA with a fix",
                 withChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
                 Kind::GGA, true, 48.1173, 11.516666666666667, k123519},
        GoodCase{"GGA south and west, other talker, fraction of a second",
                 withChecksum("GNGGA,123519.25,3345.5000,S,07030.0000,W,2,10,1.2,12.0,M,,M,,"),
                 Kind::GGA, true, -33.758333333333333, -70.5, k123519 + 250},
        GoodCase{"GGA without a fix and with empty fields",
                 withChecksum("GPGGA,123519,,,,,0,00,99.99,,,,,,"), Kind::GGA, false, 0, 0,
                 k123519},
        GoodCase{"GGA without time and fix", withChecksum("GPGGA,,,,,,0,00,,,,,,,"), Kind::GGA,
                 false, 0, 0, -1},
        GoodCase{"RMC valid",
                 withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
                 Kind::RMC, true, 48.1173, 11.516666666666667, k123519},
        GoodCase{"RMC void", withChecksum("GPRMC,123519,V,,,,,,,230394,,,N"), Kind::RMC, false, 0,
                 0, k123519},
        GoodCase{"RMC active but mode N",
                 withChecksum("GPRMC,123519,A,4807.038,N,01131.000,E,,,230394,,,N"), Kind::RMC,
                 false, 0, 0, k123519},
        GoodCase{"line end and surrounding blanks",
                 "  " + withChecksum("GPRMC,123519,V,,,,,,,230394,,,N") + "\r\n", Kind::RMC, false,
                 0, 0, k123519},
        GoodCase{"another sentence type", withChecksum("GPGSV,3,1,11,03,03,111,00"),
                 Kind::Unsupported, false, 0, 0, -1},
        GoodCase{"proprietary sentence", withChecksum("PUBX,00,123519,4807.038,N"),
                 Kind::Unsupported, false, 0, 0, -1},
        GoodCase{"empty line", "\r\n", Kind::Blank, false, 0, 0, -1}));

TEST(NmeaSentence, GgaGivesAltitudeAboveSeaLevelAndHdop) {
  NmeaSentence s = parseNmeaSentence(
      withChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"));
  ASSERT_EQ(s.kind, Kind::GGA);
  EXPECT_EQ(s.quality, 1);
  // Both values are optional, so their presence is asserted before they are dereferenced below.
  ASSERT_TRUE(s.altitudeMsl && s.hdop);
  EXPECT_DOUBLE_EQ(*s.altitudeMsl, 545.4);  // MSL, not the geoid separation behind it
  EXPECT_DOUBLE_EQ(*s.hdop, 0.9);
}

TEST(NmeaSentence, ChecksumIsReadInEitherCase) {
  std::string line =
      withChecksum("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00");
  std::string lower = line;
  // The last two characters are the checksum digits, as withChecksum adds no line end.
  for (std::size_t i = lower.size() - 2; i < lower.size(); ++i) {
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
  }
  // Unsupported is the passing result: the checksum was accepted and only the sentence type is not
  // read. A refused checksum would give Invalid.
  EXPECT_EQ(parseNmeaSentence(lower).kind, Kind::Unsupported);
}

// The date field is day, month, two-digit year, so 311299 is 31 December 1999. The all-zero
// position is a legal one on the equator.
TEST(NmeaSentence, RmcDate) {
  NmeaSentence s =
      parseNmeaSentence(withChecksum("GPRMC,235959,A,0000.000,N,00000.000,E,,,311299,,"));
  ASSERT_EQ(s.kind, Kind::RMC) << s.problem;
  EXPECT_EQ(s.date.year, 1999);
  EXPECT_EQ(s.date.month, 12);
  EXPECT_EQ(s.date.day, 31);
}

struct BadCase {
  const char* what;
  std::string line;
};

class NmeaBadSentence : public ::testing::TestWithParam<BadCase> {};

// A rejected line must explain itself in problem and must not claim a fix, so a caller looking
// only at hasFix is not misled.
TEST_P(NmeaBadSentence, IsInvalidWithAReason) {
  NmeaSentence s = parseNmeaSentence(GetParam().line);
  EXPECT_EQ(s.kind, Kind::Invalid) << GetParam().what;
  EXPECT_FALSE(s.problem.empty()) << GetParam().what;
  EXPECT_FALSE(s.hasFix);
}

const std::string kGood = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

// Replaces the last checksum digit with one that surely differs: 0 becomes 1 and anything else
// becomes 0, so a line ending in 47 ends in 40. The line must not be empty.
std::string flipChecksum(std::string line) {
  line.back() = line.back() == '0' ? '1' : '0';
  return line;
}

// The early rows damage the framing or the checksum. Most later ones carry a matching checksum, so
// that the field rules have to refuse them: 4860.000 has 60 minutes and 9100.000 is 91 degrees.
// The NUL row passes an explicit length because a plain C string would end at the NUL, and its
// literal is split so that the digits behind \0 are not read as part of an octal escape.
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
                  // Index 20 is the first 3 in 4807.038, so the latitude becomes 4807.098. That is
                  // still well formed, which leaves the checksum as the only sign of damage.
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
        BadCase{"31 February", withChecksum("GPRMC,123519,V,,,,,,,310294,,")},
        BadCase{"RMC status Q", withChecksum("GPRMC,123519,Q,,,,,,,230394,,")},
        BadCase{"only a dollar and a checksum", withChecksum("")},
        BadCase{"NUL byte", withChecksum(std::string("GPGGA,1\0"
                                                     "23519,,,,,0,,,,,,,,",
                                                     20))},
        BadCase{"byte above ASCII", withChecksum("GPGGA,123519,\xc3\xa9,,,,0,,,,,,,,")},
        BadCase{"two sentences run together", withChecksum(kGood) + withChecksum(kGood)},
        BadCase{"a line far too long", withChecksum(std::string(300, ','))},
        BadCase{"not NMEA at all", "hello, world"}));

// --- Epochs ---

std::vector<NmeaEpoch> assemble(const std::vector<std::string>& bodies) {
  NmeaEpochAssembler assembler;
  std::vector<NmeaEpoch> epochs;
  for (const auto& body : bodies) {
    // add returns an epoch only when this sentence closes the one before it, so most calls can
    // yield nothing.
    if (auto e = assembler.add(parseNmeaSentence(withChecksum(body)))) epochs.push_back(*e);
  }
  // No later sentence closes the last epoch, so it has to be fetched here or it would be lost.
  if (auto e = assembler.finish()) epochs.push_back(*e);
  return epochs;
}

TEST(NmeaEpochs, OneEpochPerTimeStamp) {
  auto epochs = assemble({
      "GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GPRMC,120000,A,4807.038,N,01131.000,E,,,230394,,",
      "GPGSV,3,1,11,03,03,111,00",  // ignored
      "GPGGA,120001,4807.040,N,01131.000,E,1,08,1.2,546.0,M,46.9,M,,",
      "GPRMC,120001,A,4807.040,N,01131.000,E,,,230394,,",
  });
  // The count is asserted before indexing. It also shows that the ignored GPGSV, which has no
  // time, does not split an epoch.
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_TRUE(epochs[0].hasFix);
  EXPECT_EQ(epochs[0].timeOfDayMs, 12 * 3600 * 1000);
  EXPECT_DOUBLE_EQ(*epochs[0].altitudeMsl, 545.4);
  EXPECT_DOUBLE_EQ(epochs[0].horizontalAccuracy(), 0.9 * zelmora::platform::kNmeaMetresPerHdop);
  // The date comes from the RMC, as a GGA carries only a time of day.
  EXPECT_EQ(epochs[0].date.year, 1994);
  EXPECT_NEAR(epochs[1].latitude, 48.0 + 7.040 / 60.0, 1e-12);
  // An HDOP of 1.2 giving 6.0 fixes the scale at 5 metres per unit, which the comparison through
  // the constant above would not notice changing.
  EXPECT_DOUBLE_EQ(epochs[1].horizontalAccuracy(), 6.0);
}

// The first epoch has a valid GGA followed by a void RMC for the same second: the void one wins,
// although a position was already read.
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

TEST(NmeaEpochs, RmcAloneGivesNoAltitudeAndUnknownAccuracy) {
  auto epochs = assemble({"GPRMC,120000,A,4807.038,N,01131.000,E,,,230394,,"});
  ASSERT_EQ(epochs.size(), 1u);
  EXPECT_TRUE(epochs[0].hasFix);
  EXPECT_FALSE(epochs[0].altitudeMsl);
  // Without a GGA there is no HDOP to scale, and -1 marks the accuracy as unknown.
  EXPECT_EQ(epochs[0].horizontalAccuracy(), -1.0);
}

// The GGA has no date of its own, so it takes the RMC's. Its time went back from 23:59:59 to
// 00:00:00, which moves the date on one day, here across a month and a year end.
TEST(NmeaEpochs, DateCarriesOverAndAdvancesAtMidnight) {
  auto epochs = assemble({
      "GPRMC,235959,A,4807.038,N,01131.000,E,,,311299,,",
      "GPGGA,000000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
  });
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_EQ(epochs[1].date.year, 2000);
  EXPECT_EQ(epochs[1].date.month, 1);
  EXPECT_EQ(epochs[1].date.day, 1);
}

// With no time stamps to compare, the second GGA is what opens a new epoch: the first holds a GGA
// and an RMC, the second a GGA alone.
TEST(NmeaEpochs, SentencesWithoutTimeSplitOnARepeatedType) {
  auto epochs = assemble({"GPGGA,,,,,,0,00,,,,,,,", "GPRMC,,V,,,,,,,,,", "GPGGA,,,,,,0,00,,,,,,,"});
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_FALSE(epochs[0].hasFix);
}

}  // namespace
