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
  const int year = civil.tm_year + 1900;
  const int millis = static_cast<int>((ms - second).count());
  if (year >= 1000 && year <= 9999) {
    // The common case by hand: snprintf's parsing of the format was most of a JSON line's time
    // text. Every field has its fixed width here, as the format below gives it.
    char text[32];
    char* p = text;
    const auto digits = [&p](int value, int width) {
      for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
      p += width;
    };
    digits(year, 4);
    *p++ = '-';
    digits(civil.tm_mon + 1, 2);
    *p++ = '-';
    digits(civil.tm_mday, 2);
    *p++ = utc ? 'T' : ' ';
    digits(civil.tm_hour, 2);
    *p++ = ':';
    digits(civil.tm_min, 2);
    *p++ = ':';
    digits(civil.tm_sec, 2);
    *p++ = '.';
    digits(millis, 3);
    if (utc) *p++ = 'Z';
    return std::string(text, p);
  }
  char buffer[64];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d%s",
                    civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday, utc ? 'T' : ' ',
                    civil.tm_hour, civil.tm_min, civil.tm_sec, millis, utc ? "Z" : "");
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace zelmora::platform
