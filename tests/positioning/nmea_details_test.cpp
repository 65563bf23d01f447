// The fix's members beyond the position: GSA, GST and VTG as receivers of several talkers and
// NMEA versions write them, the quality and counts of GGA, GNS and RMC, what an epoch makes of
// them, and cycles whose sentences are stamped a few milliseconds apart.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "positioning/nmea.h"
#include "positioning/nmea_lines.h"
#include "support/nmea_text.h"

namespace {

namespace zpos = zelmora::positioning;
using zelmora::test::withChecksum;
using zpos::FixMode;
using zpos::FixQuality;
using zpos::NmeaEpoch;
using zpos::NmeaEpochAssembler;
using zpos::NmeaSentence;
using Kind = NmeaSentence::Kind;

// Makes a test name from a case's free text, since GoogleTest takes only letters, digits and
// underscores: "GGA 1" becomes "GGA_1". Two texts of one table that differ only in punctuation
// would give the same name, which GoogleTest refuses.
template <typename Case>
std::string nameOf(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) {
    // The cast is needed because isalnum is undefined for a negative char, which a non-ASCII
    // letter can be.
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

// --- GSA ---

struct GsaCase {
  const char* what;
  std::string body;  // without '$' and checksum
  std::optional<FixMode> mode;
  // An empty optional means that the sentence leaves the field empty, which is different from a
  // dilution of 0.
  std::optional<double> pdop, hdop, vdop;
};
void PrintTo(const GsaCase& c, std::ostream* os) {
  *os << c.what;
}

class Gsa : public ::testing::TestWithParam<GsaCase> {};

TEST_P(Gsa, GivesTheModeAndTheDilutions) {
  const NmeaSentence s = zpos::parseNmeaSentence(withChecksum(GetParam().body));
  ASSERT_EQ(s.kind, Kind::GSA) << s.problem;
  EXPECT_EQ(s.type, "GSA");
  EXPECT_EQ(s.fixMode, GetParam().mode);
  EXPECT_EQ(s.pdop, GetParam().pdop);
  EXPECT_EQ(s.hdop, GetParam().hdop);
  EXPECT_EQ(s.vdop, GetParam().vdop);
  // A GSA tells the mode but has no position, so it neither gives a fix nor denies one. This holds
  // for the BeiDou row too, whose mode 1 says that there is none.
  EXPECT_FALSE(s.hasFix);
  EXPECT_FALSE(s.reportsNoFix);
}

// The dilutions have no fixed place. Counting the type, a plain GSA has 18 fields, a system id at
// the end makes 19, and sixteen satellites make 22. Taking the last three would fail as well: in
// "1.83,1.09,1.47,2" they would be 1.09, 1.47 and the system id.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Gsa,
    ::testing::Values(GsaCase{"GPS of NMEA 2.3", "GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1",
                              FixMode::ThreeD, 2.5, 1.3, 2.1},
                      GsaCase{"combined of NMEA 4.10 with a system id",
                              "GNGSA,A,3,80,71,73,79,69,,,,,,,,1.83,1.09,1.47,2", FixMode::ThreeD,
                              1.83, 1.09, 1.47},
                      GsaCase{"Galileo, 4.10", "GNGSA,A,3,,,,,,,,,,,,,1.83,1.09,1.47,3",
                              FixMode::ThreeD, 1.83, 1.09, 1.47},
                      GsaCase{"GLONASS talker, 2D", "GLGSA,M,2,65,66,,,,,,,,,,,3.0,2.0,2.2",
                              FixMode::TwoD, 3.0, 2.0, 2.2},
                      GsaCase{"BeiDou talker without a fix",
                              "GBGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99", FixMode::None, 99.99,
                              99.99, 99.99},
                      GsaCase{"empty dilutions and mode", "GPGSA,A,,,,,,,,,,,,,,,,", std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt},
                      GsaCase{"sixteen satellite fields",
                              "GPGSA,A,3,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,1.9,1.0,1.6",
                              FixMode::ThreeD, 1.9, 1.0, 1.6}),
    nameOf<GsaCase>);

TEST(GsaRefused, ABadModeOrDilutionMakesItInvalid) {
  // Modes run from 1 to 3. An empty mode is accepted in the table above, but a wrong one is not
  // treated as empty.
  EXPECT_EQ(zpos::parseNmeaSentence(withChecksum("GPGSA,A,4,,,,,,,,,,,,,2.5,1.3,2.1")).kind,
            Kind::Invalid);
  // One negative dilution spoils the sentence, though its mode and the other two dilutions are
  // good.
  EXPECT_EQ(zpos::parseNmeaSentence(withChecksum("GPGSA,A,3,,,,,,,,,,,,,2.5,-1.3,2.1")).kind,
            Kind::Invalid);
  // The sentence stops after the mode. Fields that are there but empty are fine; fields that are
  // missing are not.
  EXPECT_EQ(zpos::parseNmeaSentence(withChecksum("GPGSA,A,3")).kind, Kind::Invalid);
}

// --- GST ---

struct GstCase {
  const char* what;
  std::string body;
  Kind kind;
  std::optional<double> latitude, longitude, altitude;
};
void PrintTo(const GstCase& c, std::ostream* os) {
  *os << c.what;
}

class Gst : public ::testing::TestWithParam<GstCase> {};

TEST_P(Gst, GivesTheErrorEstimates) {
  const NmeaSentence s = zpos::parseNmeaSentence(withChecksum(GetParam().body));
  ASSERT_EQ(s.kind, GetParam().kind) << s.problem;
  // An invalid sentence has no estimates to compare, so the empty values in those rows are not
  // looked at.
  if (s.kind != Kind::GST) return;
  EXPECT_EQ(s.latitudeError, GetParam().latitude);
  EXPECT_EQ(s.longitudeError, GetParam().longitude);
  EXPECT_EQ(s.altitudeError, GetParam().altitude);
}

// The estimates are the last three fields, in the order latitude, longitude, altitude. The second
// row leaves the error ellipse before them empty, which shows that they are not taken from its
// axes. Empty estimates keep the sentence valid, while a line that ends after the latitude error
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Gst,
    ::testing::Values(
        GstCase{"GPS", "GPGST,172814.0,0.006,0.023,0.020,273.6,0.023,0.020,0.031", Kind::GST, 0.023,
                0.020, 0.031},
        GstCase{"combined with a two-digit fraction", "GNGST,120824.76,13,,,,1.8,1.5,3.1",
                Kind::GST, 1.8, 1.5, 3.1},
        GstCase{"empty estimates", "GPGST,120824.00,,,,,,,", Kind::GST, std::nullopt, std::nullopt,
                std::nullopt},
        GstCase{"a bad time", "GPGST,12082x,13,,,,1.8,1.5,3.1", Kind::Invalid, {}, {}, {}},
        GstCase{"a negative error", "GPGST,120824,13,,,,-1.8,1.5,3.1", Kind::Invalid, {}, {}, {}},
        GstCase{"too few fields", "GPGST,120824,13,,,,1.8", Kind::Invalid, {}, {}, {}}),
    nameOf<GstCase>);

// --- VTG ---

struct VtgCase {
  const char* what;
  std::string body;
  Kind kind;
  std::optional<double> speedMps, course;
  std::optional<FixQuality> quality;
};
void PrintTo(const VtgCase& c, std::ostream* os) {
  *os << c.what;
}

class Vtg : public ::testing::TestWithParam<VtgCase> {};

TEST_P(Vtg, GivesSpeedAndCourse) {
  const NmeaSentence s = zpos::parseNmeaSentence(withChecksum(GetParam().body));
  ASSERT_EQ(s.kind, GetParam().kind) << s.problem;
  if (s.kind != Kind::VTG) return;
  // Presence is compared first, and with ASSERT, so that both optionals hold a value when they are
  // dereferenced below.
  ASSERT_EQ(s.speedMps.has_value(), GetParam().speedMps.has_value());
  if (s.speedMps) {
    // The speed is converted from knots or km/h, so the last bits may differ. The tolerance is
    // still far smaller than the gap between the two units' rounded values.
    EXPECT_NEAR(*s.speedMps, *GetParam().speedMps, 1e-9);
  }
  EXPECT_EQ(s.courseDeg, GetParam().course);
  EXPECT_EQ(s.fixQuality, GetParam().quality);
}

// Metres per second in one knot: a nautical mile of 1852 m in 3600 s, about 0.514.
constexpr double kKnot = 1852.0 / 3600.0;

// Knots win over km/h when both are given: 5.5 knots are 2.829 m/s, where 10.2 km/h would be
// 2.833. With km/h alone, 36.0 / 3.6 gives 10 m/s. The true course is used, 54.7 and not the
// magnetic 34.4, and 360 becomes 0 while 361 is refused. Mode N drops the speed of 0.0, so that no
// fix does not read as standing still.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Vtg,
    ::testing::Values(
        VtgCase{"NMEA 2.3 with a mode", "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A", Kind::VTG,
                5.5 * kKnot, 54.7, FixQuality::Autonomous},
        VtgCase{"NMEA 2.0 without a mode", "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K", Kind::VTG,
                5.5 * kKnot, 54.7, std::nullopt},
        VtgCase{"NMEA 1.5 without unit letters", "GPVTG,054.7,034.4,005.5,010.2", Kind::VTG,
                5.5 * kKnot, 54.7, std::nullopt},
        VtgCase{"combined, differential, no magnetic course", "GNVTG,20.0,T,,M,2.72,N,5.04,K,D",
                Kind::VTG, 2.72 * kKnot, 20.0, FixQuality::Dgps},
        VtgCase{"kilometres an hour alone", "GPVTG,,T,,M,,N,36.0,K,A", Kind::VTG, 10.0,
                std::nullopt, FixQuality::Autonomous},
        VtgCase{"a whole turn is due north", "GPVTG,360.0,T,,M,1.0,N,1.852,K,A", Kind::VTG, kKnot,
                0.0, FixQuality::Autonomous},
        VtgCase{"no fix", "GPVTG,,T,,M,0.0,N,0.0,K,N", Kind::VTG, std::nullopt, std::nullopt,
                std::nullopt},
        VtgCase{
            "a course past a turn", "GPVTG,361.0,T,,M,1.0,N,1.852,K,A", Kind::Invalid, {}, {}, {}}),
    nameOf<VtgCase>);

// --- Quality from GGA, GNS and RMC ---

struct QualityCase {
  const char* what;
  std::string body;
  std::optional<FixQuality> quality;
};
void PrintTo(const QualityCase& c, std::ostream* os) {
  *os << c.what;
}

class Quality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(Quality, IsReadFromTheQualityOrTheModeLetter) {
  const NmeaSentence s = zpos::parseNmeaSentence(withChecksum(GetParam().body));
  // A sentence without a fix, such as GGA 0, is still valid; it just has no quality.
  ASSERT_NE(s.kind, Kind::Invalid) << s.problem;
  EXPECT_EQ(s.fixQuality, GetParam().quality);
}

// GNS has one mode letter for each satellite system, and a system without a fix does not hide
// another: "ND" gives Dgps, and "FAN" gives RtkFloat though A and N follow. An RMC without a mode
// letter has no quality even when its status is A, since that status does not say which kind of
// fix it is.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Quality,
    ::testing::Values(
        QualityCase{"GGA 1", "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                    FixQuality::Autonomous},
        QualityCase{"GGA 2", "GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,,",
                    FixQuality::Dgps},
        QualityCase{"GGA 3", "GPGGA,123519,4807.038,N,01131.000,E,3,08,0.9,545.4,M,46.9,M,,",
                    FixQuality::Pps},
        QualityCase{"GGA 4", "GNGGA,123519,4807.038,N,01131.000,E,4,12,0.6,545.4,M,46.9,M,1.0,0",
                    FixQuality::RtkFixed},
        QualityCase{"GGA 5", "GNGGA,123519,4807.038,N,01131.000,E,5,12,0.6,545.4,M,46.9,M,1.0,0",
                    FixQuality::RtkFloat},
        QualityCase{"GGA 6", "GPGGA,123519,4807.038,N,01131.000,E,6,00,,545.4,M,46.9,M,,",
                    FixQuality::Estimated},
        QualityCase{"GGA 7", "GPGGA,123519,4807.038,N,01131.000,E,7,,,545.4,M,,M,,",
                    FixQuality::Manual},
        QualityCase{"GGA 8", "GPGGA,123519,4807.038,N,01131.000,E,8,08,0.9,545.4,M,46.9,M,,",
                    FixQuality::Simulated},
        QualityCase{"GGA 0", "GPGGA,123519,,,,,0,00,,,M,,M,,", std::nullopt},
        QualityCase{"GNS in RTK float then autonomous",
                    "GNGNS,123519,4807.038,N,01131.000,E,FAN,14,0.6,545.4,46.9,,",
                    FixQuality::RtkFloat},
        QualityCase{"GNS with GPS lost and GLONASS differential",
                    "GNGNS,123519,4807.038,N,01131.000,E,ND,07,1.1,545.4,46.9,,", FixQuality::Dgps},
        QualityCase{"RMC of NMEA 2.3 estimated",
                    "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,E",
                    FixQuality::Estimated},
        QualityCase{"RMC of NMEA 2.0 without a mode",
                    "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W",
                    std::nullopt}),
    nameOf<QualityCase>);

// --- Epochs ---

// The epochs of `lines`, the last one included.
std::vector<NmeaEpoch> epochsOf(const std::vector<std::string>& bodies) {
  NmeaEpochAssembler assembler;
  std::vector<NmeaEpoch> epochs;
  for (const auto& body : bodies) {
    const NmeaSentence s = zpos::parseNmeaSentence(withChecksum(body));
    // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in functions
    // that return void.
    EXPECT_NE(s.kind, Kind::Invalid) << body << ": " << s.problem;
    // A sentence of a later cycle is what ends the epoch before it, so the result is null while a
    // cycle is still being gathered.
    if (const NmeaEpoch* e = assembler.add(s)) epochs.push_back(*e);
  }
  // No later sentence comes to end the last cycle, so without finish() its epoch would be missing
  // from the result.
  if (const NmeaEpoch* e = assembler.finish()) epochs.push_back(*e);
  return epochs;
}

TEST(NmeaEpochDetails, ACycleGathersEverySentencesMembers) {
  const auto epochs = epochsOf({
      "GNRMC,120824.00,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,D",
      "GNVTG,21.0,T,,M,9.0,N,16.7,K,D",
      "GNGGA,120824.00,4807.038,N,01131.000,E,2,14,0.8,545.4,M,46.9,M,,",
      "GNGSA,A,3,04,05,09,12,,,,,,,,,1.6,0.8,1.4,1",
      "GNGSA,A,3,65,66,,,,,,,,,,,1.6,0.8,1.4,2",
      "GPGST,120824.00,13,,,,1.8,2.4,3.1",
  });
  ASSERT_EQ(epochs.size(), 1u);
  const NmeaEpoch& e = epochs[0];
  EXPECT_TRUE(e.hasFix);
  EXPECT_EQ(e.quality, FixQuality::Dgps);
  EXPECT_EQ(e.mode, FixMode::ThreeD);
  // The count is the GGA's. The two GSA sentences list four and two satellites, which would make
  // 6.
  EXPECT_EQ(e.satellitesUsed, 14);
  EXPECT_EQ(e.hdop, 0.8);
  EXPECT_EQ(e.pdop, 1.6);
  EXPECT_EQ(e.vdop, 1.4);
  ASSERT_TRUE(e.speedMps);
  EXPECT_NEAR(*e.speedMps, 2.72 * kKnot, 1e-12);  // the RMC's, not the VTG's
  EXPECT_EQ(e.courseDeg, 20.0);
  EXPECT_EQ(e.latitudeError, 1.8);
  EXPECT_EQ(e.longitudeError, 2.4);
  EXPECT_EQ(e.altitudeError, 3.1);
  // Latitude and longitude errors combine as the root of the sum of their squares: 1.8² + 2.4² =
  // 3.24 + 5.76 = 9, so 3 m. The HDOP of 0.8 would have given 4 m.
  EXPECT_DOUBLE_EQ(e.horizontalAccuracy(), 3.0);  // the GST's, not HDOP × 5 m

  // The fix of it: GST's altitude error is the vertical accuracy, the rest carried over.
  const auto fix = zpos::locationOfNmeaEpoch(e, std::make_shared<const std::string>("nmea:x"));
  EXPECT_DOUBLE_EQ(fix->horizontalAccuracy(), 3.0);
  EXPECT_EQ(fix->verticalAccuracy(), 3.1);
  EXPECT_EQ(fix->quality(), FixQuality::Dgps);
  EXPECT_EQ(fix->mode(), FixMode::ThreeD);
  EXPECT_EQ(fix->satellitesUsed(), 14);
  EXPECT_EQ(fix->pdop(), 1.6);
  EXPECT_EQ(fix->source(), "nmea:x");
  // None of these sentences tells a vertical speed, so it stays absent instead of becoming 0.
  EXPECT_FALSE(fix->climb());
}

// The RMC has neither speed, course nor mode letter, which leaves room for the VTG to fill them
// in.
TEST(NmeaEpochDetails, WithoutGgaTheOthersStandIn) {
  // RMC and VTG alone: the VTG's speed, course and mode letter, the GSA's HDOP, no altitude.
  const auto epochs = epochsOf({
      "GPRMC,120824,A,4807.038,N,01131.000,E,,,221226,,",
      "GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A",
      "GPGSA,A,2,04,05,09,,,,,,,,,,2.5,1.3,2.1",
  });
  ASSERT_EQ(epochs.size(), 1u);
  const NmeaEpoch& e = epochs[0];
  EXPECT_EQ(e.quality, FixQuality::Autonomous);
  EXPECT_EQ(e.mode, FixMode::TwoD);
  EXPECT_EQ(e.hdop, 1.3);
  EXPECT_EQ(e.courseDeg, 54.7);
  // The GSA names three satellites, but they are not counted up to replace the number that a GGA
  // would give.
  EXPECT_FALSE(e.satellitesUsed);
  // Without a GST the accuracy falls back to the dilution, here the GSA's 1.3, times the metres
  // assumed for one unit of HDOP.
  EXPECT_DOUBLE_EQ(e.horizontalAccuracy(), 1.3 * zpos::kNmeaMetresPerHdop);

  // Without a GSA the mode follows the altitude.
  const auto plain = epochsOf({"GPGGA,120824,4807.038,N,01131.000,E,1,08,0.9,,M,,M,,"});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].mode, FixMode::TwoD);
  EXPECT_EQ(plain[0].satellitesUsed, 8);
}

// A GST is matched to a cycle by its time, not by its place in the stream. The first comes before
// its GGA and is held for it; the one stamped 120826 lies between the cycles of 120824 and 120825
// and joins neither. It makes no epoch of its own either, so the count stays 2.
TEST(NmeaEpochDetails, AGstBeforeItsCycleIsKeptForItAndOneOfAnotherTimeIsNot) {
  const auto epochs = epochsOf({
      "GPGST,120824.00,13,,,,1.8,2.4,3.1",
      "GPGGA,120824.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
      "GPGST,120826.00,13,,,,9.0,9.0,9.0",  // of no cycle here
      "GPGGA,120825.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
  });
  ASSERT_EQ(epochs.size(), 2u);
  EXPECT_EQ(epochs[0].latitudeError, 1.8);
  EXPECT_FALSE(epochs[1].latitudeError);
  // With the other GST left out, the accuracy comes from the GGA's HDOP of 0.9; its errors of 9.0
  // must not leak in.
  EXPECT_DOUBLE_EQ(epochs[1].horizontalAccuracy(), 0.9 * zpos::kNmeaMetresPerHdop);
}

// GSA and VTG have no time to be matched by, so one that arrives between epochs is held and given
// to the next epoch that starts.
TEST(NmeaEpochDetails, AGsaOrVtgWithNoEpochInProgressGoesToTheNext) {
  NmeaEpochAssembler assembler;
  const auto add = [&](const std::string& body) {
    return assembler.add(zpos::parseNmeaSentence(withChecksum(body)));
  };
  // A receiver that writes its GSA first, and a live reader that ends each epoch early.
  EXPECT_EQ(add("GPGSA,A,2,04,05,09,,,,,,,,,,2.5,1.3,2.1"), nullptr);
  // A held GSA does not start an epoch, so a reader that asks here does not take a cycle to be
  // under way.
  EXPECT_FALSE(assembler.inProgress());
  EXPECT_EQ(add("GPGGA,120824,4807.038,N,01131.000,E,1,08,0.9,,M,,M,,"), nullptr);
  // Ends the epoch at once, without waiting for a sentence of the next cycle as add() does.
  const NmeaEpoch* first = assembler.finish();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->mode, FixMode::TwoD);
  EXPECT_EQ(first->pdop, 2.5);
  EXPECT_EQ(first->hdop, 0.9);  // the GGA's over the GSA's
  // The first epoch has already been handed out, so this VTG has to wait for the GGA of 120825.
  EXPECT_EQ(add("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K,A"), nullptr);
  EXPECT_EQ(add("GPGGA,120825,4807.038,N,01131.000,E,1,08,0.9,,M,,M,,"), nullptr);
  const NmeaEpoch* second = assembler.finish();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->courseDeg, 54.7);
  EXPECT_FALSE(second->pdop);  // the GSA went to the first epoch only
}

// --- One cycle, one epoch ---

struct CycleCase {
  // A run of sentences and the times of the epochs it must give. The number of times is checked
  // along with their values, so a cycle split in two fails, and so do two cycles merged into one.
  const char* what;
  std::vector<std::string> bodies;
  std::vector<int> epochTimes;  // ms since midnight of each epoch, in order
};
void PrintTo(const CycleCase& c, std::ostream* os) {
  *os << c.what;
}

class Cycles : public ::testing::TestWithParam<CycleCase> {};

TEST_P(Cycles, AreTheEpochs) {
  const auto epochs = epochsOf(GetParam().bodies);
  std::vector<int> times;
  for (const auto& e : epochs) {
    // The time is printed on failure to show which epoch of the run has no fix.
    EXPECT_TRUE(e.hasFix) << e.timeOfDayMs;
    times.push_back(e.timeOfDayMs);
  }
  EXPECT_EQ(times, GetParam().epochTimes);
}

// Milliseconds since midnight from a time written as the digits hhmmss: at(120824, 760) takes 12,
// 8 and 24, makes 43704 seconds and returns 43704760. Leave out leading zeros, as C++ reads 000621
// as octal; at(621, 297) is 00:06:21.297, or 381297.
constexpr int at(int hhmmss, int ms) {
  return ((hhmmss / 10000 * 60 + hhmmss / 100 % 100) * 60 + hhmmss % 100) * 1000 + ms;
}

// These rows bound how far apart the stamps of one cycle may be: 13 ms still make one epoch, while
// the 40 ms between cycles at 25 Hz make two. Where a GGA is present, the epoch has its time, even
// if it was not first: a GLL at .758 and a GGA at .760 give 760. Across midnight, 23:59:59.995 and
// 00:00:00.002 are 7 ms apart and not nearly a day, so they make one epoch, timed 2 ms after
// midnight.
INSTANTIATE_TEST_SUITE_P(
    Jitter, Cycles,
    ::testing::Values(
        CycleCase{"a GLL stamped 2 ms before the GGA and RMC",
                  {"GPGLL,4807.038,N,01131.000,E,120824.758,A,A",
                   "GPGGA,120824.76,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                   "GPRMC,120824.76,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A",
                   "GPGLL,4807.038,N,01131.000,E,120825.758,A,A",
                   "GPGGA,120825.76,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                   "GPRMC,120825.76,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A"},
                  {at(120824, 760), at(120825, 760)}},
        CycleCase{"a cycle stamped over 13 ms",
                  {"GPGGA,000621.297,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                   "GPGSA,A,3,04,05,09,,,,,,,,,,2.5,1.3,2.1",
                   "GPRMC,000621.300,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A",
                   "GNGNS,000621.305,4807.038,N,01131.000,E,AA,08,0.9,545.4,46.9,,",
                   "GPGLL,4807.038,N,01131.000,E,000621.310,A,A",
                   "GPGGA,000622.297,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                   "GPRMC,000622.301,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A"},
                  {at(621, 297), at(622, 297)}},
        CycleCase{"10 Hz",
                  {"GPGGA,120824.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                   "GPRMC,120824.00,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A",
                   "GPGGA,120824.10,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                   "GPRMC,120824.10,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A",
                   "GPGGA,120824.20,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                   "GPRMC,120824.20,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A"},
                  {at(120824, 0), at(120824, 100), at(120824, 200)}},
        CycleCase{"25 Hz with RMC alone",
                  {"GPRMC,120824.00,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A",
                   "GPRMC,120824.04,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A",
                   "GPRMC,120824.08,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A"},
                  {at(120824, 0), at(120824, 40), at(120824, 80)}},
        CycleCase{"20 Hz, the RMC 5 ms after the GGA",
                  {"GPGGA,120824.000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                   "GPRMC,120824.005,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A",
                   "GPGGA,120824.050,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                   "GPRMC,120824.055,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A"},
                  {at(120824, 0), at(120824, 50)}},
        CycleCase{"a cycle stamped across midnight",
                  {"GPRMC,235959.995,A,4807.038,N,01131.000,E,2.72,20.0,221226,,,A",
                   "GPGGA,000000.002,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"},
                  {at(0, 2)}}),
    nameOf<CycleCase>);

}  // namespace
