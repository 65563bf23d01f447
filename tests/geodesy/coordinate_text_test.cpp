#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/allocation_count.h"
#include "support/require_program.h"
#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/format.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/text.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZELMORA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELMORA_TEST_ASAN 1
#endif
#endif
#ifdef ZELMORA_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using zelmora::platform::Text;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PrintCase {
  double latitude, longitude, altitude;
  const char* text;
};

TEST(CoordinateText, Printed) {
  const PrintCase cases[] = {
      {51.5074, -0.1278, 0.0, "N51° 30.4440' W0° 7.6680'"},
      {51.5074, -0.1278, 35.0, "N51° 30.4440' W0° 7.6680' MSL+35.0"},
      {-33.8688, 151.2093, -12.34, "S33° 52.1280' E151° 12.5580' MSL-12.3"},
      {0.0, 0.0, 0.0, "N0° 0.0000' E0° 0.0000'"},
      {0.0, 0.0, -0.0, "N0° 0.0000' E0° 0.0000'"},
      {0.0, 0.0, 0.04, "N0° 0.0000' E0° 0.0000' MSL+0.0"},
      {0.0, 0.0, kNaN, "N0° 0.0000' E0° 0.0000' MSL+nan"},
      // Minutes that round to 60.0000 carry into the degrees.
      {12.9999999, 0.0, 0.0, "N13° 0.0000' E0° 0.0000'"},
      {-12.9999999, -179.99999999, 0.0, "S13° 0.0000' W180° 0.0000'"},
      {12.99999, 0.0, 0.0, "N12° 59.9994' E0° 0.0000'"},
      {kNaN, 0.0, 0.0, "N-2147483648° nan' E0° 0.0000'"},
  };
  for (const auto& c : cases) {
    ZMCoordinate coordinate(c.longitude, c.latitude, c.altitude, 0.0);
    EXPECT_EQ(coordinate.description(), c.text) << c.latitude << " " << c.longitude;
  }
}

// Away from the carry, the text is exactly what the C library prints for the same values.
TEST(CoordinateText, AgreesWithSnprintf) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
  char expected[128];
  for (int i = 0; i < 20000; ++i) {
    ZMCoordinate c(lon(rng), lat(rng), 0.0, 0.0);
    if (c.latitudeMinutes() > 59.9999 || c.longitudeMinutes() > 59.9999) continue;
    std::snprintf(expected, sizeof expected, "%c%.0lf° %.4lf' %c%.0lf° %.4lf'%s",
                  c.latitudeHemisphere(), c.latitudeDegrees(), c.latitudeMinutes(),
                  c.longitudeHemisphere(), c.longitudeDegrees(), c.longitudeMinutes(), "");
    ASSERT_EQ(c.description(), expected) << c.latitude() << " " << c.longitude();
  }
}

// The altitude's suffix, printed without the formatter on the untranslated key, is what the
// formatter prints for that key: ties, tenths at their edges, the extremes and the non-finite.
TEST(CoordinateText, AltitudeAgreesWithTheFormatterOfItsKey) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double altitudes[] = {0.75,
                              -0.75,
                              1.25,
                              2.25,
                              1023.75,
                              0.95,
                              9.95,
                              99.95,
                              -99.95,
                              999999999999.95,
                              1e12,
                              -1e12,
                              4503599627370495.5,
                              0.05,
                              -0.05,
                              0.04,
                              -0.04,
                              0.25,
                              -0.25,
                              0.35,
                              0.45,
                              1.0,
                              -1.0,
                              8848.86,
                              -430.55,
                              123456.75,
                              1e15,
                              -1e15 - 0.5,
                              1e300,
                              -std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::denorm_min(),
                              kInf,
                              -kInf,
                              kNaN};
  std::mt19937_64 rng(27);
  std::uniform_real_distribution<double> metres(-12000.0, 40000.0);
  std::vector<double> all(std::begin(altitudes), std::end(altitudes));
  for (int i = 0; i < 20000; ++i) all.push_back(metres(rng));
  // Just below and above each exact tie of a tenth, a few ulps away.
  for (double tie = 0.25; tie < 5000.0; tie += 12.5) {
    double below = tie, above = tie;
    for (int ulp = 0; ulp < 4; ++ulp) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 1e9);
      all.insert(all.end(), {below, above, -below, -above});
    }
  }
  const std::string position = ZMCoordinate(-0.1278, 51.5074, 0.0, 0.0).description();
  for (const double altitude : all) {
    ZMCoordinate c(-0.1278, 51.5074, altitude, 0.0);
    ASSERT_EQ(c.description(), position + zelmora::platform::format(" MSL%+.1f", altitude))
        << altitude;
  }
}

// Minutes print at four decimals as the C library rounds them: the exact binary value to the
// nearest, a tie to even. The hard cases are the minutes whose product by 10^4 rounds to k + 0.5:
// the exact ties (an odd number of 1/32 minute) and the doubles next to a decimal tie
// (xx.xxxx5), a hair above or below it. Latitudes are scanned a few ulps around each.
TEST(CoordinateText, RoundsTiesAsSnprintfDoes) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> decimalTie(0, 599999);
  char expected[128];
  int exactTies = 0, nearTies = 0;
  for (const double degrees : {0.0, 7.0, 45.0, 89.0}) {
    for (int i = 0; i < 600; ++i) {
      const double target = i % 2 ? (decimalTie(rng) + 0.5) / 1e4 : (2 * i + 1) / 32.0;
      double probe = (degrees * 60.0 + target) / 60.0;
      for (int k = 0; k < 24; ++k) probe = std::nextafter(probe, 0.0);
      for (int k = 0; k < 48; ++k, probe = std::nextafter(probe, 90.0)) {
        ZMCoordinate c(0.0, probe, 0.0, 0.0);
        const double minutes = c.latitudeMinutes();
        if (minutes > 59.9999) continue;
        const double scaled = minutes * 1e4;
        if (scaled - std::floor(scaled) == 0.5) {
          ++(minutes * 32.0 == std::floor(minutes * 32.0) ? exactTies : nearTies);
        }
        std::snprintf(expected, sizeof expected, "%c%.0lf° %.4lf' %c%.0lf° %.4lf'",
                      c.latitudeHemisphere(), c.latitudeDegrees(), minutes, c.longitudeHemisphere(),
                      c.longitudeDegrees(), c.longitudeMinutes());
        ASSERT_EQ(c.description(), expected) << probe;
      }
    }
  }
  // The scan reaches the cases it is about.
  EXPECT_GT(exactTies, 100);
  EXPECT_GT(nearTies, 100);
}

struct ParseCase {
  std::string text;
  bool valid;
  double longitude, latitude, altitude;
};

std::string longDigits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('1' + i % 9);
  return s;
}

// The correctly rounded value of a decimal number, in no locale's notation but C's.
double valueOf(const std::string& number) {
  double v = 0.0;
  std::from_chars(number.data(), number.data() + number.size(), v);
  return v;
}

// The table that every entry form reads alike, byte for byte.
const std::vector<ParseCase>& parseCases() {
  static const std::vector<ParseCase> cases = {
      {"E12' 30.5\" N45 15.25\" MSL100", true, 12.5083333333, 45.2541666667, 100.0},
      {"W0' 7.668\" S33 52.128\" MSL-12.5", true, -0.1278, -33.8688, -12.5},
      {"E12'30.5\"N45 15.25\"MSL100", true, 12.5083333333, 45.2541666667, 100.0},
      {"E12' 30.5\"   \t N45 15.25\"", true, 12.5083333333, 45.2541666667, 0.0},  // no altitude
      {"E12' 30.5\" N45 15.25\" MSL", true, 12.5083333333, 45.2541666667, 0.0},
      {"E12' 30.5\" N45 15.25\" MSL7 and then more", true, 12.5083333333, 45.2541666667, 7.0},
      {"E+1e1' 0x1e\" N-0 .5\" MSL1e400", true, 10.5, 0.0083333333, HUGE_VAL},
      // Six position values are a coordinate whatever follows them.
      {"E12' 30.5\" N45 15.25", true, 12.5083333333, 45.2541666667, 0.0},
      {"E12' 30.5\" N45 15.25 MSL100", true, 12.5083333333, 45.2541666667, 0.0},
      {"E12' 30.5\" N45 15.25x\" MSL100", true, 12.5083333333, 45.2541666667, 0.0},
      // strtod's syntax: "0x" without a hex digit after it is the number 0, and a sign or "inf"
      // after it is not part of the number; an exponent without digits is not either.
      {"E1' 0\" N2 0x-5", true, 1.0, 2.0, 0.0},
      {"E1' 0\" N2 0xinf\" MSL1", true, 1.0, 2.0, 0.0},
      {"E1' 0\" N2 0x.", true, 1.0, 2.0, 0.0},
      {"E1' 0x.8\" N2 0X1P1\" MSL0x", true, 1.0 + 0.5 / 60, 2.0 + 2.0 / 60, 0.0},
      {"E1' 0\" N2 1e+\" MSL1", true, 1.0, 2.0 + 1.0 / 60, 0.0},
      {"E1' 0\" N2 60\" MSL1e", true, 1.0, 3.0, 1.0},
      {"E1' 0\" N2 60\" MSL0x1p-2000", true, 1.0, 3.0, 0.0},
      {"E1' 0\" N2 60\" MSL-nan(tag)", true, 1.0, 3.0, -std::numeric_limits<double>::quiet_NaN()},
      {"E1' 0\" N2 60\" MSLinfinit", true, 1.0, 3.0, HUGE_VAL},
      // Long runs of digits: more than a double holds, more than the 128 bytes a view is
      // copied into, and numbers whose value needs every digit.
      {"E1' 0\" N2 0\" MSL1" + std::string(30, '0'), true, 1.0, 2.0, 1e30},
      {"E1' 0\" N2 0\" MSL9007199254740993", true, 1.0, 2.0, 9007199254740992.0},
      {"E1' 0\" N2 0\" MSL9007199254740993." + std::string(200, '0') + "1", true, 1.0, 2.0,
       9007199254740994.0},
      {"E" + std::string(400, '9') + "e-400' 0\" N0 0\"", true, 1.0, 0.0, 0.0},
      {"E0' 0\" N0 0\" MSL" + longDigits(320) + "." + longDigits(320) + "e-300", true, 0.0, 0.0,
       valueOf(longDigits(320) + "." + longDigits(320) + "e-300")},
      {"E0' 0\" N0 0\" MSL-2" + std::string(310, '0') + "e-2", true, 0.0, 0.0, -HUGE_VAL},
      // Subnormals, and numbers just either side of half the least of them.
      {"E0' 0\" N0 0\" MSL4.9e-324", true, 0.0, 0.0, std::numeric_limits<double>::denorm_min()},
      {"E0' 0\" N0 0\" MSL0x1p-1074", true, 0.0, 0.0, std::numeric_limits<double>::denorm_min()},
      {"E0' 0\" N0 0\" MSL2.4703282292062327e-324", true, 0.0, 0.0, 0.0},
      {"E0' 0\" N0 0\" MSL-2.4703282292062328e-324", true, 0.0, 0.0,
       -std::numeric_limits<double>::denorm_min()},
      {"E0' 0\" N0 0\" MSL0." + std::string(307, '0') + "22250738585072011", true, 0.0, 0.0,
       2.2250738585072009e-308},
      // A decimal comma is no decimal point, whatever the locale: the number ends before it.
      {"E12' 30,5\" N45 15.25\"", false, 0, 0, 0},
      {"E12' 30\" N45 15,25\" MSL100", true, 12.5, 45.25, 0.0},
      {"E12' 30\" N45 15\" MSL100,5", true, 12.5, 45.25, 100.0},
      // Bytes that are no UTF-8: a hemisphere is any byte, and what follows the values is not
      // looked at.
      {"\xff"
       "12' 30\" \xc3"
       "45 15\"",
       true, 12.5, 45.25, 0.0},
      {"E12' 30\" \xc3\xa9"
       "45 15\"",
       false, 0, 0, 0},
      {"E12' 30\" N45 15\" MSL100\xed\xa0\x80\xfe", true, 12.5, 45.25, 100.0},
      {"E12' 30\xc2\xa0\" N45 15\"", false, 0, 0, 0},
      // A NUL ends the text, wherever it is.
      {std::string("E1' 0\" N2 0\"\0MSL5", 17), true, 1.0, 2.0, 0.0},
      {std::string("E1' 0\0\" N2 0\"", 13), false, 0, 0, 0},
      {std::string("\0E1' 0\" N2 0\"", 13), false, 0, 0, 0},
      {std::string("E1' 0\" N2 0\" MSL5\0"
                   "7",
                   19),
       true, 1.0, 2.0, 5.0},
      {"E1' 0\" N2 0\" MSL5" + std::string(200, ' ') + "and more", true, 1.0, 2.0, 5.0},
      // Not a coordinate: a position value is missing.
      {"N51° 30.4440' W0° 7.6680'", false, 0, 0, 0},  // the printed form does not read back
      {"E12' 30.5\" N45", false, 0, 0, 0},
      {"E12' 30.5\" N4515.25\"", false, 0, 0, 0},  // no gap to end the degrees
      {"E12 30.5\" N45 15.25\"", false, 0, 0, 0},
      {"E12' 30.5 N45 15.25\"", false, 0, 0, 0},
      {"E1e+' 30.5\" N45 15.25\"", false, 0, 0, 0},  // the number is 1, then "e+"
      {"E0x-1' 30.5\" N45 15.25\"", false, 0, 0, 0},
      {"E+-12' 30.5\" N45 15.25\"", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"E", false, 0, 0, 0},
      {" \t", false, 0, 0, 0},
  };
  return cases;
}

bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The coordinate read from `text` by every entry form, Text first. The view's bytes are a copy
// with nothing readable behind them, so that a reader looking past its end meets the sanitizer.
std::vector<std::pair<const char*, std::shared_ptr<ZMCoordinate>>> readEveryWay(
    const std::string& text) {
  const auto bytes = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), bytes.get());
  return {{"Text", ZMCoordinate::coordinateWithString(Text(text))},
          {"std::string", ZMCoordinate::coordinateWithString(text)},
          {"const char*", ZMCoordinate::coordinateWithString(text.c_str())},
          {"std::string_view",
           ZMCoordinate::coordinateWithString(std::string_view(bytes.get(), text.size()))}};
}

void readTheTableEveryWay() {
  for (const auto& c : parseCases()) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
    const auto all = readEveryWay(c.text);
    const auto& reference = all.front().second;
    for (const auto& [form, parsed] : all) {
      SCOPED_TRACE(form);
      if (!c.valid) {
        EXPECT_EQ(parsed, nullptr);
        continue;
      }
      ASSERT_NE(parsed, nullptr);
      EXPECT_NEAR(parsed->longitude(), c.longitude, 1e-9);
      EXPECT_NEAR(parsed->latitude(), c.latitude, 1e-9);
      if (std::isnan(c.altitude)) {
        EXPECT_TRUE(std::isnan(parsed->altitude()));
      } else {
        EXPECT_EQ(parsed->altitude(), c.altitude);
      }
      EXPECT_EQ(parsed->precision(), 0.0);
      // Every form gives the very bits of the Text form, NaN payloads and signed zeros too.
      EXPECT_TRUE(sameBits(parsed->longitude(), reference->longitude()));
      EXPECT_TRUE(sameBits(parsed->latitude(), reference->latitude()));
      EXPECT_TRUE(sameBits(parsed->altitude(), reference->altitude()));
      EXPECT_TRUE(sameBits(parsed->precision(), reference->precision()));
    }
  }
}

TEST(CoordinateText, Parsed) {
  readTheTableEveryWay();
  // Absent and empty texts, in each form.
  EXPECT_EQ(ZMCoordinate::coordinateWithString(nullptr), nullptr);
  EXPECT_EQ(ZMCoordinate::coordinateWithString(Text()), nullptr);
  EXPECT_EQ(ZMCoordinate::coordinateWithString(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(ZMCoordinate::coordinateWithString(std::string_view()), nullptr);
  EXPECT_EQ(ZMCoordinate::coordinateWithString(std::string()), nullptr);
  EXPECT_EQ(ZMCoordinate::coordinateWithString(""), nullptr);
}

// A program may run under a locale with a decimal comma; the reader keeps the C locale's
// notation, as strtod would not.
TEST(CoordinateText, ParsedAlikeUnderADecimalCommaLocale) {
  ZELMORA_REQUIRE_PROGRAM("localedef");
  std::string made = (std::filesystem::temp_directory_path() / "zelmora-locale-XXXXXX").string();
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      ::unsetenv("LOCPATH");
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{made};
  const std::string command =
      "localedef -i de_DE -f UTF-8 " + made + "/de_DE.UTF-8 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ::setenv("LOCPATH", made.c_str(), 1);
  locale_t german = nullptr;
  {
#ifdef ZELMORA_TEST_ASAN
    // glibc keeps the search path it parsed from $LOCPATH and never frees it.
    __lsan::ScopedDisabler notALeakOfOurs;
#endif
    german = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  }
  ASSERT_NE(german, static_cast<locale_t>(nullptr));
  const locale_t previous = ::uselocale(german);
  EXPECT_EQ(std::strtod("2,5", nullptr), 2.5);  // the locale really is in force
  readTheTableEveryWay();
  ::uselocale(previous);
  ::freelocale(german);
}

// The string and C-string forms read the caller's bytes where they are: beyond the coordinate
// itself, a reading allocates nothing (the Text a caller's string would otherwise become took
// two allocations and a copy).
TEST(CoordinateText, StringFormsMakeNoText) {
  const std::string text = "E12' 30.5\" N45 15.25\" MSL100";
  const auto count = [](auto read) {
    read();  // the coordinate's block, from then on a spare one
    const long before = zelmora::test::allocationCount();
    for (int i = 0; i < 100; ++i) read();
    return zelmora::test::allocationCount() - before;
  };
  const long coordinates = count([] { return ZMCoordinate::coordinate(); });
  EXPECT_EQ(count([&] { return ZMCoordinate::coordinateWithString(text); }), coordinates);
  EXPECT_EQ(count([&] { return ZMCoordinate::coordinateWithString(text.c_str()); }), coordinates);
  EXPECT_EQ(count([&] { return ZMCoordinate::coordinateWithString(std::string_view(text)); }),
            coordinates);
  EXPECT_EQ(count([] { return ZMCoordinate::coordinateWithString("E12' 30.5\" N45 15.25\""); }),
            coordinates);
  // The count sees allocations, or the test would prove nothing.
  EXPECT_GT(count([&] { return ZMCoordinate::coordinateWithString(Text(text)); }), coordinates);
}

// Digits are read up to 8 bytes at a time: numbers whose runs of digits fill a block or spill
// out of it, which end the text (the last block then overlaps what came before) or are
// followed by bytes that look like digits to a careless test, each in every place of the form.
TEST(CoordinateText, NumbersAcrossTheBlocksTheyAreReadIn) {
  const char* const numbers[] = {"7",
                                 "1234567",
                                 "12345678",
                                 "123456789",
                                 "1234567.1234567",
                                 "1234567.12345678",
                                 "0.1234567",
                                 ".12345678",
                                 "7.",
                                 "99999999.9",
                                 "999999999999999",
                                 "9999999999999999",
                                 "0.0000000000000001"};
  // "\x35" is a 5, written so that the escape before it ends there.
  const std::string after[] = {"", "\xfa", "\xff\x35", std::string(1, '\0') + "5", "/", ":"};
  for (const char* number : numbers) {
    const double value = std::strtod(number, nullptr);
    for (const std::string& tail : after) {
      const std::string texts[] = {
          std::string("E") + number + "' 1\" N2 3" + tail,    // longitude degrees
          std::string("E1' ") + number + "\" N2 3" + tail,    // longitude minutes
          std::string("E1' 2\" N3 ") + number + tail,         // latitude minutes, at the end
          std::string("E1' 2\" N3 4\" MSL") + number + tail,  // altitude, at the end
          std::string("E1' 2\" N3 4\" MSL") + number + tail + " and more text after it",
      };
      const double expected[][3] = {
          {value + 1 / 60.0, 2 + 3 / 60.0, 0.0}, {1 + value / 60.0, 2 + 3 / 60.0, 0.0},
          {1 + 2 / 60.0, 3 + value / 60.0, 0.0}, {1 + 2 / 60.0, 3 + 4 / 60.0, value},
          {1 + 2 / 60.0, 3 + 4 / 60.0, value},
      };
      for (std::size_t k = 0; k < std::size(texts); ++k) {
        SCOPED_TRACE(testing::Message() << "text \"" << texts[k] << "\"");
        const auto parsed = ZMCoordinate::coordinateWithString(texts[k]);
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(parsed->longitude(), expected[k][0]);
        EXPECT_EQ(parsed->latitude(), expected[k][1]);
        EXPECT_EQ(parsed->altitude(), expected[k][2]);
      }
    }
  }
  // Texts shorter than a block.
  EXPECT_EQ(ZMCoordinate::coordinateWithString("E1'2"), nullptr);
  EXPECT_EQ(ZMCoordinate::coordinateWithString("E12"), nullptr);
  const auto shortest = ZMCoordinate::coordinateWithString("E1'2\"N3 4");
  ASSERT_NE(shortest, nullptr);
  EXPECT_EQ(shortest->latitude(), 3 + 4 / 60.0);
}

TEST(CoordinateText, FailedParseLeavesTheObjectAlone) {
  ZMCoordinate c(1, 2, 3, 4);
  EXPECT_FALSE(c.initWithString("garbage"));
  EXPECT_EQ(c.longitude(), 1);
  EXPECT_EQ(c.precision(), 4);
  EXPECT_TRUE(c.initWithString("W1' 30\" S2 15\""));
  EXPECT_EQ(c.longitude(), -1.5);
  EXPECT_EQ(c.latitude(), -2.25);
  EXPECT_EQ(c.precision(), 0.0);
}

}  // namespace

// --- The reader beside the C scan of its format ---

// Texts built from pieces of the parse format, well-formed and broken: odd hemisphere bytes,
// numbers in every notation strtod knows and some it does not, separators present, missing or
// wrong, and trailing junk; some then lose, gain or change a byte, or are cut short.
class TextGenerator {
 public:
  explicit TextGenerator(std::uint64_t seed) : rng_(seed) {}

  std::string next() {
    std::string t;
    t += hemisphere();
    t += number();
    t += mostly(kApostrophes);
    t += space();
    t += number();
    t += mostly(kQuotes);
    t += space();
    t += hemisphere();
    t += number();
    t += mostly(kGaps);
    if (chance(0.5)) t += pick(kWhite);
    t += number();
    if (chance(0.8)) {
      t += mostly(kQuotes);
      t += space();
      t += mostly(kMsl);
      t += number();
      t += pick(kTails);
    }
    return mutate(std::move(t));
  }

 private:
  // The first of each list is what the format wants, the others some of what it does not.
  static constexpr const char* kHemispheres[] = {"", "e", "w", " ", "'", "\"", "1", "-", "\t", "."};
  static constexpr const char* kApostrophes[] = {"'", "", "\"", " '"};
  static constexpr const char* kQuotes[] = {"\"", "", "'", " \"", "\"\""};
  static constexpr const char* kSpaces[] = {" ", "x", "'"};
  static constexpr const char* kGaps[] = {" ", "", "x", "+"};
  static constexpr const char* kMsl[] = {"MSL", "MS", "msl", "", "MSLMSL", "M SL"};
  static constexpr const char* kTails[] = {"", "", "", " and more", "\"", "e5", "x1", "(", "."};
  static constexpr const char* kWhite[] = {" ", " ", "", "", "  ", "\t", "\n\v\f\r "};
  // Numbers in every form strtod reads.
  static constexpr const char* kNumbers[] = {"0",
                                             "12",
                                             "-7",
                                             "+3",
                                             "51.5074",
                                             "-0.1278",
                                             ".5",
                                             "5.",
                                             "-.25",
                                             "1e3",
                                             "1E-3",
                                             "2.5e+2",
                                             "1e400",
                                             "-1e400",
                                             "1e-400",
                                             "4.9e-324",
                                             "2e-320",
                                             "00012.5000",
                                             "0x1A",
                                             "0X1p4",
                                             "0x.8",
                                             "0x1.8p-1",
                                             "0x1p-1074",
                                             "0x1p-1080",
                                             "0x1p99999",
                                             "-0x10",
                                             "inf",
                                             "-INF",
                                             "infinity",
                                             "Infinity",
                                             "nan",
                                             "-NaN",
                                             "59.999994",
                                             "179.99999999",
                                             "123456789012345678901234567890",
                                             "0.000000000000000000000000000001",
                                             "9007199254740993",
                                             "0x1e",
                                             "0x1e+5"};
  // Texts where a number is shorter than it looks, or absent.
  static constexpr const char* kOddNumbers[] = {
      "1e",   "1e+",   "2E-",     "0x",  "0x-5",    "0x+1", "0xinf", "0x.", "0xg",
      "0x1p", "0x1p+", "infinit", "in",  "nan(12)", "nan(", "nanx",  "+-1", "--1",
      "-",    "+",     ".",       ".e1", "e5",      "x",    ""};

  template <std::size_t N>
  const char* pick(const char* const (&choices)[N]) {
    return choices[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng_)];
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  // The right piece nine times in ten, else a wrong one.
  template <std::size_t N>
  const char* mostly(const char* const (&choices)[N]) {
    if (chance(0.9)) return choices[0];
    return choices[std::uniform_int_distribution<std::size_t>(1, N - 1)(rng_)];
  }
  std::string hemisphere() {
    const char* wrong = mostly(kHemispheres);
    if (*wrong) return wrong;
    return std::string(1, "EWNS"[std::uniform_int_distribution<int>(0, 3)(rng_)]);
  }
  std::string space() { return chance(0.9) ? pick(kWhite) : mostly(kSpaces); }

  std::string number() {
    std::string n;
    if (chance(0.2)) n += pick(kWhite);  // a number may follow white space
    const double roll = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (roll < 0.03) return n + pick(kOddNumbers);
    if (roll < 0.6) {
      // A random decimal with a random number of digits and decimals.
      char text[64];
      const double v = std::uniform_real_distribution<double>(-200, 200)(rng_);
      std::snprintf(text, sizeof text, "%.*f", std::uniform_int_distribution<int>(0, 17)(rng_), v);
      return n + text;
    }
    return n + pick(kNumbers);
  }

  std::string mutate(std::string t) {
    const double roll = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (t.empty() || roll < 0.7) return t;
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, t.size() - 1)(rng_);
    static constexpr char kBytes[] = " \t'\"0123456789.+-eExXpPnNiIsSwWM\x01\xb0\xff";
    const char byte =
        kBytes[std::uniform_int_distribution<std::size_t>(0, sizeof kBytes - 2)(rng_)];
    if (roll < 0.775) {
      t.erase(at, 1);
    } else if (roll < 0.85) {
      t.insert(at, 1, byte);
    } else if (roll < 0.925) {
      t[at] = byte;
    } else {
      t.resize(at);
    }
    return t;
  }

  std::mt19937_64 rng_;
};

// The C scan under the C locale whatever the program's, with where each number began and
// ended (-1 where the scan did not get there).
struct Scan {
  int count = 0;
  char lonHemisphere = 0, latHemisphere = 0;
  double values[5] = {};  // lon degrees, lon minutes, lat degrees, lat minutes, altitude
  int begin[5] = {-1, -1, -1, -1, -1}, end[5] = {-1, -1, -1, -1, -1};
};

class CLocale {
 public:
  CLocale() : c_(newlocale(LC_ALL_MASK, "C", nullptr)), previous_(uselocale(c_)) {}
  ~CLocale() {
    uselocale(previous_);
    freelocale(c_);
  }
  locale_t get() const { return c_; }

 private:
  locale_t c_;
  locale_t previous_;
};

Scan scanWithSscanf(const std::string& text) {
  Scan s;
  double* v = s.values;
  s.count = std::sscanf(text.c_str(), "%c%n%lf%n' %n%lf%n\" %c%n%lf%n %n%lf%n\" MSL%n%lf%n",
                        &s.lonHemisphere, &s.begin[0], &v[0], &s.end[0], &s.begin[1], &v[1],
                        &s.end[1], &s.latHemisphere, &s.begin[2], &v[2], &s.end[2], &s.begin[3],
                        &v[3], &s.end[3], &s.begin[4], &v[4], &s.end[4]);
  return s;
}

// glibc's scan reads some numbers otherwise than strtod, whose syntax the reader follows: it
// takes a bare exponent marker ("1e+") or "0x." as part of the number, and refuses "0x" without
// digits, "nan(...)" and a cut "infinity" that strtod reads a prefix of. A text that meets one
// of these is left to the table above.
bool scanFollowsStrtod(const std::string& text, const Scan& s, locale_t c) {
  for (int k = 0; k < 5; ++k) {
    if (s.begin[k] < 0) break;
    char* stop = nullptr;
    const char* from = text.c_str() + s.begin[k];
    strtod_l(from, &stop, c);
    const long strtodLength = stop - from;
    const long scanLength = s.end[k] < 0 ? 0 : s.end[k] - s.begin[k];
    if (strtodLength != scanLength) return false;
    if (s.end[k] < 0) break;
  }
  return true;
}

bool sameValue(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

TEST(CoordinateText, AgreesWithTheCScanOfItsFormat) {
  const CLocale c;
  TextGenerator generator(20261223);
  int compared = 0, coordinates = 0, withAltitude = 0, refused = 0, leftToTable = 0;
  for (int i = 0; i < 6000; ++i) {
    const std::string text = generator.next();
    const Scan s = scanWithSscanf(text);
    if (!scanFollowsStrtod(text, s, c.get())) {
      ++leftToTable;
      continue;
    }
    ++compared;
    SCOPED_TRACE(testing::Message() << "text \"" << text << "\", the scan read " << s.count);
    const auto parsed = ZMCoordinate::coordinateWithString(text);
    if (s.count < 6) {
      ++refused;
      EXPECT_EQ(parsed, nullptr);
      continue;
    }
    ++coordinates;
    withAltitude += s.count == 7;
    ASSERT_NE(parsed, nullptr);
    const auto expected = ZMCoordinate::coordinateWithLongitudeHemisphere(
        s.lonHemisphere, s.values[0], s.values[1], s.latHemisphere, s.values[2], s.values[3],
        s.count == 7 ? s.values[4] : 0.0, 0.0);
    EXPECT_TRUE(sameValue(parsed->longitude(), expected->longitude()))
        << parsed->longitude() << " against " << expected->longitude();
    EXPECT_TRUE(sameValue(parsed->latitude(), expected->latitude()))
        << parsed->latitude() << " against " << expected->latitude();
    EXPECT_TRUE(sameValue(parsed->altitude(), expected->altitude()))
        << parsed->altitude() << " against " << expected->altitude();
    EXPECT_EQ(parsed->precision(), 0.0);
  }
  // The generator must reach both sides and keep the cases it leaves to the table few.
  EXPECT_GT(coordinates, 1000);
  EXPECT_GT(withAltitude, 500);
  EXPECT_GT(refused, 1000);
  EXPECT_LT(leftToTable, compared / 5);
  std::printf(
      "compared %d texts: %d coordinates (%d with altitude), %d refused; %d left to the "
      "table\n",
      compared, coordinates, withAltitude, refused, leftToTable);
}

// Numbers of hundreds of digits, where the value cannot be told from the exponent alone: a
// fraction of 323 zeros has none and underflows, 311 digits with a negative exponent
// overflow; others come back into range only through their exponent, or land among the
// subnormals, or need every digit to round. Each is read where the text begins and where it
// ends, and must give strtod's value, its sign and the length it reads.
TEST(CoordinateText, LongNumbersReadAsStrtodReadsThem) {
  const CLocale c;
  const std::string zeros300(300, '0'), digits320 = [] {
    std::string s;
    for (int i = 0; i < 320; ++i) s += static_cast<char>('1' + i % 9);
    return s;
  }();
  const std::string numbers[] = {
      "0." + std::string(323, '0') + "1",          // below half the least subnormal: 0
      "-0." + std::string(323, '0') + "1",         // -0
      "2" + std::string(310, '0') + "e-2",         // 2e308: overflows despite the e-2
      "2" + std::string(310, '0') + "e-20",        // 2e290
      "1" + std::string(400, '0'),                 // overflows
      std::string(400, '9') + "e-400",             // rounds to 1
      "0." + std::string(400, '0') + "1e400",      // 0.1
      "0." + zeros300 + "1e99999999999999999999",  // overflows
      "1e-99999999999999999999",                   // underflows
      digits320 + "." + digits320 + "e-300",       // 320 digits either side of the point
      "0." + digits320 + digits320,
      "0." + std::string(320, '0') + "1",  // subnormal
      "2.4703282292062327e-324",           // just below half the least: 0
      "2.4703282292062328e-324",           // just above: the least subnormal
      "0." + std::string(307, '0') + "22250738585072011" + zeros300,  // the largest subnormal
      "9007199254740993." + zeros300,                                 // a tie: to even, ...992
      "9007199254740993." + zeros300 + "1",                           // past the tie: ...994
      "0x1p-1075",  // a hex tie below the least: 0
      "0x" + std::string(300, 'f') + "p-1200",
      "0x1p1024",  // overflows
  };
  for (const std::string& number : numbers) {
    char* stop = nullptr;
    const double value = strtod_l(number.c_str(), &stop, c.get());
    ASSERT_EQ(*stop, '\0') << number;  // the whole of each is one number
    const std::string texts[] = {"E" + number + "' 0\" N0 0\" MSL" + number,
                                 "E0' 0\" N0 0\" MSL" + number + "\" and more"};
    for (const std::string& text : texts) {
      SCOPED_TRACE(testing::Message() << "text \"" << text << "\"");
      const auto parsed = ZMCoordinate::coordinateWithString(text);
      ASSERT_NE(parsed, nullptr);
      EXPECT_EQ(std::signbit(parsed->altitude()), std::signbit(value));
      EXPECT_TRUE(sameValue(parsed->altitude(), value))
          << std::hexfloat << parsed->altitude() << " against " << value;
    }
    const auto first = ZMCoordinate::coordinateWithString(texts[0]);
    ASSERT_NE(first, nullptr);
    const auto expected =
        ZMCoordinate::coordinateWithLongitudeHemisphere('E', value, 0.0, 'N', 0.0, 0.0, value, 0.0);
    EXPECT_TRUE(sameValue(first->longitude(), expected->longitude())) << number;
  }
}

// A coordinate of a class with a description of its own.
class ZMLabelledCoordinate : public ZMCoordinate {
 public:
  using ZMCoordinate::ZMCoordinate;
  std::string description() const override { return "labelled"; }
};

// A logged update's text is written in place, piece by piece: the notification, its
// dictionary and a plain coordinate append their descriptions; every other class, the special
// kinds and a subclass with a description() of its own included, gives its description().
// Against the pieces' own description(), through "%@" as the log asks for it, and with a field
// (padded from the whole text).
TEST(CoordinateText, DescriptionsAppendedInPlaceAreTheDescriptions) {
  using zelmora::platform::Dictionary;
  using zelmora::platform::Notification;
  using zelmora::platform::Object;
  const std::shared_ptr<ZMCoordinate> objects[] = {
      std::make_shared<ZMCoordinate>(4.8357, 45.764, 168.0, 4.5),
      std::make_shared<ZMCoordinate>(-0.1278, 51.5074, 0.0, 0.0),
      std::make_shared<ZMCoordinate>(-0.1278, -51.5074, -12.25, 0.0),
      ZMCoordinate::nowhere(),
      ZMCoordinate::anywhere(),
      ZMCoordinate::restricted(),
      std::make_shared<ZMLabelledCoordinate>(1.0, 2.0, 3.0, 0.0)};
  for (const auto& coordinate : objects) {
    SCOPED_TRACE(coordinate->description());
    std::string text = "at ";
    coordinate->appendDescription(text);
    EXPECT_EQ(text, "at " + coordinate->description());
    auto info = std::make_shared<Dictionary>();
    info->setObject(coordinate, "first");
    info->setObject(std::make_shared<Object>(), "second");
    info->setObject(std::make_shared<ZMLabelledCoordinate>(0.0, 0.0, 0.0, 0.0), "third");
    text = "{";
    info->appendDescription(text);
    EXPECT_EQ(text, "{" + info->description());
    EXPECT_EQ(info->description(),
              "{first = " + coordinate->description() +
                  "; second = " + zelmora::platform::describe(info->objectForKey("second").get()) +
                  "; third = labelled;}");
    const Notification posted("kZMLocationUpdate", coordinate, info);
    const std::string expected =
        "<Notification: " + zelmora::platform::format("%p", &posted) +
        "> {name = kZMLocationUpdate; object = " + coordinate->description() +
        "; userInfo = " + info->description() + "}";
    EXPECT_EQ(posted.description(), expected);
    EXPECT_EQ(zelmora::platform::format("onLocationUpdate:%@", posted),
              "onLocationUpdate:" + expected);
    EXPECT_EQ(zelmora::platform::format("%400@|%-400@|%.12@", posted, posted, posted),
              std::string(400 - expected.size(), ' ') + expected + "|" + expected +
                  std::string(400 - expected.size(), ' ') + "|" + expected.substr(0, 12));
  }
  const Notification empty(nullptr, nullptr, nullptr);
  EXPECT_EQ(zelmora::platform::format("%@", empty),
            "<Notification: " + zelmora::platform::format("%p", &empty) +
                "> {name = (null); object = (null); userInfo = (null)}");
}
