#include "zelmora/platform/time_text.h"

#include <time.h>

#include <cstdio>

namespace zelmora::platform {

namespace {

// The calendar fields of one second in the zone asked for.
tm civilTime(time_t whole, TimeZone zone) {
  tm civil{};
  if (zone == TimeZone::Utc)
    ::gmtime_r(&whole, &civil);
  else
    ::localtime_r(&whole, &civil);
  return civil;
}

// Writes "YYYY-MM-DD?hh:mm:ss." for a four-digit year into text (20 bytes), ? being "T" in UTC
// and a space in local time. By hand: snprintf's parsing of the format was most of a JSON
// line's time text. Every field has its fixed width here, as the format below gives it.
void writeSecond(char* p, const tm& civil, bool utc) {
  const auto digits = [&p](int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
    p += width;
  };
  digits(civil.tm_year + 1900, 4);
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
  *p = '.';
}

constexpr std::size_t kSecondLength = 20;  // "YYYY-MM-DDThh:mm:ss."

// The milliseconds, and "Z" in UTC, behind the second's text.
void appendMillis(std::string& out, int millis, bool utc) {
  const char tail[] = {static_cast<char>('0' + millis / 100),
                       static_cast<char>('0' + millis / 10 % 10),
                       static_cast<char>('0' + millis % 10), 'Z'};
  out.append(tail, utc ? 4 : 3);
}

// For the years without four digits, which no time point of the system clock reaches.
void appendOtherYear(std::string& out, const tm& civil, int millis, bool utc) {
  char buffer[64];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d%s",
                    civil.tm_year + 1900, civil.tm_mon + 1, civil.tm_mday, utc ? 'T' : ' ',
                    civil.tm_hour, civil.tm_min, civil.tm_sec, millis, utc ? "Z" : "");
  out.append(buffer, static_cast<std::size_t>(length));
}

struct Split {
  time_t second;
  int millis;
};

Split split(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const auto second = floor<seconds>(ms);
  return {static_cast<time_t>(second.time_since_epoch().count()),
          static_cast<int>((ms - second).count())};
}

bool fourDigitYear(const tm& civil) {
  return civil.tm_year + 1900 >= 1000 && civil.tm_year + 1900 <= 9999;
}

// The latest second's text in one zone, on one thread.
struct SecondText {
  time_t second = 0;
  bool valid = false;
  char text[kSecondLength] = {};
};
thread_local SecondText latestSecond[2];  // by TimeZone

}  // namespace

std::string timeText(std::chrono::system_clock::time_point time, TimeZone zone) {
  const Split at = split(time);
  const tm civil = civilTime(at.second, zone);
  const bool utc = zone == TimeZone::Utc;
  std::string text;
  if (!fourDigitYear(civil)) {
    appendOtherYear(text, civil, at.millis, utc);
    return text;
  }
  char second[kSecondLength];
  writeSecond(second, civil, utc);
  text.reserve(kSecondLength + 4);
  text.append(second, kSecondLength);
  appendMillis(text, at.millis, utc);
  return text;
}

void appendTimeText(std::string& out, std::chrono::system_clock::time_point time, TimeZone zone) {
  const Split at = split(time);
  const bool utc = zone == TimeZone::Utc;
  SecondText& latest = latestSecond[utc ? 0 : 1];
  if (!latest.valid || latest.second != at.second) {
    const tm civil = civilTime(at.second, zone);
    if (!fourDigitYear(civil)) return appendOtherYear(out, civil, at.millis, utc);
    writeSecond(latest.text, civil, utc);
    latest.second = at.second;
    latest.valid = true;
  }
  out.append(latest.text, kSecondLength);
  appendMillis(out, at.millis, utc);
}

}  // namespace zelmora::platform
