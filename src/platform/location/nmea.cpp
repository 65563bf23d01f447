#include "location/nmea.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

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

NmeaSentence invalid(std::string_view problem) {
  NmeaSentence s;
  s.kind = NmeaSentence::Kind::Invalid;
  s.problem.assign(problem);
  return s;
}

// The comma-separated fields of a sentence body, the address first, as views into the line.
// Only the first kKept are held: no sentence read has more, and a fixed array keeps reading
// free of allocation; size() still counts them all.
class Fields {
 public:
  static constexpr std::size_t kKept = 16;

  explicit Fields(std::string_view body) noexcept {
    for (std::size_t start = 0;;) {
      const std::size_t comma = body.find(',', start);
      if (count_ < kKept) {
        fields_[count_] =
            body.substr(start, comma == std::string_view::npos ? body.npos : comma - start);
      }
      ++count_;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  std::size_t size() const noexcept { return count_; }
  // An empty view for a field beyond the last.
  std::string_view operator[](std::size_t i) const noexcept {
    return i < std::min(count_, kKept) ? fields_[i] : std::string_view();
  }

 private:
  std::array<std::string_view, kKept> fields_{};
  std::size_t count_ = 0;
};

// Reads the position fields at `at` (latitude, N/S, longitude, E/W) into the sentence.
bool readPosition(const Fields& f, std::size_t at, NmeaSentence& s) {
  auto lat = parseAngle(f[at], f[at + 1], 90, 'N', 'S');
  auto lon = parseAngle(f[at + 2], f[at + 3], 180, 'E', 'W');
  if (!lat || !lon) return false;
  s.latitude = *lat;
  s.longitude = *lon;
  return true;
}

// An optional decimal field: true when it is empty or well-formed.
bool readDecimal(std::string_view field, bool allowSign, std::optional<double>& out) {
  if (field.empty()) return true;
  out = parseDecimal(field, allowSign);
  return out.has_value();
}

NmeaSentence parseGga(const Fields& f) {
  // GGA: time, lat, N/S, lon, E/W, quality, satellites, HDOP, altitude, M, separation, M, …
  if (f.size() < 7) return invalid("GGA with too few fields");
  NmeaSentence s;
  s.kind = NmeaSentence::Kind::GGA;
  s.type.assign("GGA");
  auto time = parseTime(f[1]);
  if (!time) return invalid("GGA with a bad time");
  s.timeOfDayMs = *time;
  auto quality = parseSmallInt(f[6]);
  if (!quality || *quality > 9) return invalid("GGA with a bad fix quality");
  s.quality = *quality;
  // A count that does not read was never looked at, and is still not a reason to refuse.
  s.satellites = parseSmallInt(f[7]);
  // Receivers write a quality above 0 with no satellites while they have none: a position
  // daemon takes that as no position, and so do we, leaving the verdict to the cycle's other
  // sentences.
  s.hasFix = s.quality > 0 && s.satellites != 0;
  s.reportsNoFix = s.quality == 0;
  if (s.hasFix && !readPosition(f, 2, s)) return invalid("GGA with a bad position");
  if (!readDecimal(f[8], false, s.hdop)) return invalid("GGA with a bad HDOP");
  const bool metres = f[10].empty() || f[10] == "M";
  if (!readDecimal(f[9], true, s.altitudeMsl) || (s.altitudeMsl && !metres)) {
    return invalid("GGA with a bad altitude");
  }
  return s;
}

NmeaSentence parseRmc(const Fields& f) {
  // RMC: time, status, lat, N/S, lon, E/W, speed, course, date, variation, E/W, [mode], …
  if (f.size() < 10) return invalid("RMC with too few fields");
  NmeaSentence s;
  s.kind = NmeaSentence::Kind::RMC;
  s.type.assign("RMC");
  auto time = parseTime(f[1]);
  if (!time) return invalid("RMC with a bad time");
  s.timeOfDayMs = *time;
  if (f[2] != "A" && f[2] != "V") return invalid("RMC with a bad status");
  s.hasFix = f[2] == "A" && f[12] != "N";
  s.reportsNoFix = !s.hasFix;
  if (s.hasFix) {
    if (!readPosition(f, 3, s)) return invalid("RMC with a bad position");
    // Speed and course were never required: a damaged one is dropped, not the fix.
    constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;
    if (auto knots = parseDecimal(f[7], false)) s.speedMps = *knots * kMetresPerSecondPerKnot;
    if (auto course = parseDecimal(f[8], false); course && *course <= 360.0) {
      s.courseDeg = *course == 360.0 ? 0.0 : *course;
    }
  }
  // A receiver past the GPS week rollover writes dates such as "2208-1"; its position and
  // time are still good, so only the date is dropped.
  if (auto date = parseDate(f[9])) {
    s.date = *date;
  } else {
    s.badDate = true;
  }
  return s;
}

NmeaSentence parseGll(const Fields& f) {
  // GLL: lat, N/S, lon, E/W, [time, status, [mode]]; the oldest receivers stop after the
  // position.
  if (f.size() < 5) return invalid("GLL with too few fields");
  NmeaSentence s;
  s.kind = NmeaSentence::Kind::GLL;
  s.type.assign("GLL");
  auto time = parseTime(f[5]);
  if (!time) return invalid("GLL with a bad time");
  s.timeOfDayMs = *time;
  const std::string_view status = f[6];
  if (!status.empty() && status != "A" && status != "V") return invalid("GLL with a bad status");
  s.hasFix = status == "A" && f[7] != "N";
  s.reportsNoFix = status == "V" || (status == "A" && f[7] == "N");
  if (s.hasFix && !readPosition(f, 1, s)) return invalid("GLL with a bad position");
  return s;
}

NmeaSentence parseGns(const Fields& f) {
  // GNS: time, lat, N/S, lon, E/W, mode (a letter per constellation: GPS, GLONASS, Galileo,
  // BeiDou, QZSS, NavIC), satellites, HDOP, altitude MSL, separation, age, station, [status]
  if (f.size() < 7) return invalid("GNS with too few fields");
  NmeaSentence s;
  s.kind = NmeaSentence::Kind::GNS;
  s.type.assign("GNS");
  auto time = parseTime(f[1]);
  if (!time) return invalid("GNS with a bad time");
  s.timeOfDayMs = *time;
  const std::string_view mode = f[6];
  bool anyFix = false, allNone = !mode.empty();
  for (char c : mode) {
    if (c < 'A' || c > 'Z') return invalid("GNS with a bad mode indicator");
    if (std::string_view("ADEFMPRS").find(c) != std::string_view::npos) anyFix = true;
    if (c != 'N') allNone = false;
  }
  s.hasFix = anyFix;
  s.reportsNoFix = allNone;
  if (s.hasFix && !readPosition(f, 2, s)) return invalid("GNS with a bad position");
  s.satellites = parseSmallInt(f[7]);
  if (!readDecimal(f[8], false, s.hdop)) return invalid("GNS with a bad HDOP");
  if (!readDecimal(f[9], true, s.altitudeMsl)) return invalid("GNS with a bad altitude");
  return s;
}

// "checksum 4F where 47 was expected", written in place.
NmeaSentence checksumMismatch(unsigned given, unsigned expected) {
  constexpr char kHex[] = "0123456789ABCDEF";
  char text[] = "checksum ?? where ?? was expected";
  text[9] = kHex[(given >> 4) & 0xf];
  text[10] = kHex[given & 0xf];
  text[18] = kHex[(expected >> 4) & 0xf];
  text[19] = kHex[expected & 0xf];
  return invalid(text);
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
  const std::size_t star = line.rfind('*');
  // A receiver that doubles the '$', or a line that begins with the rest of a broken one,
  // still holds an intact sentence from its last '$' on.
  std::size_t begin = star == 0 ? std::string_view::npos : line.rfind('$', star - 1);
  if (begin == std::string_view::npos) {
    if (line.front() != '!') return invalid("not an NMEA sentence");
    begin = 0;
  }
  if (star == std::string_view::npos) return invalid("no checksum");
  if (star + 3 != line.size()) return invalid("malformed checksum");
  const int high = hexValue(line[star + 1]), low = hexValue(line[star + 2]);
  if (high < 0 || low < 0) return invalid("malformed checksum");
  const std::string_view body = line.substr(begin + 1, star - begin - 1);
  unsigned sum = 0;
  for (char c : body) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e || c == '$' || c == '!' || c == '*') {
      return invalid("invalid character");
    }
    sum ^= u;
  }
  const unsigned given = static_cast<unsigned>(high * 16 + low);
  if (sum != given) return checksumMismatch(given, sum);

  const Fields fields(body);
  const std::string_view address = fields[0];
  if (line[begin] == '$' && address.size() == 5 && address[0] != 'P') {
    const std::string_view type = address.substr(2);
    if (type == "GGA") return parseGga(fields);
    if (type == "RMC") return parseRmc(fields);
    if (type == "GLL") return parseGll(fields);
    if (type == "GNS") return parseGns(fields);
  }
  if (address.empty()) return invalid("no sentence type");
  NmeaSentence s;
  s.kind = NmeaSentence::Kind::Unsupported;
  s.type.assign(address);
  return s;
}

double NmeaEpoch::horizontalAccuracy() const noexcept {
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

}  // namespace

std::optional<NmeaEpoch> NmeaEpochAssembler::add(const NmeaSentence& sentence) {
  using Kind = NmeaSentence::Kind;
  const Kind kind = sentence.kind;
  if (kind != Kind::GGA && kind != Kind::RMC && kind != Kind::GLL && kind != Kind::GNS) {
    return std::nullopt;
  }
  const unsigned bit = bitOf(kind);
  const int time = sentence.timeOfDayMs;

  std::optional<NmeaEpoch> done;
  if (current_) {
    const int epochTime = current_->timeOfDayMs;
    bool sameCycle = time == epochTime && (time >= 0 || !(seen_ & bit));
    if (kind == Kind::GLL && !(seen_ & bit)) {
      // The GLL that closes a cycle may be stamped a fraction of a second after the cycle's
      // other sentences, or carry no time at all.
      sameCycle = sameCycle || time < 0 ||
                  ((seen_ & kCycleKinds) && epochTime >= 0 && time / 1000 == epochTime / 1000);
    }
    if (!sameCycle) done = finish();
  }
  if (!current_) {
    current_ = NmeaEpoch{};
    current_->timeOfDayMs = time;
    seen_ = 0;
    sawNoFix_ = sawFix_ = false;
    positionRank_ = altitudeRank_ = hdopRank_ = -1;
  }
  seen_ |= bit;
  if (sentence.hasFix) sawFix_ = true;
  if (sentence.reportsNoFix) sawNoFix_ = true;
  if (sentence.hasFix) {
    const int rank = positionRankOf(kind);
    if (rank >= positionRank_) {
      current_->latitude = sentence.latitude;
      current_->longitude = sentence.longitude;
      positionRank_ = rank;
    }
    // GGA's altitude and HDOP win over GNS's; RMC and GLL give neither.
    const int rank3d = kind == Kind::GGA ? 1 : 0;
    if (sentence.altitudeMsl && rank3d >= altitudeRank_) {
      current_->altitudeMsl = sentence.altitudeMsl;
      altitudeRank_ = rank3d;
    }
    if (sentence.hdop && rank3d >= hdopRank_) {
      current_->hdop = sentence.hdop;
      hdopRank_ = rank3d;
    }
    if (kind == Kind::RMC) {
      current_->speedMps = sentence.speedMps;
      current_->courseDeg = sentence.courseDeg;
    }
  }
  if (kind == Kind::RMC && sentence.date.isKnown()) current_->date = sentence.date;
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
