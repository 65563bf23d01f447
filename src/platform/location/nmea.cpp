#include "location/nmea.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace zelmora::platform {

const double kNmeaMetresPerHdop = 5.0;

namespace {

constexpr int kMsPerDay = 24 * 60 * 60 * 1000;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A plain decimal number: optional sign, digits, optional fraction. No exponent, no inf or
// nan, nothing else: whatever from_chars would accept beyond that is refused.
std::optional<double> parseDecimal(std::string_view s, bool allowSign) {
  std::size_t i = 0;
  if (allowSign && i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0 || i != s.size()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);  // from_chars takes no plus sign
  double value = 0.0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<int> parseSmallInt(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

int twoDigits(std::string_view s, std::size_t at) {
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// "hhmmss" or "hhmmss.sss"; -1 for an empty field, nullopt for a bad one.
std::optional<int> parseTime(std::string_view s) {
  if (s.empty()) return -1;
  if (s.size() < 6) return std::nullopt;
  for (std::size_t i = 0; i < 6; ++i) {
    if (!isDigit(s[i])) return std::nullopt;
  }
  int hour = twoDigits(s, 0), minute = twoDigits(s, 2), second = twoDigits(s, 4);
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;  // 60: a leap second
  int ms = 0;
  if (s.size() > 6) {
    if (s[6] != '.') return std::nullopt;
    int scale = 100;
    for (std::size_t i = 7; i < s.size(); ++i) {
      if (!isDigit(s[i])) return std::nullopt;
      ms += (s[i] - '0') * scale;
      scale /= 10;
    }
  }
  return ((hour * 60 + minute) * 60 + second) * 1000 + ms;
}

// "ddmm.mmmm" (latitude, maxDegrees 90) or "dddmm.mmmm" (longitude, 180) with its hemisphere.
std::optional<double> parseAngle(std::string_view value, std::string_view hemisphere,
                                 int maxDegrees, char positive, char negative) {
  if (hemisphere.size() != 1 || (hemisphere[0] != positive && hemisphere[0] != negative)) {
    return std::nullopt;
  }
  std::size_t point = value.find('.');
  std::size_t whole = point == std::string_view::npos ? value.size() : point;
  const std::size_t degreeDigits = maxDegrees == 90 ? 2 : 3;
  if (whole != degreeDigits + 2) return std::nullopt;
  auto number = parseDecimal(value, false);
  if (!number) return std::nullopt;
  double degrees = std::floor(*number / 100.0);
  double minutes = *number - degrees * 100.0;
  if (minutes >= 60.0) return std::nullopt;
  double angle = degrees + minutes / 60.0;
  if (angle > maxDegrees) return std::nullopt;
  return hemisphere[0] == negative ? -angle : angle;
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

NmeaSentence invalid(std::string problem) {
  NmeaSentence s;
  s.kind = NmeaSentence::Kind::Invalid;
  s.problem = std::move(problem);
  return s;
}

std::string_view field(const std::vector<std::string_view>& fields, std::size_t i) {
  return i < fields.size() ? fields[i] : std::string_view();
}

NmeaSentence parseGga(const std::vector<std::string_view>& f) {
  // GGA: time, lat, N/S, lon, E/W, quality, satellites, HDOP, altitude, M, separation, M, …
  if (f.size() < 7) return invalid("GGA with too few fields");
  NmeaSentence s;
  s.kind = NmeaSentence::Kind::GGA;
  s.type = "GGA";
  auto time = parseTime(f[1]);
  if (!time) return invalid("GGA with a bad time");
  s.timeOfDayMs = *time;
  auto quality = parseSmallInt(f[6]);
  if (!quality || *quality > 9) return invalid("GGA with a bad fix quality");
  s.quality = *quality;
  s.hasFix = s.quality > 0;
  if (s.hasFix) {
    auto lat = parseAngle(f[2], f[3], 90, 'N', 'S');
    auto lon = parseAngle(f[4], f[5], 180, 'E', 'W');
    if (!lat || !lon) return invalid("GGA with a bad position");
    s.latitude = *lat;
    s.longitude = *lon;
  }
  if (auto hdop = field(f, 8); !hdop.empty()) {
    auto value = parseDecimal(hdop, false);
    if (!value) return invalid("GGA with a bad HDOP");
    s.hdop = *value;
  }
  if (auto alt = field(f, 9); !alt.empty()) {
    auto value = parseDecimal(alt, true);
    auto unit = field(f, 10);
    if (!value || (!unit.empty() && unit != "M")) return invalid("GGA with a bad altitude");
    s.altitudeMsl = *value;
  }
  return s;
}

NmeaSentence parseRmc(const std::vector<std::string_view>& f) {
  // RMC: time, status, lat, N/S, lon, E/W, speed, course, date, variation, E/W, [mode], …
  if (f.size() < 10) return invalid("RMC with too few fields");
  NmeaSentence s;
  s.kind = NmeaSentence::Kind::RMC;
  s.type = "RMC";
  auto time = parseTime(f[1]);
  if (!time) return invalid("RMC with a bad time");
  s.timeOfDayMs = *time;
  if (f[2] != "A" && f[2] != "V") return invalid("RMC with a bad status");
  s.hasFix = f[2] == "A" && field(f, 12) != "N";
  if (s.hasFix) {
    auto lat = parseAngle(f[3], f[4], 90, 'N', 'S');
    auto lon = parseAngle(f[5], f[6], 180, 'E', 'W');
    if (!lat || !lon) return invalid("RMC with a bad position");
    s.latitude = *lat;
    s.longitude = *lon;
  }
  auto date = parseDate(f[9]);
  if (!date) return invalid("RMC with a bad date");
  s.date = *date;
  return s;
}

NmeaDate nextDay(NmeaDate d) {
  using namespace std::chrono;
  sys_days day = year_month_day{year(d.year), month(static_cast<unsigned>(d.month)),
                                std::chrono::day(static_cast<unsigned>(d.day))};
  year_month_day next{day + days(1)};
  return {static_cast<int>(next.year()), static_cast<int>(static_cast<unsigned>(next.month())),
          static_cast<int>(static_cast<unsigned>(next.day()))};
}

}  // namespace

NmeaSentence parseNmeaSentence(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                           line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty()) {
    NmeaSentence s;
    s.kind = NmeaSentence::Kind::Blank;
    return s;
  }
  if (line.size() > kNmeaMaxLineLength) return invalid("line too long");
  if (line.front() != '$' && line.front() != '!') return invalid("not an NMEA sentence");
  const std::size_t star = line.find('*');
  if (star == std::string_view::npos) return invalid("no checksum");
  if (star + 3 != line.size()) return invalid("malformed checksum");
  const int high = hexValue(line[star + 1]), low = hexValue(line[star + 2]);
  if (high < 0 || low < 0) return invalid("malformed checksum");
  const std::string_view body = line.substr(1, star - 1);
  unsigned sum = 0;
  for (char c : body) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e || c == '$' || c == '!') return invalid("invalid character");
    sum ^= u;
  }
  const unsigned given = static_cast<unsigned>(high * 16 + low);
  if (sum != given) {
    return invalid(fmt::format("checksum {:02X} where {:02X} was expected", given, sum));
  }

  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t comma = body.find(',', start);
    fields.push_back(
        body.substr(start, comma == std::string_view::npos ? body.npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  const std::string_view address = fields[0];
  if (line.front() == '$' && address.size() == 5 && address[0] != 'P') {
    const std::string_view type = address.substr(2);
    if (type == "GGA") return parseGga(fields);
    if (type == "RMC") return parseRmc(fields);
  }
  if (address.empty()) return invalid("no sentence type");
  NmeaSentence s;
  s.kind = NmeaSentence::Kind::Unsupported;
  s.type = std::string(address);
  return s;
}

double NmeaEpoch::horizontalAccuracy() const noexcept {
  return hdop ? *hdop * kNmeaMetresPerHdop : -1.0;
}

std::optional<NmeaEpoch> NmeaEpochAssembler::add(const NmeaSentence& sentence) {
  const bool gga = sentence.kind == NmeaSentence::Kind::GGA;
  if (!gga && sentence.kind != NmeaSentence::Kind::RMC) return std::nullopt;

  std::optional<NmeaEpoch> done;
  if (current_) {
    const bool sameTime = sentence.timeOfDayMs == current_->timeOfDayMs;
    // Without time stamps only a repeated sentence type tells one epoch from the next.
    const bool repeated = gga ? sawGga_ : sawRmc_;
    if (!sameTime || (sentence.timeOfDayMs < 0 && repeated)) done = finish();
  }
  if (!current_) {
    current_ = NmeaEpoch{};
    current_->timeOfDayMs = sentence.timeOfDayMs;
    sawGga_ = sawRmc_ = sawNoFix_ = sawFix_ = ggaPosition_ = false;
  }
  (gga ? sawGga_ : sawRmc_) = true;
  (sentence.hasFix ? sawFix_ : sawNoFix_) = true;
  if (sentence.hasFix && (gga || !ggaPosition_)) {
    current_->latitude = sentence.latitude;
    current_->longitude = sentence.longitude;
    ggaPosition_ = ggaPosition_ || gga;
  }
  if (gga) {
    if (sentence.altitudeMsl) current_->altitudeMsl = sentence.altitudeMsl;
    if (sentence.hdop) current_->hdop = sentence.hdop;
  } else if (sentence.date.isKnown()) {
    current_->date = sentence.date;
  }
  return done;
}

std::optional<NmeaEpoch> NmeaEpochAssembler::finish() {
  if (!current_) return std::nullopt;
  NmeaEpoch epoch = *current_;
  current_.reset();
  epoch.hasFix = sawFix_ && !sawNoFix_;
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
  return epoch;
}

}  // namespace zelmora::platform
