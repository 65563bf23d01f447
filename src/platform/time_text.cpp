#include "zelmora/platform/time_text.h"

#include <time.h>

#include <cstdio>

namespace zelmora::platform {

std::string timeText(std::chrono::system_clock::time_point time, TimeZone zone) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const auto second = floor<seconds>(ms);
  const time_t whole = static_cast<time_t>(second.time_since_epoch().count());
  tm civil{};
  if (zone == TimeZone::Utc)
    ::gmtime_r(&whole, &civil);
  else
    ::localtime_r(&whole, &civil);
  const bool utc = zone == TimeZone::Utc;
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d%s",
                                   civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday,
                                   utc ? 'T' : ' ', civil.tm_hour, civil.tm_min, civil.tm_sec,
                                   static_cast<int>((ms - second).count()), utc ? "Z" : "");
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace zelmora::platform
