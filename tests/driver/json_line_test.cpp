// The console program's JSON lines, piece by piece: texts, numbers, times and whole lines.
#include "driver/json_line.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "flat_json.h"
#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/dictionary.h"
#include "zelmora/sources/location_source.h"

namespace {

using zelmora::driver::jsonLine;
using zelmora::driver::jsonNumber;
using zelmora::driver::jsonString;
using zelmora::driver::JsonUpdate;
using zelmora::test::JsonValue;
using zelmora::test::readFlatJson;

struct TextCase {
  const char* name;
  std::string text;
  std::string json;
  std::string decoded;  // what a JSON reader reads back
};
// GoogleTest prints a failing parameter through this operator. It gives the name rather than the
// text, whose bytes may not be valid UTF-8.
std::ostream& operator<<(std::ostream& out, const TextCase& c) {
  return out << c.name;
}

class JsonText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonText, IsEscapedAndValidUtf8) {
  const TextCase& c = GetParam();
  const std::string json = jsonString(c.text);
  EXPECT_EQ(json, c.json);
  // The string is wrapped in an object for the reader; reading it back shows that the escapes are
  // valid JSON and not just equal to the expected text.
  auto read = readFlatJson("{\"k\":" + json + "}");
  ASSERT_TRUE(read) << json;
  EXPECT_EQ(read->at("k").text, c.decoded);
}

const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonText,
    ::testing::Values(
        TextCase{"Plain", "CoreLocation", "\"CoreLocation\"", "CoreLocation"},
        TextCase{"Empty", "", "\"\"", ""},
        TextCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
        TextCase{"ShortEscapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
        TextCase{"OtherControls", std::string("\x00\x01\x1b\x1f", 4),
                 "\"\\u0000\\u0001\\u001b\\u001f\"", std::string("\x00\x01\x1b\x1f", 4)},
        TextCase{"DeleteAndSlashStayRaw", "\x7f/", "\"\x7f/\"", "\x7f/"},
        TextCase{"MultiByteKept", "\xc3\xbcNN \xe2\x82\xac \xf0\x9f\x98\x80",
                 "\"\xc3\xbcNN \xe2\x82\xac \xf0\x9f\x98\x80\"",
                 "\xc3\xbcNN \xe2\x82\xac \xf0\x9f\x98\x80"},
        TextCase{"StrayContinuation", "a\x80z", "\"a\\ufffdz\"", "a" + kReplacement + "z"},
        TextCase{"Overlong", "\xc0\xaf", "\"\\ufffd\\ufffd\"", kReplacement + kReplacement},
        TextCase{"OverlongThreeBytes", "\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\"",
                 kReplacement + kReplacement + kReplacement},
        TextCase{"Surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"",
                 kReplacement + kReplacement + kReplacement},
        TextCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"",
                 kReplacement + kReplacement + kReplacement + kReplacement},
        TextCase{"CutAtTheEnd", "\xe2\x82", "\"\\ufffd\\ufffd\"", kReplacement + kReplacement}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonNumber, IsTheShortestTextThatReadsBackInTheCLocaleNotation) {
  const double values[] = {48.5,  -2.25,  0.1,  12.0,         48.516666666666666,
                           1e300, 5e-324, -0.0, 2147483647.0, 1.0 / 3.0};
  for (double v : values) {
    const std::string text = jsonNumber(v);
    auto read = readFlatJson("{\"n\":" + text + "}");
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->at("n").number, v) << text;
    // -0.0 == 0.0 holds, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(read->at("n").number), std::signbit(v)) << text;
  }
  EXPECT_EQ(jsonNumber(48.5), "48.5");
  EXPECT_EQ(jsonNumber(12.0), "12");
  EXPECT_EQ(jsonNumber(-2.25), "-2.25");
  // JSON has no notation for NaN or the infinities, so they become null.
  EXPECT_EQ(jsonNumber(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(jsonNumber(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(jsonNumber(-std::numeric_limits<double>::infinity()), "null");
}

// The plain reference: std::to_chars' shortest text, which the numbers of few decimals (written
// by hand) must give byte for byte.
std::string toCharsText(double value) {
  // 32 characters are enough: the longest shortest form of a double has 24, as in
  // -2.2250738585072014e-308. to_chars writes no ending zero, so result.ptr marks the end.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

TEST(JsonNumber, IsToCharsTextForEveryKindOfValue) {
  std::vector<double> values = {
      // Where the plain form ties with or loses to the exponent form, and the range's ends.
      0.001,
      0.0015,
      0.0009,
      0.0001,
      0.00999,
      0.01,
      0.1,
      0.9,
      1.0,
      9.9999,
      10000.0,
      20000.0,
      99999.0,
      99999.9999,
      100000.0,
      1e6,
      12300.0,
      10000.5,
      168.0,
      4.5,
      6.75,
      18.2,
      0.3,
      0.30000000000000004,
      1.1,
      2.675,
      1.0005,
      0.0005,
      1e-3 - 1e-19,
      5e-324,
      1e300,
      std::nextafter(0.001, 0.0),
      std::nextafter(0.001, 1.0),
      std::nextafter(100000.0, 0.0),
      std::nextafter(4.5, 5.0),
      std::nextafter(18.2, 0.0),
      45.76400166666667,
      1.0 / 3.0};
  // The seed is fixed, so a given build draws the same values on each run and a failure can be
  // repeated.
  std::mt19937_64 random(27);
  // Decimals of zero to six places (the fix's numbers), their neighbours, and any doubles.
  std::uniform_int_distribution<std::int64_t> units(0, 20000000000);
  std::uniform_int_distribution<int> places(0, 6);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 200000; ++i) {
    // The exponent runs from 0 to 9, as i % 4 adds up to three places to the zero to six drawn.
    // For example, 18200000 units over 10^6 give 18.2.
    const double decimal =
        static_cast<double>(units(random)) / std::pow(10.0, places(random) + (i % 4));
    values.push_back(decimal);
    // The double next to a short decimal mostly needs many more digits, so a shortcut that rounds
    // to a few places would give the wrong text here.
    values.push_back(std::nextafter(decimal, 1e9));
    values.push_back(std::bit_cast<double>(bits(random)));
  }
  // Loops over a copy, since push_back on values could move the elements away from under the
  // loop's iterators.
  for (const double v : std::vector<double>(values)) values.push_back(-v);
  for (const double v : values) {
    // NaN and the infinities, which random bits can form, are null in JSON but words to to_chars,
    // so the two texts cannot agree.
    if (!std::isfinite(v)) continue;
    ASSERT_EQ(jsonNumber(v), toCharsText(v)) << std::hexfloat << v;
  }
  EXPECT_EQ(jsonNumber(-0.0), "-0");
  EXPECT_EQ(jsonNumber(0.0), "0");
}

// The time is the platform's UTC time text (its own cases are in tests/platform); the line
// keeps its milliseconds truncated toward the past, before 1970 too.
TEST(JsonTime, IsIso8601InUtcWithMilliseconds) {
  using namespace std::chrono;
  JsonUpdate update;
  // 42999 microseconds are 42.999 ms: truncation gives .042, where rounding would give .043.
  update.time = sys_days{year{2026} / December / 22} + hours(16) + minutes(31) + seconds(29) +
                microseconds(42999);
  EXPECT_NE(jsonLine(update).find("\"time\":\"2026-12-22T16:31:29.042Z\""), std::string::npos);
  // One microsecond before 1970. Truncating toward zero would give 00:00:00.000 of 1970, so the
  // cut has to go down, to .999 of the second before.
  update.time = system_clock::time_point{} - microseconds(1);
  EXPECT_NE(jsonLine(update).find("\"time\":\"1969-12-31T23:59:59.999Z\""), std::string::npos);
}

TEST(JsonLine, AFixGivesEveryMemberAndUnknownAccuraciesAreNull) {
  using namespace std::chrono;
  JsonUpdate update;
  update.fix = true;
  update.latitude = 48.5;
  update.longitude = -2.25;
  update.altitude = 12.0;
  update.horizontalAccuracy = 5.0;
  // A negative accuracy stands for unknown and becomes null; zero, further down, is a value.
  update.verticalAccuracy = -1.0;
  update.time = sys_days{year{2026} / December / 22} + hours(8);
  update.source = "CoreLocation";
  // The whole line is compared, so the order of the members and the closing newline are tested
  // too. The members not set yet, from speed on, have to be present as null.
  EXPECT_EQ(jsonLine(update),
            "{\"class\":\"fix\",\"fix\":true,\"latitude\":48.5,\"longitude\":-2.25,"
            "\"altitude\":12,\"horizontalAccuracy\":5,\"verticalAccuracy\":null,"
            "\"time\":\"2026-12-22T08:00:00.000Z\",\"source\":\"CoreLocation\","
            "\"speed\":null,\"course\":null,\"climb\":null,\"mode\":null,\"quality\":null,"
            "\"hdop\":null,\"vdop\":null,\"pdop\":null,\"satellitesUsed\":null}\n");
  update.speed = 1.4;
  update.course = 0.0;  // due north, not unknown
  update.climb = -0.25;
  update.mode = 2;
  update.quality = "rtk-float";
  update.hdop = 0.9;
  update.vdop = 1.5;
  update.pdop = 1.75;
  // Zero satellites is a known count, so it is written as 0 and not as null.
  update.satellitesUsed = 0;
  EXPECT_EQ(jsonLine(update),
            "{\"class\":\"fix\",\"fix\":true,\"latitude\":48.5,\"longitude\":-2.25,"
            "\"altitude\":12,\"horizontalAccuracy\":5,\"verticalAccuracy\":null,"
            "\"time\":\"2026-12-22T08:00:00.000Z\",\"source\":\"CoreLocation\","
            "\"speed\":1.4,\"course\":0,\"climb\":-0.25,\"mode\":2,\"quality\":\"rtk-float\","
            "\"hdop\":0.9,\"vdop\":1.5,\"pdop\":1.75,\"satellitesUsed\":0}\n");
  update.altitude = std::numeric_limits<double>::quiet_NaN();
  update.horizontalAccuracy = 0.0;  // exact, not unknown
  const std::string line = jsonLine(update);
  auto read = readFlatJson(line);
  ASSERT_TRUE(read) << line;
  EXPECT_EQ(read->at("altitude").kind, JsonValue::Kind::Null);
  EXPECT_EQ(read->at("horizontalAccuracy").kind, JsonValue::Kind::Number);
}

TEST(JsonLine, NoFixGivesOnlyTheTimeAndTheSource) {
  JsonUpdate update;
  update.latitude = 48.5;  // not told without a fix
  update.source = "a \"source\"";
  EXPECT_EQ(jsonLine(update),
            "{\"class\":\"fix\",\"fix\":false,\"time\":\"1970-01-01T00:00:00.000Z\","
            "\"source\":\"a "
            "\\\"source\\\"\"}\n");
}

class NamedSource : public ZMLocationSource {
 public:
  zelmora::platform::Text sourceName() const override { return "Named"; }
};

TEST(JsonUpdateFor, TheSpecialCoordinatesAndNoneAreNoFix) {
  auto source = std::make_shared<NamedSource>();
  auto info = zelmora::platform::Dictionary::dictionaryWithObject(source, kZMLocationSource);
  // The special coordinates are objects without a usable position, and null is no object at all;
  // all four must come out as no fix while the source's name is kept.
  const std::shared_ptr<ZMCoordinate> cases[] = {ZMCoordinate::nowhere(), ZMCoordinate::anywhere(),
                                                 ZMCoordinate::restricted(), nullptr};
  for (const auto& coordinate : cases) {
    auto update = zelmora::driver::jsonUpdateFor(
        zelmora::platform::Notification(kZMLocationUpdate, coordinate, info));
    EXPECT_FALSE(update.fix) << (coordinate ? coordinate->description() : "null");
    EXPECT_EQ(update.source, "Named");
  }
}

TEST(JsonUpdateFor, APlainCoordinateFromAnotherSourceIsAFixOfNow) {
  const auto before = std::chrono::system_clock::now();
  // Longitude comes first, then latitude, altitude and a single accuracy. That one lands in
  // horizontalAccuracy, and verticalAccuracy stays negative, that is unknown.
  auto update = zelmora::driver::jsonUpdateFor(zelmora::platform::Notification(
      kZMLocationUpdate, ZMCoordinate::coordinateWithLongitude(-2.25, 48.5, 12.0, 65.0)));
  EXPECT_TRUE(update.fix);
  EXPECT_EQ(update.latitude, 48.5);
  EXPECT_EQ(update.longitude, -2.25);
  EXPECT_EQ(update.altitude, 12.0);
  EXPECT_EQ(update.horizontalAccuracy, 65.0);
  EXPECT_LT(update.verticalAccuracy, 0.0);
  // With no time given, the update takes the clock's during the call, so it cannot lie before the
  // reading at the start.
  EXPECT_GE(update.time, before);
  EXPECT_EQ(update.source, "");  // no user info
}

}  // namespace

namespace {

TEST(SkyJsonLine, UnknownValuesAreNullAndUsedIsNullWhenNotTold) {
  namespace zpos = zelmora::positioning;
  using namespace std::chrono;
  const auto when = zpos::Sky::Clock::time_point(sys_days(2026y / 12 / 22) + 8h + 250ms);
  // This satellite has a place in the sky but no snr, the next one an snr but no place and no
  // signal; between them, null is seen in each of these members.
  zpos::Satellite heard{zpos::SatelliteSystem::Galileo, 11, 60.5, 10.0, std::nullopt, "E5a", false};
  zpos::Satellite located{
      zpos::SatelliteSystem::NavIC, 3, std::nullopt, std::nullopt, 30.0, {}, false};
  // The last argument says whether the used satellites were told. With false, used is null in the
  // line and in both satellites, although their own flag is false; the -1.0 makes hdop null, as a
  // negative accuracy does.
  const zpos::Sky untold(when, {heard, located}, -1.0, false);
  EXPECT_EQ(zelmora::driver::skyJsonLine(untold),
            "{\"class\":\"sky\",\"time\":\"2026-12-22T08:00:00.250Z\",\"used\":null,\"visible\":2,"
            "\"hdop\":null,\"satellites\":["
            "{\"system\":\"Galileo\",\"id\":11,\"elevation\":60.5,\"azimuth\":10,\"snr\":null,"
            "\"used\":null,\"signal\":\"E5a\"},"
            "{\"system\":\"NavIC\",\"id\":3,\"elevation\":null,\"azimuth\":null,\"snr\":30,"
            "\"used\":null,\"signal\":null}]}\n");
  // With true, used is a count: no satellites give 0 rather than null, and the list is written as
  // [].
  const zpos::Sky none(when, {}, 1.25, true);
  EXPECT_EQ(zelmora::driver::skyJsonLine(none),
            "{\"class\":\"sky\",\"time\":\"2026-12-22T08:00:00.250Z\",\"used\":0,\"visible\":0,"
            "\"hdop\":1.25,\"satellites\":[]}\n");
}

}  // namespace
