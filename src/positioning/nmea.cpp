#include "nmea.h"

#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelmora::positioning {

const double kNmeaMetresPerHdop = 5.0;

namespace {

constexpr int kMsPerDay = 24 * 60 * 60 * 1000;

// The digit's value, or more than 9 for a character that is not one.
unsigned digitOf(char c) {
  return static_cast<unsigned char>(c) - unsigned{'0'};
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A field of that one letter. (Compared as a character: `field == "A"` would call memcmp.)
bool isLetter(std::string_view field, char letter) {
  return field.size() == 1 && field[0] == letter;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The powers of ten that a number of at most 19 digits needs, as doubles (exact up to 1e22).
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

// What parseDecimal() saw on its way.
struct DecimalShape {
  std::size_t point = 0;    // characters before the '.', all of them without one
  bool exact = false;       // the value is digits / 10^decimals, from one division
  std::uint64_t whole = 0;  // when exact: the number before the point
};

// The syntax of parseNmeaDecimal(). Receivers write short numbers: up to 19 digits that make at
// most 2^53 are exact as a double, and so is the power of ten that scales them, so that one
// division, rounded once, gives the nearest double, which is what from_chars answers too.
// Longer numbers go to from_chars. (The answer goes to `out` rather than into an optional: an
// optional<double> comes back through memory, and reading its flag back stalls on the store
// just made. Inlined, as a call costs about as much as reading a short number.)
[[gnu::always_inline]] inline bool parseDecimal(std::string_view s, bool allowSign, double& out,
                                                DecimalShape* shape = nullptr) {
  const char* p = s.data();
  const char* const end = p + s.size();
  bool negative = false;
  if (allowSign && p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  // The digits as one number, read in one pass with one test a character: the point is
  // looked at only where a character is no digit. Beyond 19 digits the number wraps, and goes
  // to from_chars.
  std::uint64_t digits = 0, whole = 0;
  const char* const digitsBegin = p;
  const char* point = nullptr;
  for (; p != end; ++p) {
    const unsigned d = digitOf(*p);
    if (d > 9) [[unlikely]] {
      if (*p != '.' || point) return false;
      point = p;
      whole = digits;
      continue;
    }
    digits = digits * 10 + d;
  }
  if (!point) whole = digits;
  const auto count = static_cast<std::size_t>(end - digitsBegin) - (point ? 1 : 0);
  const std::size_t decimals = point ? static_cast<std::size_t>(end - point - 1) : 0;
  if (shape) shape->point = static_cast<std::size_t>((point ? point : end) - s.data());
  if (count == 0) return false;
  if (count <= 19 && digits <= std::uint64_t{1} << 53) {
    const double value = static_cast<double>(digits) / kPowersOfTen[decimals];
    out = negative ? -value : value;
    if (shape) {
      shape->exact = true;
      shape->whole = whole;
    }
    return true;
  }
  if (s.front() == '+') s.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0.0;
  auto [stop, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || stop != s.data() + s.size() || !std::isfinite(value)) return false;
  out = value;
  return true;
}

// The small readers below answer a plain int, with a value out of range for a bad field: an
// optional<int> comes back from a call built in memory by two stores and read back by one
// load, which the processor cannot forward from them and waits for.

// Up to four digits, or kNotACount.
constexpr int kNotACount = -1;
int parseSmallInt(std::string_view s) {
  if (s.empty() || s.size() > 4) return kNotACount;
  int value = 0;
  for (char c : s) {
    if (!isDigit(c)) return kNotACount;
    value = value * 10 + (c - '0');
  }
  return value;
}

int twoDigits(std::string_view s, std::size_t at) {
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// "hhmmss" or "hhmmss.sss"; -1 for an empty field, kBadTime for a bad one. Digits beyond the
// milliseconds are checked and dropped.
constexpr int kBadTime = -2;
int parseTime(std::string_view s) {
  if (s.empty()) return -1;
  if (s.size() < 6) return kBadTime;
  unsigned d[6];
  bool bad = false;
  for (std::size_t i = 0; i < 6; ++i) {
    d[i] = digitOf(s[i]);
    bad |= d[i] > 9;
  }
  if (bad) return kBadTime;
  const auto hour = static_cast<int>(d[0] * 10 + d[1]), minute = static_cast<int>(d[2] * 10 + d[3]),
             second = static_cast<int>(d[4] * 10 + d[5]);
  if (hour > 23 || minute > 59 || second > 60) return kBadTime;  // 60: a leap second
  int ms = 0;
  if (s.size() > 6) {
    if (s[6] != '.') return kBadTime;
    constexpr int kScale[] = {100, 10, 1};
    for (std::size_t i = 7; i < s.size(); ++i) {
      const unsigned digit = digitOf(s[i]);
      if (digit > 9) return kBadTime;
      if (i < 10) ms += static_cast<int>(digit) * kScale[i - 7];
    }
  }
  return ((hour * 60 + minute) * 60 + second) * 1000 + ms;
}

// "ddmm.mmmm" (latitude, maxDegrees 90) or "dddmm.mmmm" (longitude, 180) with its hemisphere.
bool parseAngle(std::string_view value, std::string_view hemisphere, int maxDegrees, char positive,
                char negative, double& out) {
  if (hemisphere.size() != 1 || (hemisphere[0] != positive && hemisphere[0] != negative)) {
    return false;
  }
  DecimalShape shape;
  double number = 0.0;
  const std::size_t degreeDigits = maxDegrees == 90 ? 2 : 3;
  if (!parseDecimal(value, false, number, &shape) || shape.point != degreeDigits + 2) {
    return false;
  }
  // floor(number / 100) without a division, where the digits give it. A number from one
  // division (digits of at most 2^53) lies below the next multiple of 100 by at least
  // 10^-decimals, more than half an ulp there, so that it rounds below it, and its hundredth
  // rounds below the next whole number in turn: the digits before the point but the last two
  // are the answer (NmeaAngle in the tests checks it).
  const double degrees =
      shape.exact ? static_cast<double>(shape.whole / 100) : std::floor(number / 100.0);
  double minutes = number - degrees * 100.0;
  if (minutes >= 60.0) return false;
  double angle = degrees + minutes / 60.0;
  if (angle > maxDegrees) return false;
  out = hemisphere[0] == negative ? -angle : angle;
  return true;
}

// "ddmmyy"
std::optional<NmeaDate> parseDate(std::string_view s) {
  if (s.empty()) return NmeaDate{};
  if (s.size() != 6) return std::nullopt;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
  }
  int day = twoDigits(s, 0), month = twoDigits(s, 2), year = twoDigits(s, 4);
  year += year < 80 ? 2000 : 1900;  // two digits of year: the NMEA convention
  std::chrono::year_month_day ymd{std::chrono::year(year),
                                  std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  return NmeaDate{year, month, day};
}

// Gives every member of `s` its default again. Made afresh in place: the value-initialised
// `s = NmeaSentence{}` would first zero all of it, the texts' unused bytes too, for each line.
void reset(NmeaSentence& s) {
  static_assert(std::is_trivially_destructible_v<NmeaSentence>);
  ::new (static_cast<void*>(&s)) NmeaSentence;
}

// Makes `s` an Invalid sentence with that reason, nothing else set.
void setInvalid(NmeaSentence& s, std::string_view problem) {
  reset(s);
  s.kind = NmeaSentence::Kind::Invalid;
  s.problem.assign(problem);
}

// The comma-separated fields of a sentence body, the address first, as views into the line.
// The bounds are the offsets in the line of the character before each field (the '$' or '!',
// then the commas) and of the '*' after the last; a line is at most kNmeaMaxLineLength bytes,
// so that one byte holds each and the bounds of every field fit in a fixed array.
class Fields {
 public:
  using Bounds = std::array<std::uint8_t, kNmeaMaxLineLength + 2>;
  static_assert(kNmeaMaxLineLength < 256);

  Fields(const char* line, const Bounds& bounds, std::size_t count) noexcept
      : line_(line), bounds_(bounds), count_(count) {}
  std::size_t size() const noexcept { return count_; }
  // An empty view for a field beyond the last.
  std::string_view operator[](std::size_t i) const noexcept {
    if (i >= count_) return {};
    const std::size_t from = bounds_[i] + 1u;
    return {line_ + from, bounds_[i + 1] - from};
  }
  // Fields i to j − 1 with the commas between them, for j <= size().
  std::string_view span(std::size_t i, std::size_t j) const noexcept {
    const std::size_t from = bounds_[i] + 1u;
    return {line_ + from, bounds_[j] - from};
  }

 private:
  const char* line_;
  const Bounds& bounds_;
  std::size_t count_;
};

// The memo's text compared and copied eight bytes at a time, the last eight overlapping the
// others, for n >= 8: a call of memcmp or memcpy, for one short text, costs more than the
// work.
std::uint64_t eightBytesAt(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
bool sameBytes(const char* a, const char* b, std::size_t n) {
  std::uint64_t differ = eightBytesAt(a + n - 8) ^ eightBytesAt(b + n - 8);
  for (std::size_t i = 0; i + 8 < n; i += 8) differ |= eightBytesAt(a + i) ^ eightBytesAt(b + i);
  return differ == 0;
}
void copyBytes(char* to, const char* from, std::size_t n) {
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    const std::uint64_t v = eightBytesAt(from + i);
    std::memcpy(to + i, &v, sizeof v);
  }
  const std::uint64_t last = eightBytesAt(from + n - 8);
  std::memcpy(to + n - 8, &last, sizeof last);
}

// Reads the position fields at `at` (latitude, N/S, longitude, E/W) into the sentence; the
// values of the memo when the four fields are the text it holds.
bool readPosition(const Fields& f, std::size_t at, NmeaSentence& s, NmeaPositionMemo* memo) {
  const std::string_view text = at + 4 <= f.size() ? f.span(at, at + 4) : std::string_view();
  // A position that reads is longer than 8 bytes ("ddmm,N,dddmm,E"), and only such are kept.
  const bool memorable = memo && text.size() >= 8 && text.size() <= memo->text.size();
  if (memorable && text.size() == memo->size &&
      sameBytes(text.data(), memo->text.data(), text.size())) {
    s.latitude = memo->latitude;
    s.longitude = memo->longitude;
    return true;
  }
  double lat = 0.0, lon = 0.0;
  if (!parseAngle(f[at], f[at + 1], 90, 'N', 'S', lat) ||
      !parseAngle(f[at + 2], f[at + 3], 180, 'E', 'W', lon)) {
    return false;
  }
  s.latitude = lat;
  s.longitude = lon;
  if (memorable) {
    copyBytes(memo->text.data(), text.data(), text.size());
    memo->size = text.size();
    memo->latitude = lat;
    memo->longitude = lon;
  }
  return true;
}

// An optional decimal field: true when it is empty or well-formed.
bool readDecimal(std::string_view field, bool allowSign, std::optional<double>& out) {
  if (field.empty()) return true;
  double value = 0.0;
  if (!parseDecimal(field, allowSign, value)) return false;
  out = value;
  return true;
}

// GGA's quality: 1 GPS, 2 DGPS, 3 PPS, 4 RTK fixed, 5 RTK float, 6 estimated, 7 manual,
// 8 simulated; 9, which some receivers write for an SBAS-corrected fix, is differential too.
constexpr std::optional<FixQuality> ggaQuality(int quality) {
  switch (quality) {
    case 1:
      return FixQuality::Autonomous;
    case 2:
    case 9:
      return FixQuality::Dgps;
    case 3:
      return FixQuality::Pps;
    case 4:
      return FixQuality::RtkFixed;
    case 5:
      return FixQuality::RtkFloat;
    case 6:
      return FixQuality::Estimated;
    case 7:
      return FixQuality::Manual;
    case 8:
      return FixQuality::Simulated;
    default:
      return std::nullopt;
  }
}

// The mode indicator of NMEA 2.3 and later (RMC, GNS, VTG, GLL).
constexpr std::optional<FixQuality> modeLetterQuality(unsigned char letter) {
  switch (letter) {
    case 'A':
      return FixQuality::Autonomous;
    case 'D':
      return FixQuality::Dgps;
    case 'E':
      return FixQuality::Estimated;
    case 'F':
      return FixQuality::RtkFloat;
    case 'M':
      return FixQuality::Manual;
    case 'P':
      return FixQuality::Pps;
    case 'R':
      return FixQuality::RtkFixed;
    case 'S':
      return FixQuality::Simulated;
    default:
      return std::nullopt;
  }
}

// The two above as tables, read by one load: switched, they jump through a table of their
// own, and the answer is made in memory by two stores read back as one load (see
// parseSmallInt()).
constexpr auto kGgaQualities = [] {
  std::array<std::optional<FixQuality>, 10> table{};
  for (int q = 0; q < 10; ++q) table[static_cast<std::size_t>(q)] = ggaQuality(q);
  return table;
}();
constexpr auto kModeLetterQualities = [] {
  std::array<std::optional<FixQuality>, 256> table{};
  for (unsigned c = 0; c < table.size(); ++c) {
    table[c] = modeLetterQuality(static_cast<unsigned char>(c));
  }
  return table;
}();

// GGA's quality field, 0 to 9.
std::optional<FixQuality> qualityOfGga(int quality) {
  return kGgaQualities[static_cast<std::size_t>(quality)];
}

std::optional<FixQuality> qualityOfModeLetter(char letter) {
  return kModeLetterQualities[static_cast<unsigned char>(letter)];
}

// Each reader below fills a sentence fresh from the defaults, or makes it Invalid.

void parseGga(const Fields& f, NmeaSentence& s, NmeaPositionMemo* memo) {
  // GGA: time, lat, N/S, lon, E/W, quality, satellites, HDOP, altitude, M, separation, M, …
  if (f.size() < 7) return setInvalid(s, "GGA with too few fields");
  s.kind = NmeaSentence::Kind::GGA;
  s.type.assign("GGA");
  const int time = parseTime(f[1]);
  if (time == kBadTime) return setInvalid(s, "GGA with a bad time");
  s.timeOfDayMs = time;
  const int quality = parseSmallInt(f[6]);
  if (quality == kNotACount || quality > 9) return setInvalid(s, "GGA with a bad fix quality");
  s.quality = quality;
  s.fixQuality = qualityOfGga(s.quality);
  // A count that does not read was never looked at, and is still not a reason to refuse.
  if (const int used = parseSmallInt(f[7]); used != kNotACount) s.satellites = used;
  // Receivers write a quality above 0 with no satellites while they have none: a position
  // daemon takes that as no position, and so do we, leaving the verdict to the cycle's other
  // sentences.
  s.hasFix = s.quality > 0 && s.satellites != 0;
  s.reportsNoFix = s.quality == 0;
  if (s.hasFix && !readPosition(f, 2, s, memo)) return setInvalid(s, "GGA with a bad position");
  if (!readDecimal(f[8], false, s.hdop)) return setInvalid(s, "GGA with a bad HDOP");
  const bool metres = f[10].empty() || isLetter(f[10], 'M');
  if (!readDecimal(f[9], true, s.altitudeMsl) || (s.altitudeMsl && !metres)) {
    return setInvalid(s, "GGA with a bad altitude");
  }
}

void parseRmc(const Fields& f, NmeaSentence& s, NmeaPositionMemo* memo) {
  // RMC: time, status, lat, N/S, lon, E/W, speed, course, date, variation, E/W, [mode], …
  if (f.size() < 10) return setInvalid(s, "RMC with too few fields");
  s.kind = NmeaSentence::Kind::RMC;
  s.type.assign("RMC");
  const int time = parseTime(f[1]);
  if (time == kBadTime) return setInvalid(s, "RMC with a bad time");
  s.timeOfDayMs = time;
  if (!isLetter(f[2], 'A') && !isLetter(f[2], 'V')) return setInvalid(s, "RMC with a bad status");
  s.hasFix = isLetter(f[2], 'A') && !isLetter(f[12], 'N');
  s.reportsNoFix = !s.hasFix;
  if (s.hasFix) {
    if (f[12].size() == 1) s.fixQuality = qualityOfModeLetter(f[12][0]);
    if (!readPosition(f, 3, s, memo)) return setInvalid(s, "RMC with a bad position");
    // Speed and course were never required: a damaged one is dropped, not the fix.
    constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;
    double knots = 0.0, course = 0.0;
    if (parseDecimal(f[7], false, knots)) s.speedMps = knots * kMetresPerSecondPerKnot;
    if (parseDecimal(f[8], false, course) && course <= 360.0) {
      s.courseDeg = course == 360.0 ? 0.0 : course;
    }
  }
  // A receiver past the GPS week rollover writes dates such as "2208-1"; its position and
  // time are still good, so only the date is dropped.
  if (auto date = parseDate(f[9])) {
    s.date = *date;
  } else {
    s.badDate = true;
  }
}

void parseGll(const Fields& f, NmeaSentence& s, NmeaPositionMemo* memo) {
  // GLL: lat, N/S, lon, E/W, [time, status, [mode]]; the oldest receivers stop after the
  // position.
  if (f.size() < 5) return setInvalid(s, "GLL with too few fields");
  s.kind = NmeaSentence::Kind::GLL;
  s.type.assign("GLL");
  const int time = parseTime(f[5]);
  if (time == kBadTime) return setInvalid(s, "GLL with a bad time");
  s.timeOfDayMs = time;
  const std::string_view status = f[6];
  if (!status.empty() && !isLetter(status, 'A') && !isLetter(status, 'V')) {
    return setInvalid(s, "GLL with a bad status");
  }
  s.hasFix = isLetter(status, 'A') && !isLetter(f[7], 'N');
  s.reportsNoFix = isLetter(status, 'V') || (isLetter(status, 'A') && isLetter(f[7], 'N'));
  if (s.hasFix && !readPosition(f, 1, s, memo)) return setInvalid(s, "GLL with a bad position");
}

void parseGns(const Fields& f, NmeaSentence& s, NmeaPositionMemo* memo) {
  // GNS: time, lat, N/S, lon, E/W, mode (a letter per constellation: GPS, GLONASS, Galileo,
  // BeiDou, QZSS, NavIC), satellites, HDOP, altitude MSL, separation, age, station, [status]
  if (f.size() < 7) return setInvalid(s, "GNS with too few fields");
  s.kind = NmeaSentence::Kind::GNS;
  s.type.assign("GNS");
  const int time = parseTime(f[1]);
  if (time == kBadTime) return setInvalid(s, "GNS with a bad time");
  s.timeOfDayMs = time;
  const std::string_view mode = f[6];
  bool anyFix = false, allNone = !mode.empty();
  for (char c : mode) {
    if (c < 'A' || c > 'Z') return setInvalid(s, "GNS with a bad mode indicator");
    if (std::string_view("ADEFMPRS").find(c) != std::string_view::npos) {
      if (!anyFix) s.fixQuality = qualityOfModeLetter(c);
      anyFix = true;
    }
    if (c != 'N') allNone = false;
  }
  s.hasFix = anyFix;
  s.reportsNoFix = allNone;
  if (s.hasFix && !readPosition(f, 2, s, memo)) return setInvalid(s, "GNS with a bad position");
  if (const int used = parseSmallInt(f[7]); used != kNotACount) s.satellites = used;
  if (!readDecimal(f[8], false, s.hdop)) return setInvalid(s, "GNS with a bad HDOP");
  if (!readDecimal(f[9], true, s.altitudeMsl)) return setInvalid(s, "GNS with a bad altitude");
}

// --- The satellites: GSV and GSA, read apart from the position sentences ---

// A satellite number, elevation, azimuth or SNR field: empty is kUnknown.
bool readSatelliteField(std::string_view field, int low, int high, short& out) {
  if (field.empty()) {
    out = NmeaSatelliteList::kUnknown;
    return true;
  }
  const bool negative = field.front() == '-';
  if (negative && low < 0) field.remove_prefix(1);
  const int value = parseSmallInt(field);
  if (value == kNotACount) return false;
  const int v = negative && low < 0 ? -value : value;
  if (v < low || v > high) return false;
  out = static_cast<short>(v);
  return true;
}

// NMEA 4.10's one-hex-digit ids; 0 for an empty field, -1 for a bad one.
int readHexId(std::string_view field) {
  if (field.empty()) return 0;
  return field.size() == 1 ? hexValue(field[0]) : -1;
}

void beginSatelliteList(const Fields& f, NmeaSentence& s, NmeaSentence::Kind kind,
                        const char* type) {
  s.kind = kind;
  s.type.assign(type);
  const std::string_view address = f[0];
  s.satelliteList.talker[0] = address[0];
  s.satelliteList.talker[1] = address[1];
}

void parseGsv(const Fields& f, NmeaSentence& s) {
  // GSV: messages, message, satellites in view, then (number, elevation, azimuth, SNR) up to
  // four times, and NMEA 4.10's signal id
  if (f.size() < 4) return setInvalid(s, "GSV with too few fields");
  beginSatelliteList(f, s, NmeaSentence::Kind::GSV, "GSV");
  NmeaSatelliteList& list = s.satelliteList;
  const auto messages = parseSmallInt(f[1]), message = parseSmallInt(f[2]),
             inView = parseSmallInt(f[3]);
  if (messages < 1 || messages > 9 || message < 1 || message > messages) {
    return setInvalid(s, "GSV with a bad message number");
  }
  if (inView == kNotACount || inView > 999) return setInvalid(s, "GSV with a bad count in view");
  list.messages = static_cast<unsigned char>(messages);
  list.message = static_cast<unsigned char>(message);
  list.inView = static_cast<short>(inView);
  const std::size_t rest = f.size() - 4;
  if (rest % 4 > 1) return setInvalid(s, "GSV with a satellite cut short");
  if (rest % 4 == 1) {
    const int signal = readHexId(f[f.size() - 1]);
    if (signal < 0) return setInvalid(s, "GSV with a bad signal id");
    list.signalId = static_cast<unsigned char>(signal);
  }
  for (std::size_t at = 4; at + 4 <= f.size(); at += 4) {
    if (f[at].empty() && f[at + 1].empty() && f[at + 2].empty() && f[at + 3].empty()) continue;
    if (list.count == NmeaSatelliteList::kMost)
      return setInvalid(s, "GSV with too many satellites");
    NmeaSatelliteList::Entry& e = list.entries[list.count];
    if (f[at].empty() || !readSatelliteField(f[at], 1, 999, e.number) ||
        !readSatelliteField(f[at + 1], -90, 90, e.elevation) ||
        !readSatelliteField(f[at + 2], 0, 360, e.azimuth) ||
        !readSatelliteField(f[at + 3], 0, 99, e.snr)) {
      return setInvalid(s, "GSV with a bad satellite");
    }
    if (e.azimuth == 360) e.azimuth = 0;
    ++list.count;
  }
}

void parseGsa(const Fields& f, NmeaSentence& s) {
  // GSA: selection (M/A), fix (1 none, 2 2D, 3 3D), twelve satellite ids, PDOP, HDOP, VDOP,
  // [system id (NMEA 4.10)]. Receivers that track more satellites write more id fields, so
  // the dilutions of such a sentence are its last three.
  // Fewer than the twelve id fields and three dilutions is a sentence cut short.
  if (f.size() < 18) return setInvalid(s, "GSA with too few fields");
  beginSatelliteList(f, s, NmeaSentence::Kind::GSA, "GSA");
  const std::string_view fix = f[2];
  if (isLetter(fix, '1')) {
    s.fixMode = FixMode::None;
  } else if (isLetter(fix, '2')) {
    s.fixMode = FixMode::TwoD;
  } else if (isLetter(fix, '3')) {
    s.fixMode = FixMode::ThreeD;
  } else if (!fix.empty()) {
    return setInvalid(s, "GSA with a bad fix mode");
  }
  const bool systemGiven = f.size() == 19;
  const std::size_t dops = f.size() == 18 || systemGiven ? 15 : f.size() - 3;
  if (!readDecimal(f[dops], false, s.pdop) || !readDecimal(f[dops + 1], false, s.hdop) ||
      !readDecimal(f[dops + 2], false, s.vdop)) {
    return setInvalid(s, "GSA with a bad dilution of precision");
  }
  // The satellites in use: the id fields between the fix and the dilutions (the first kMost of
  // a receiver that writes more than twelve).
  NmeaSatelliteList& list = s.satelliteList;
  for (std::size_t at = 3; at < dops && list.count < NmeaSatelliteList::kMost; ++at) {
    if (f[at].empty()) continue;
    NmeaSatelliteList::Entry& e = list.entries[list.count];
    if (!readSatelliteField(f[at], 1, 999, e.number)) {
      return setInvalid(s, "GSA with a bad satellite number");
    }
    e.elevation = e.azimuth = e.snr = NmeaSatelliteList::kUnknown;
    ++list.count;
  }
  list.hdop = s.hdop;
  if (systemGiven) {
    const int system = readHexId(f[18]);
    if (system < 0) return setInvalid(s, "GSA with a bad system id");
    list.systemId = static_cast<unsigned char>(system);
  }
}

void parseGst(const Fields& f, NmeaSentence& s) {
  // GST: time, RMS of the ranges, error ellipse's semi-major and semi-minor axes and
  // orientation, latitude error, longitude error, altitude error (metres, one sigma)
  if (f.size() < 9) return setInvalid(s, "GST with too few fields");
  s.kind = NmeaSentence::Kind::GST;
  s.type.assign("GST");
  const int time = parseTime(f[1]);
  if (time == kBadTime) return setInvalid(s, "GST with a bad time");
  s.timeOfDayMs = time;
  if (!readDecimal(f[6], false, s.latitudeError) || !readDecimal(f[7], false, s.longitudeError) ||
      !readDecimal(f[8], false, s.altitudeError)) {
    return setInvalid(s, "GST with a bad error estimate");
  }
}

void parseVtg(const Fields& f, NmeaSentence& s) {
  // VTG: course true, T, course magnetic, M, knots, N, km/h, K, [mode]; before NMEA 2.0
  // without the unit letters: course true, course magnetic, knots, km/h.
  if (f.size() < 5) return setInvalid(s, "VTG with too few fields");
  s.kind = NmeaSentence::Kind::VTG;
  s.type.assign("VTG");
  const bool lettered = isLetter(f[2], 'T') || isLetter(f[4], 'M') || f.size() >= 9;
  const std::string_view course = f[1], knots = lettered ? f[5] : f[3],
                         kmh = lettered ? f[7] : f[4], mode = lettered ? f[9] : std::string_view();
  if (mode.size() == 1) {
    if (mode[0] == 'N') return;  // no fix: speed and course are not the receiver's
    s.fixQuality = qualityOfModeLetter(mode[0]);
  }
  double value = 0.0;
  if (!course.empty()) {
    if (!parseDecimal(course, false, value) || value > 360.0) {
      return setInvalid(s, "VTG with a bad course");
    }
    s.courseDeg = value == 360.0 ? 0.0 : value;
  }
  if (!knots.empty()) {
    if (!parseDecimal(knots, false, value)) return setInvalid(s, "VTG with a bad speed");
    s.speedMps = value * (1852.0 / 3600.0);
  } else if (!kmh.empty()) {
    if (!parseDecimal(kmh, false, value)) return setInvalid(s, "VTG with a bad speed");
    s.speedMps = value / 3.6;
  }
}

// "checksum 4F where 47 was expected", written in place.
void setChecksumMismatch(NmeaSentence& s, unsigned given, unsigned expected) {
  constexpr char kHex[] = "0123456789ABCDEF";
  char text[] = "checksum ?? where ?? was expected";
  text[9] = kHex[(given >> 4) & 0xf];
  text[10] = kHex[given & 0xf];
  text[18] = kHex[(expected >> 4) & 0xf];
  text[19] = kHex[expected & 0xf];
  setInvalid(s, text);
}

// What may not stand in a sentence body: control characters, bytes beyond ASCII, and the
// delimiters '!' and '*' ('$' is looked at apart: it begins the sentence afresh).
constexpr std::array<std::uint8_t, 256> kNotInBody = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = c < 0x20 || c > 0x7e || c == '!' || c == '*';
  }
  return table;
}();

// The body between the sentence's first character and its '*', read in one pass: its checksum,
// whether a character in it may not be there, and its field bounds (see Fields).
struct Body {
  std::size_t begin = std::string_view::npos;  // the '$' or '!' before the address
  unsigned sum = 0;
  bool badCharacter = false;
  std::size_t commas = 0;
  Fields::Bounds bounds;
};

// Reads line[from, star) into `body`, beginning afresh at every '$' (the sentence begins at the
// last one).
void scanBody(std::string_view line, std::size_t from, std::size_t star, Body& body) {
  unsigned sum = body.sum;
  std::uint8_t bad = body.badCharacter;
  std::size_t commas = body.commas;
  for (std::size_t i = from; i < star; ++i) {
    const auto u = static_cast<unsigned char>(line[i]);
    if (u == '$') [[unlikely]] {
      body.begin = i;
      body.bounds[0] = static_cast<std::uint8_t>(i);
      sum = bad = 0;
      commas = 0;
      continue;
    }
    sum ^= u;
    bad |= kNotInBody[u];
    // Written for every character and kept for a comma only: no branch on where commas fall.
    body.bounds[commas + 1] = static_cast<std::uint8_t>(i);
    commas += u == ',';
  }
  body.bounds[commas + 1] = static_cast<std::uint8_t>(star);
  body.sum = sum;
  body.badCharacter = bad != 0;
  body.commas = commas;
}

// Sixteen bytes at a time, in the vector registers that every target has (SSE2, NEON), in
// the vector extension that GCC and clang share. A comparison answers 0xff in each byte where
// it holds.
using Bytes = std::uint8_t __attribute__((vector_size(16)));
using SignedBytes = std::int8_t __attribute__((vector_size(16)));

// The two halves of a vector as numbers whose byte k is byte k of the half, whatever the
// machine's byte order.
std::array<std::uint64_t, 2> halvesOf(Bytes v) {
  std::array<std::uint64_t, 2> halves;
  std::memcpy(halves.data(), &v, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    for (auto& h : halves) h = __builtin_bswap64(h);
  }
  return halves;
}

// scanBody() for a line that begins with '$' or '!' and whose body holds no '$' (the usual
// line), a vector at a time; false, with `body` unusable, where there is a '$' after all.
bool scanPlainBody(std::string_view line, std::size_t star, Body& body) {
  body.begin = 0;
  body.bounds[0] = 0;
  Bytes sums{}, bad{}, dollars{};
  std::size_t commas = 0;
  // The bytes of v from `base` on, but those where `keep` is 0: they read as NUL, which only
  // the range check has to be kept from.
  const auto take = [&](std::size_t base, Bytes v, Bytes keep) {
    v &= keep;
    sums ^= v;
    // Outside 0x20 to 0x7e is, moved by 0x60 and read as signed, above −34: one comparison,
    // where an unsigned one of bytes takes several instructions.
    const auto outside = reinterpret_cast<SignedBytes>(v + 0x60) > -34;
    bad |= (reinterpret_cast<Bytes>(outside) & keep) |
           reinterpret_cast<Bytes>((v == '!') | (v == '*'));
    dollars |= reinterpret_cast<Bytes>(v == '$');
    const auto isComma = reinterpret_cast<Bytes>(v == ',');
#if defined(__SSE2__)
    // One bit a byte: a comma's offset is the bit's, where the halves below give eight.
    for (auto m = static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(isComma)));
         m != 0; m &= m - 1) {
      body.bounds[++commas] =
          static_cast<std::uint8_t>(base + static_cast<unsigned>(std::countr_zero(m)));
    }
#else
    const auto halves = halvesOf(isComma);
    for (std::size_t h = 0; h < halves.size(); ++h) {
      for (std::uint64_t m = halves[h] & 0x8080808080808080; m != 0; m &= m - 1) {
        body.bounds[++commas] = static_cast<std::uint8_t>(
            base + 8 * h + static_cast<unsigned>(std::countr_zero(m)) / 8);
      }
    }
#endif
  };
  const Bytes all = ~Bytes{};
  std::size_t i = 1;
  for (; i + sizeof(Bytes) <= star; i += sizeof(Bytes)) {
    Bytes v;
    std::memcpy(&v, line.data() + i, sizeof v);
    take(i, v, all);
  }
  // The rest within the vector that ends at the star, the bytes before i left out; a line too
  // short for one goes byte by byte.
  if (i < star && star >= sizeof(Bytes)) {
    constexpr SignedBytes kIndex = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::size_t base = star - sizeof(Bytes);
    Bytes v;
    std::memcpy(&v, line.data() + base, sizeof v);
    take(base, v, reinterpret_cast<Bytes>(kIndex >= static_cast<std::int8_t>(i - base)));
    i = star;
  }
  const auto anyDollar = halvesOf(dollars), anyBad = halvesOf(bad), sum = halvesOf(sums);
  if (anyDollar[0] | anyDollar[1]) return false;
  for (std::size_t j = i; j < star; ++j) {
    if (line[j] == '$') return false;
  }
  std::uint64_t folded = sum[0] ^ sum[1];
  folded ^= folded >> 32;
  folded ^= folded >> 16;
  folded ^= folded >> 8;
  body.sum = static_cast<unsigned>(folded & 0xff);
  body.badCharacter = (anyBad[0] | anyBad[1]) != 0;
  body.commas = commas;
  scanBody(line, i, star, body);
  return true;
}

NmeaDate nextDay(NmeaDate d) {
  using namespace std::chrono;
  sys_days day = year_month_day{year(d.year), month(static_cast<unsigned>(d.month)),
                                std::chrono::day(static_cast<unsigned>(d.day))};
  year_month_day next{day + days(1)};
  return {static_cast<int>(next.year()), static_cast<int>(static_cast<unsigned>(next.month())),
          static_cast<int>(static_cast<unsigned>(next.day()))};
}

void readSentence(std::string_view line, NmeaSentence& s, NmeaPositionMemo* memo) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                           line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty()) {
    s.kind = NmeaSentence::Kind::Blank;
    return;
  }
  if (line.size() > kNmeaMaxLineLength) return setInvalid(s, "line too long");
  // A well-formed line ends in '*' and two hex digits, which makes that '*' its last. Every
  // other line is refused, and only why is worked out.
  const std::size_t n = line.size();
  const int high = n >= 3 ? hexValue(line[n - 2]) : -1, low = n >= 3 ? hexValue(line[n - 1]) : -1;
  if (n < 3 || line[n - 3] != '*' || high < 0 || low < 0) {
    const std::size_t star = line.rfind('*');
    const std::size_t begin = star == 0 ? std::string_view::npos : line.rfind('$', star - 1);
    if (begin == std::string_view::npos && line.front() != '!') {
      return setInvalid(s, "not an NMEA sentence");
    }
    return setInvalid(s, star == std::string_view::npos ? "no checksum" : "malformed checksum");
  }
  const std::size_t star = n - 3;
  // A receiver that doubles the '$', or a line that begins with the rest of a broken one,
  // still holds an intact sentence from its last '$' on.
  Body body;
  if ((line.front() != '$' && line.front() != '!') || !scanPlainBody(line, star, body)) {
    body = Body{};
    scanBody(line, 0, star, body);
    if (body.begin == std::string_view::npos) {
      if (line.front() != '!') return setInvalid(s, "not an NMEA sentence");
      body = Body{};
      body.begin = 0;
      body.bounds[0] = 0;
      scanBody(line, 1, star, body);
    }
  }
  if (body.badCharacter) return setInvalid(s, "invalid character");
  const auto given = static_cast<unsigned>(high * 16 + low);
  if (body.sum != given) return setChecksumMismatch(s, given, body.sum);

  const Fields fields(line.data(), body.bounds, body.commas + 1);
  const std::string_view address = fields[0];
  if (line[body.begin] == '$' && address.size() == 5 && address[0] != 'P') {
    const char a = address[2], b = address[3], c = address[4];
    if (a == 'G' && b == 'G' && c == 'A') return parseGga(fields, s, memo);
    if (a == 'R' && b == 'M' && c == 'C') return parseRmc(fields, s, memo);
    if (a == 'G' && b == 'L' && c == 'L') return parseGll(fields, s, memo);
    if (a == 'G' && b == 'N' && c == 'S') return parseGns(fields, s, memo);
    if (a == 'G' && b == 'S' && c == 'A') return parseGsa(fields, s);
    if (a == 'G' && b == 'S' && c == 'T') return parseGst(fields, s);
    if (a == 'V' && b == 'T' && c == 'G') return parseVtg(fields, s);
    if (a == 'G' && b == 'S' && c == 'V') return parseGsv(fields, s);
  }
  if (address.empty()) return setInvalid(s, "no sentence type");
  s.kind = NmeaSentence::Kind::Unsupported;
  s.type.assign(address);
}

}  // namespace

std::optional<double> parseNmeaDecimal(std::string_view text, bool allowSign) {
  double value = 0.0;
  if (!parseDecimal(text, allowSign, value)) return std::nullopt;
  return value;
}

void parseNmeaSentence(std::string_view line, NmeaSentence& sentence) {
  reset(sentence);
  readSentence(line, sentence, nullptr);
}

void parseNmeaSentence(std::string_view line, NmeaSentence& sentence, NmeaPositionMemo& memo) {
  reset(sentence);
  readSentence(line, sentence, &memo);
}

NmeaSentence parseNmeaSentence(std::string_view line) {
  NmeaSentence sentence;
  readSentence(line, sentence, nullptr);
  return sentence;
}

double NmeaEpoch::horizontalAccuracy() const noexcept {
  if (latitudeError && longitudeError) {
    // Errors of 1e308 m are no receiver's, but they read: past a double, the DOP rule stands.
    const double radial = std::hypot(*latitudeError, *longitudeError);
    if (std::isfinite(radial)) return radial;
  }
  return hdop ? *hdop * kNmeaMetresPerHdop : -1.0;
}

namespace {

unsigned bitOf(NmeaSentence::Kind kind) {
  return 1u << static_cast<unsigned>(kind);
}

constexpr unsigned kCycleKinds = 1u << static_cast<unsigned>(NmeaSentence::Kind::GGA) |
                                 1u << static_cast<unsigned>(NmeaSentence::Kind::RMC) |
                                 1u << static_cast<unsigned>(NmeaSentence::Kind::GNS);

// Which sentence's position wins where several give one: GGA's is the one receivers compute
// the cycle's altitude and HDOP with; GNS carries the same, RMC and GLL only the position.
int positionRankOf(NmeaSentence::Kind kind) {
  switch (kind) {
    case NmeaSentence::Kind::GGA:
      return 3;
    case NmeaSentence::Kind::GNS:
      return 2;
    case NmeaSentence::Kind::RMC:
      return 1;
    default:
      return 0;
  }
}

bool withinJitter(int a, int b) {
  int d = a > b ? a - b : b - a;
  if (d > kMsPerDay / 2) d = kMsPerDay - d;
  return d < kNmeaCycleJitterMs;
}

}  // namespace

bool nmeaTimesOfOneCycle(int a, int b) noexcept {
  return withinJitter(a, b);
}

const NmeaEpoch* NmeaEpochAssembler::add(const NmeaSentence& sentence) {
  using Kind = NmeaSentence::Kind;
  const Kind kind = sentence.kind;
  if (kind != Kind::GGA && kind != Kind::RMC && kind != Kind::GLL && kind != Kind::GNS) {
    if (kind == Kind::GSA || kind == Kind::GST || kind == Kind::VTG) addDetails(sentence);
    return nullptr;
  }
  const unsigned bit = bitOf(kind);
  const int time = sentence.timeOfDayMs;

  const NmeaEpoch* done = nullptr;
  if (open_) {
    const int epochTime = slots_[current_].timeOfDayMs;
    bool sameCycle = time == epochTime && (time >= 0 || !(seen_ & bit));
    // Sentences of one cycle stamped a few milliseconds apart, each as it was written.
    if (!sameCycle && time >= 0 && firstTime_ >= 0 && !(seen_ & bit)) {
      sameCycle = withinJitter(time, firstTime_);
    }
    if (kind == Kind::GLL && !(seen_ & bit)) {
      // The GLL that closes a cycle may be stamped a fraction of a second after the cycle's
      // other sentences, or carry no time at all.
      sameCycle = sameCycle || time < 0 ||
                  ((seen_ & kCycleKinds) && epochTime >= 0 && time / 1000 == epochTime / 1000);
    }
    if (!sameCycle) done = close();
  }
  NmeaEpoch& epoch = slots_[current_];
  if (!open_) {
    // Made afresh in place, as a sentence is (see reset() above).
    static_assert(std::is_trivially_destructible_v<NmeaEpoch>);
    ::new (static_cast<void*>(&epoch)) NmeaEpoch;
    epoch.timeOfDayMs = firstTime_ = time;
    open_ = true;
    seen_ = 0;
    sawNoFix_ = sawFix_ = false;
    positionRank_ = altitudeRank_ = hdopRank_ = qualityRank_ = timeRank_ = satellitesRank_ = -1;
    if (pendingGst_.held) {
      pendingGst_.held = false;
      if (time >= 0 && pendingGst_.timeOfDayMs >= 0 &&
          withinJitter(time, pendingGst_.timeOfDayMs)) {
        epoch.latitudeError = pendingGst_.latitudeError;
        epoch.longitudeError = pendingGst_.longitudeError;
        epoch.altitudeError = pendingGst_.altitudeError;
      }
    }
    if (holdsGsa_ || holdsVtg_) [[unlikely]] {
      // Taken after the epoch is set up: addDetails() adds to the epoch in progress.
      if (holdsGsa_) addDetails(pendingGsa_);
      if (holdsVtg_) addDetails(pendingVtg_);
      holdsGsa_ = holdsVtg_ = false;
    }
  }
  seen_ |= bit;
  if (sentence.hasFix) sawFix_ = true;
  if (sentence.reportsNoFix) sawNoFix_ = true;
  const int rank = positionRankOf(kind);
  if (time >= 0 && rank > timeRank_) {
    epoch.timeOfDayMs = time;
    timeRank_ = rank;
  }
  if (sentence.hasFix) {
    if (rank >= positionRank_) {
      epoch.latitude = sentence.latitude;
      epoch.longitude = sentence.longitude;
      positionRank_ = rank;
    }
    if (sentence.fixQuality && rank >= qualityRank_) {
      epoch.quality = sentence.fixQuality;
      qualityRank_ = rank;
    }
    // GGA's altitude, HDOP and count of satellites win over GNS's (and the HDOP over GSA's);
    // RMC and GLL give none.
    const int rank3d = kind == Kind::GGA ? 2 : kind == Kind::GNS ? 1 : 0;
    if (sentence.altitudeMsl && rank3d >= altitudeRank_) {
      epoch.altitudeMsl = sentence.altitudeMsl;
      altitudeRank_ = rank3d;
    }
    if (sentence.hdop && rank3d >= hdopRank_) {
      epoch.hdop = sentence.hdop;
      hdopRank_ = rank3d;
    }
    if (sentence.satellites && rank3d > 0 && rank3d >= satellitesRank_) {
      epoch.satellitesUsed = sentence.satellites;
      satellitesRank_ = rank3d;
    }
    if (kind == Kind::RMC) {
      epoch.speedMps = sentence.speedMps;
      epoch.courseDeg = sentence.courseDeg;
    }
  }
  if (kind == Kind::RMC && sentence.date.isKnown()) epoch.date = sentence.date;
  return done;
}

void NmeaEpochAssembler::addDetails(const NmeaSentence& sentence) {
  using Kind = NmeaSentence::Kind;
  if (sentence.kind == Kind::GST) {
    const int time = sentence.timeOfDayMs;
    if (!open_ || time < 0 || firstTime_ < 0 || !withinJitter(time, firstTime_)) {
      pendingGst_ = {true, time, sentence.latitudeError, sentence.longitudeError,
                     sentence.altitudeError};
      return;
    }
    NmeaEpoch& epoch = slots_[current_];
    epoch.latitudeError = sentence.latitudeError;
    epoch.longitudeError = sentence.longitudeError;
    epoch.altitudeError = sentence.altitudeError;
    return;
  }
  if (!open_) {
    if (sentence.kind == Kind::GSA) {
      pendingGsa_ = sentence;
      holdsGsa_ = true;
    } else {
      pendingVtg_ = sentence;
      holdsVtg_ = true;
    }
    return;
  }
  NmeaEpoch& epoch = slots_[current_];
  if (sentence.kind == Kind::GSA) {
    // Receivers of several systems write a GSA for each, with the same mode and dilutions.
    if (sentence.fixMode) epoch.mode = sentence.fixMode;
    if (sentence.pdop) epoch.pdop = sentence.pdop;
    if (sentence.vdop) epoch.vdop = sentence.vdop;
    if (sentence.hdop && hdopRank_ <= 0) {
      epoch.hdop = sentence.hdop;
      hdopRank_ = 0;
    }
    return;
  }
  // VTG: speed and course where the RMC gave none; its mode letter ranks below every other.
  if (!epoch.speedMps) epoch.speedMps = sentence.speedMps;
  if (!epoch.courseDeg) epoch.courseDeg = sentence.courseDeg;
  if (sentence.fixQuality && qualityRank_ < 0) epoch.quality = sentence.fixQuality;
}

const NmeaEpoch* NmeaEpochAssembler::finish() {
  return open_ ? close() : nullptr;
}

const NmeaEpoch* NmeaEpochAssembler::close() {
  NmeaEpoch& epoch = slots_[current_];
  open_ = false;
  current_ ^= 1;
  epoch.hasFix = sawFix_ && !sawNoFix_;
  if (epoch.hasFix && !epoch.mode) {
    epoch.mode = epoch.altitudeMsl ? FixMode::ThreeD : FixMode::TwoD;
  }
  if (epoch.date.isKnown()) {
    lastDate_ = epoch.date;
  } else if (lastDate_.isKnown()) {
    // A time of day that jumps back by more than half a day has passed midnight.
    if (epoch.timeOfDayMs >= 0 && lastTime_ >= 0 && lastTime_ - epoch.timeOfDayMs > kMsPerDay / 2) {
      lastDate_ = nextDay(lastDate_);
    }
    epoch.date = lastDate_;
  }
  if (epoch.timeOfDayMs >= 0) lastTime_ = epoch.timeOfDayMs;
  return &epoch;
}

}  // namespace zelmora::positioning

// --- The sky ---

namespace zelmora::positioning {

namespace {

// A number of a receiver that lists every system under one talker, by the ranges that
// receivers share: GPS, SBAS as NMEA's 33 to 64, GLONASS as 65 to 96, SBAS's own PRNs, QZSS's
// PRNs, and BeiDou and Galileo moved past 200, 300 or 400.
std::optional<NmeaSatelliteName> byRange(int n) {
  using S = SatelliteSystem;
  if (n >= 1 && n <= 32) return NmeaSatelliteName{S::GPS, n};
  if (n >= 33 && n <= 64) return NmeaSatelliteName{S::SBAS, n + 87};
  if (n >= 65 && n <= 96) return NmeaSatelliteName{S::GLONASS, n - 64};
  if (n >= 120 && n <= 158) return NmeaSatelliteName{S::SBAS, n};
  if (n >= 193 && n <= 200) return NmeaSatelliteName{S::QZSS, n - 192};
  if (n >= 201 && n <= 263) return NmeaSatelliteName{S::BeiDou, n - 200};
  if (n >= 301 && n <= 336) return NmeaSatelliteName{S::Galileo, n - 300};
  if (n >= 401 && n <= 463) return NmeaSatelliteName{S::BeiDou, n - 400};
  return std::nullopt;
}

// The system a talker (or NMEA 4.10's system id) names; nullopt for one that names none (GN).
std::optional<SatelliteSystem> systemOf(const char talker[2], int systemId) {
  using S = SatelliteSystem;
  switch (systemId) {
    case 1:
      return S::GPS;
    case 2:
      return S::GLONASS;
    case 3:
      return S::Galileo;
    case 4:
      return S::BeiDou;
    case 5:
      return S::QZSS;
    case 6:
      return S::NavIC;
    default:
      break;
  }
  const char a = talker[0], b = talker[1];
  if (a == 'G' && b == 'P') return S::GPS;
  if (a == 'G' && b == 'L') return S::GLONASS;
  if (a == 'G' && b == 'A') return S::Galileo;
  if ((a == 'G' && b == 'B') || (a == 'B' && b == 'D')) return S::BeiDou;
  if (a == 'G' && b == 'Q') return S::QZSS;
  if (a == 'G' && b == 'I') return S::NavIC;
  return std::nullopt;
}

}  // namespace

std::optional<NmeaSatelliteName> nmeaSatelliteName(const char talker[2], int systemId, int number) {
  using S = SatelliteSystem;
  const int n = number;
  if (n <= 0) return std::nullopt;
  const auto system = systemOf(talker, systemId);
  if (!system) return byRange(n);
  switch (*system) {
    case S::GPS:
      // GPS's talker carries SBAS, and on older receivers GLONASS and QZSS, by range.
      if (auto named = byRange(n); named && n <= 200) return named;
      return NmeaSatelliteName{S::GPS, n};
    case S::GLONASS:
      return NmeaSatelliteName{S::GLONASS, n >= 65 && n <= 96 ? n - 64 : n};
    case S::Galileo:
      return NmeaSatelliteName{S::Galileo, n >= 301 && n <= 336 ? n - 300 : n};
    case S::BeiDou:
      return NmeaSatelliteName{S::BeiDou, n >= 401 && n <= 463   ? n - 400
                                          : n >= 201 && n <= 263 ? n - 200
                                                                 : n};
    case S::QZSS:
      return NmeaSatelliteName{S::QZSS, n >= 193 && n <= 202 ? n - 192 : n};
    case S::NavIC:
    case S::SBAS:
      return NmeaSatelliteName{*system, n};
  }
  return std::nullopt;
}

std::string_view nmeaSignalName(SatelliteSystem system, int signalId) {
  // NMEA 4.10's and 4.11's tables of signal ids, by system; SBAS is heard on GPS's signals.
  static constexpr std::string_view kGps[] = {"L1 C/A", "L1 P(Y)", "L1 M", "L2 P(Y)",
                                              "L2C-M",  "L2C-L",   "L5-I", "L5-Q"};
  static constexpr std::string_view kGlonass[] = {"G1 C/A", "G1 P", "G2 C/A", "G2 P"};
  static constexpr std::string_view kGalileo[] = {"E5a",   "E5b",  "E5 a+b", "E6-A",
                                                  "E6-BC", "L1-A", "L1-BC"};
  static constexpr std::string_view kBeidou[] = {"B1I",    "B1Q", "B1C", "B1A", "B2-a", "B2-b",
                                                 "B2 a+b", "B3I", "B3Q", "B3A", "B2I",  "B2Q"};
  static constexpr std::string_view kQzss[] = {"L1 C/A", "L1C (D)", "L1C (P)", "LIS", "L2C-M",
                                               "L2C-L",  "L5-I",    "L5-Q",    "L6D", "L6E"};
  static constexpr std::string_view kNavic[] = {"L5-SPS", "S-SPS", "L5-RS", "S-RS", "L1-SPS"};
  const auto pick = [signalId](const auto& table) -> std::string_view {
    if (signalId < 1 || static_cast<std::size_t>(signalId) > std::size(table)) return {};
    return table[static_cast<std::size_t>(signalId - 1)];
  };
  switch (system) {
    case SatelliteSystem::GPS:
    case SatelliteSystem::SBAS:
      return pick(kGps);
    case SatelliteSystem::GLONASS:
      return pick(kGlonass);
    case SatelliteSystem::Galileo:
      return pick(kGalileo);
    case SatelliteSystem::BeiDou:
      return pick(kBeidou);
    case SatelliteSystem::QZSS:
      return pick(kQzss);
    case SatelliteSystem::NavIC:
      return pick(kNavic);
  }
  return {};
}

NmeaSkyAssembler::NmeaSkyAssembler() {
  // Room for a busy multi-system sky, so that a warm assembler does not allocate.
  satellites_.reserve(128);
  setOf_.reserve(128);
  sets_.reserve(32);
  used_.reserve(64);
}

void NmeaSkyAssembler::clear() noexcept {
  satellites_.clear();
  setOf_.clear();
  sets_.clear();
  used_.clear();
  hdop_.reset();
  gathering_ = sawGsa_ = broken_ = false;
}

void NmeaSkyAssembler::add(const NmeaSentence& sentence) {
  const NmeaSatelliteList& list = sentence.satelliteList;
  if (sentence.kind == NmeaSentence::Kind::GSA) {
    gathering_ = sawGsa_ = true;
    // The several GSA of one cycle (one per system) carry the same HDOP: the first is kept.
    if (!hdop_) hdop_ = list.hdop;
    for (unsigned i = 0; i < list.count; ++i) {
      const auto name = nmeaSatelliteName(list.talker, list.systemId, list.entries[i].number);
      if (!name) continue;
      const bool known = std::any_of(used_.begin(), used_.end(), [&](const Used& u) {
        return u.system == name->system && u.id == name->id;
      });
      if (!known) used_.push_back({name->system, name->id});
    }
    return;
  }
  if (sentence.kind != NmeaSentence::Kind::GSV) return;
  gathering_ = true;
  if (broken_) return;
  std::size_t index = 0;
  while (index < sets_.size() &&
         !(sets_[index].talker[0] == list.talker[0] && sets_[index].talker[1] == list.talker[1] &&
           sets_[index].signalId == list.signalId)) {
    ++index;
  }
  if (list.message == 1) {
    if (index < sets_.size()) {
      Set& set = sets_[index];
      // A set begun again once whole is the same talker's newer view: it replaces the first.
      if (set.next <= set.messages) {
        broken_ = true;
        return;
      }
      std::size_t kept = 0;
      for (std::size_t i = 0; i < satellites_.size(); ++i) {
        if (setOf_[i] == index) continue;
        satellites_[kept] = satellites_[i];
        setOf_[kept++] = setOf_[i];
      }
      satellites_.resize(kept);
      setOf_.resize(kept);
      set.next = 1;
      set.messages = list.messages;
    } else {
      if (sets_.size() == 255) {  // noise that keeps inventing talkers: no sky is better
        broken_ = true;
        return;
      }
      sets_.push_back({{list.talker[0], list.talker[1]}, list.signalId, 1, list.messages});
    }
  } else if (index == sets_.size() || sets_[index].next != list.message ||
             sets_[index].messages != list.messages) {
    broken_ = true;  // a message before it was lost, or this one is out of turn
    return;
  }
  Set& set = sets_[index];
  ++set.next;
  for (unsigned i = 0; i < list.count; ++i) {
    const NmeaSatelliteList::Entry& e = list.entries[i];
    const auto name = nmeaSatelliteName(list.talker, 0, e.number);
    if (!name) continue;
    // Filled in place: a whole Satellite built aside and copied in costs more than the rest.
    Satellite& s = satellites_.emplace_back();
    s.system = name->system;
    s.id = name->id;
    if (e.elevation != NmeaSatelliteList::kUnknown) s.elevation = e.elevation;
    if (e.azimuth != NmeaSatelliteList::kUnknown) s.azimuth = e.azimuth;
    if (e.snr != NmeaSatelliteList::kUnknown) s.snr = e.snr;
    if (list.signalId != 0) s.signal = nmeaSignalName(name->system, list.signalId);
    setOf_.push_back(static_cast<unsigned char>(index));
  }
}

std::shared_ptr<const Sky> NmeaSkyAssembler::take(Sky::Clock::time_point time,
                                                  std::optional<double> hdop) {
  bool whole = !broken_ && !sets_.empty();
  for (const Set& set : sets_) whole = whole && set.next > set.messages;
  std::shared_ptr<const Sky> sky;
  if (whole) {
    if (sawGsa_) {
      for (Satellite& s : satellites_) {
        s.used = std::any_of(used_.begin(), used_.end(),
                             [&](const Used& u) { return u.system == s.system && u.id == s.id; });
      }
    }
    const double h = hdop_ ? *hdop_ : hdop ? *hdop : -1.0;
    sky = std::make_shared<const Sky>(time, satellites_, h, sawGsa_);
  }
  clear();
  return sky;
}

}  // namespace zelmora::positioning
