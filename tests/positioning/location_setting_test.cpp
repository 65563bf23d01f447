// How a ZELMORA_LOCATION setting splits into its scheme, body and query.
#include <gtest/gtest.h>

#include <string>

#include "positioning/backend_support.h"

using zelmora::positioning::LocationSetting;

namespace {

struct SplitCase {
  std::string text, scheme, body, query;
};

// GoogleTest finds this by argument type and shows the setting in a failure, not the bytes of the
// struct.
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class SettingSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SettingSplit, FindsSchemeBodyAndQuery) {
  const SplitCase& c = GetParam();
  const LocationSetting s = LocationSetting::split(c.text);
  EXPECT_EQ(s.text, c.text);
  EXPECT_EQ(s.scheme, c.scheme);
  EXPECT_EQ(s.body, c.body);
  EXPECT_EQ(s.query, c.query);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingSplit,
    ::testing::Values(
        SplitCase{"", "", "", ""}, SplitCase{"geoclue", "geoclue", "", ""},
        SplitCase{"geoclue:org.example.Maps", "geoclue", "org.example.Maps", ""},
        SplitCase{"geoclue?accuracy=city", "geoclue", "", "accuracy=city"},
        SplitCase{"geoclue:maps?accuracy=street", "geoclue", "maps", "accuracy=street"},
        SplitCase{"nmea:/dev/ttyACM0?baud=9600", "nmea", "/dev/ttyACM0", "baud=9600"},
        SplitCase{"nmea:/a?b/log?speed=2", "nmea", "/a?b/log", "speed=2"},
        SplitCase{"auto?gpsd=gpsd://127.0.0.1:3000", "auto", "", "gpsd=gpsd://127.0.0.1:3000"},
        SplitCase{"fixed:1,2", "fixed", "1,2", ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A key without "=" gives an empty string and a missing key gives nullopt, so a caller can tell a
// bare flag from one that was not set.
TEST(SettingParameter, FindsAKeyAmongOthers) {
  const LocationSetting s = LocationSetting::split("geoclue?x=1&accuracy=city&flag");
  EXPECT_EQ(s.parameter("accuracy"), "city");
  EXPECT_EQ(s.parameter("flag"), "");
  EXPECT_EQ(s.parameter("absent"), std::nullopt);
}

}  // namespace
