#include "zelmora/platform/time_text.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// The appending form keeps the latest second's calendar: against the plain form, over times
// that stay in one second, step across seconds, go back to an earlier one and alternate zones.
TEST(TimeText, AppendedIsThePlainTextWhereverTheSecondsGo) {
  const WithTimeZone central("CET-1CEST,M3.5.0,M10.5.0/3");
  const auto start = sys_days{year{2026} / October / 25} + minutes(59) + seconds(59);
  std::vector<system_clock::time_point> times;
  for (int i = 0; i < 40; ++i) times.push_back(start + milliseconds(97 * i));  // past 01:00 UTC
  times.push_back(start);  // an earlier second again
  times.push_back(system_clock::time_point{} - microseconds(1));
  times.push_back(system_clock::time_point{} - microseconds(1));
  times.push_back(system_clock::time_point::min());
  times.push_back(system_clock::time_point::max());
  std::mt19937_64 random(27);
  std::uniform_int_distribution<int> step(0, 1500);
  system_clock::time_point t = start;
  for (int i = 0; i < 2000; ++i) times.push_back(t += milliseconds(step(random)));
  for (const auto time : times) {
    for (const TimeZone zone : {TimeZone::Utc, TimeZone::Local, TimeZone::Utc}) {
      std::string appended = "head:";
      appendTimeText(appended, time, zone);
      ASSERT_EQ(appended, "head:" + timeText(time, zone)) << time.time_since_epoch().count();
    }
  }
}

// A zone changed and applied shows in the appending form from the next second on: the cache is
// of one second, not of the zone's first use.
TEST(TimeText, AppendedFollowsANewZoneFromTheNextSecond) {
  const auto noon = sys_days{year{2026} / December / 22} + hours(12);
  std::string text;
  {
    const WithTimeZone central("CET-1");
    appendTimeText(text, noon, TimeZone::Local);
    EXPECT_EQ(text, "2026-12-22 13:00:00.000");
  }
  const WithTimeZone india("IST-5:30");
  text.clear();
  appendTimeText(text, noon + seconds(1), TimeZone::Local);
  EXPECT_EQ(text, timeText(noon + seconds(1), TimeZone::Local));
  EXPECT_EQ(text, "2026-12-22 17:30:01.000");
}

}  // namespace
}  // namespace zelmora::platform
