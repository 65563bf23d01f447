#include "zelmora/platform/time_text.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace zelmora::platform {
namespace {

using namespace std::chrono;

// A time zone of the test's own, given as a POSIX rule so that no zone database is needed;
// the tester's own comes back with the scope's end.
class WithTimeZone {
 public:
  explicit WithTimeZone(const char* rule) {
    tz_.emplace("TZ", rule);
    ::tzset();
  }
  ~WithTimeZone() {
    tz_.reset();
    ::tzset();
  }
  WithTimeZone(const WithTimeZone&) = delete;
  WithTimeZone& operator=(const WithTimeZone&) = delete;

 private:
  std::optional<test::ScopedEnv> tz_;
};

struct TimeCase {
  system_clock::time_point time;
  TimeZone zone;
  const char* text;
};

TEST(TimeText, IsTheCivilTimeToTheMillisecondTruncatedTowardThePast) {
  const system_clock::time_point epoch{};
  const auto day = sys_days{year{2026} / December / 22};
  const auto summer = sys_days{year{2026} / July / 1} + hours(12);
  const TimeCase cases[] = {
      {epoch, TimeZone::Utc, "1970-01-01T00:00:00.000Z"},
      {epoch - milliseconds(1), TimeZone::Utc, "1969-12-31T23:59:59.999Z"},
      {epoch - microseconds(1), TimeZone::Utc, "1969-12-31T23:59:59.999Z"},
      {epoch - milliseconds(1500), TimeZone::Utc, "1969-12-31T23:59:58.500Z"},
      {day + hours(16) + minutes(31) + seconds(29) + microseconds(42999), TimeZone::Utc,
       "2026-12-22T16:31:29.042Z"},
      {sys_days{year{2024} / February / 29} + hours(23) + minutes(59), TimeZone::Utc,
       "2024-02-29T23:59:00.000Z"},
      {system_clock::time_point::min(), TimeZone::Utc, "1677-09-21T00:12:43.145Z"},
      {system_clock::time_point::max(), TimeZone::Utc, "2262-04-11T23:47:16.854Z"},
      // Central European time: an hour ahead in winter, two in summer.
      {day + hours(16) + minutes(31) + seconds(29) + microseconds(42999), TimeZone::Local,
       "2026-12-22 17:31:29.042"},
      {summer, TimeZone::Local, "2026-07-01 14:00:00.000"},
      {day - hours(1) - microseconds(1), TimeZone::Local, "2026-12-21 23:59:59.999"},
  };
  const WithTimeZone central("CET-1CEST,M3.5.0,M10.5.0/3");
  for (const auto& c : cases)
    EXPECT_EQ(timeText(c.time, c.zone), c.text)
        << "zone " << (c.zone == TimeZone::Utc ? "UTC" : "local") << ", "
        << duration_cast<nanoseconds>(c.time.time_since_epoch()).count() << " ns";
}

// Against the C library's own printing of the broken-down time, over the clock's whole range
// in both zones.
TEST(TimeText, AgreesWithSnprintfOfTheBrokenDownTime) {
  const WithTimeZone central("CET-1CEST,M3.5.0,M10.5.0/3");
  std::mt19937_64 random(27);
  std::uniform_int_distribution<std::int64_t> nanoseconds(
      system_clock::time_point::min().time_since_epoch().count(),
      system_clock::time_point::max().time_since_epoch().count());
  for (int i = 0; i < 20000; ++i) {
    const system_clock::time_point time{system_clock::duration(nanoseconds(random))};
    const auto ms = floor<milliseconds>(time);
    const auto second = floor<seconds>(ms);
    const time_t whole = static_cast<time_t>(second.time_since_epoch().count());
    for (const TimeZone zone : {TimeZone::Utc, TimeZone::Local}) {
      tm civil{};
      if (zone == TimeZone::Utc)
        ::gmtime_r(&whole, &civil);
      else
        ::localtime_r(&whole, &civil);
      char expected[64];
      std::snprintf(expected, sizeof expected, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d%s",
                    civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday,
                    zone == TimeZone::Utc ? 'T' : ' ', civil.tm_hour, civil.tm_min, civil.tm_sec,
                    static_cast<int>((ms - second).count()), zone == TimeZone::Utc ? "Z" : "");
      ASSERT_EQ(timeText(time, zone), expected) << time.time_since_epoch().count() << " ns";
    }
  }
}

}  // namespace
}  // namespace zelmora::platform
