/*
 * Turns the byte stream of a gpsd connection into typed reports in two stages. The splitter owns a
 * fixed buffer: bytes are put in space(), announced with received(), and taken out as lines by
 * next() until it returns nothing. The report reader then parses one line as JSON, finds its class
 * and hands the object to the matching read function, which checks the fields it knows and ignores
 * the others. A malformed line or a bad known field yields a GpsdRefused with the reason, not an
 * exception or a half-filled report.
 */
#include "gpsd_protocol.h"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace zelmora::positioning {

// --- Lines ---

GpsdLineSplitter::GpsdLineSplitter() : buffer_(kGpsdMaxLine + 1 + kReceiveSize) {}

// Offers the free tail of the buffer for the next receive. Call it after next() has returned
// nothing, since that is what bounds the bytes left over. Lines handed out earlier are views into
// this buffer, so they must be used or copied before this call and the receive that follows it.
std::span<char> GpsdLineSplitter::space() {
  if (begin_ == end_) {
    begin_ = scan_ = end_ = 0;
  } else if (buffer_.size() - end_ < kReceiveSize) {
    // What is left is part of one line, no longer than the bound and its "\r" (next() saw to
    // that), so the room left is at least kReceiveSize.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    // The scan position moves with the bytes, so what was already searched for a newline is not
    // searched again: begin 100, scan 150, end 150 become 0, 50, 50.
    scan_ -= begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  return {buffer_.data() + end_, buffer_.size() - end_};
}

void GpsdLineSplitter::received(std::size_t count) {
  // Clamped so that a count larger than the room offered cannot push the end past the buffer.
  end_ += std::min(count, buffer_.size() - end_);
}

// Returns the next whole line without its line ending, or nothing when more bytes are needed.
// Lines over the bound are skipped and counted once, however many receives they span.
std::optional<std::string_view> GpsdLineSplitter::next() {
  for (;;) {
    const char* base = buffer_.data();
    const void* found = std::memchr(base + scan_, '\n', end_ - scan_);
    if (found == nullptr) {
      // No newline so far: the next call resumes the search behind these bytes, which keeps a line
      // arriving in many small pieces from being rescanned from its start.
      scan_ = end_;
      if (discarding_) {
        // Still inside an overlong line, so its bytes are thrown away and the buffer is free
        // again.
        begin_ = scan_ = end_;
      } else if (end_ - begin_ > kGpsdMaxLine + 1) {  // one more for a "\r" before the "\n"
        // The line is too long before its end has even arrived. It is counted here, and the flag
        // makes the rest of it vanish up to its newline.
        ++dropped_;
        discarding_ = true;
        begin_ = scan_ = end_;
      }
      return std::nullopt;
    }
    const std::size_t eol = static_cast<std::size_t>(static_cast<const char*>(found) - base);
    std::string_view line(base + begin_, eol - begin_);
    begin_ = scan_ = eol + 1;
    if (discarding_) {
      discarding_ = false;  // the end of the line already counted
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An overlong line can also arrive complete, newline included, in a single receive; the check
    // above does not see that case. Nothing remains to be discarded, so the flag stays off.
    if (line.size() > kGpsdMaxLine) {
      ++dropped_;
      continue;
    }
    return line;
  }
}

// Reading the count resets it, so the same dropped line is not reported twice.
std::size_t GpsdLineSplitter::takeDropped() noexcept {
  return std::exchange(dropped_, 0);
}

// Forgets a partial line and the discarding state, so that a new connection does not start in the
// middle of the old one's line.
void GpsdLineSplitter::clear() noexcept {
  begin_ = scan_ = end_ = 0;
  dropped_ = 0;
  discarding_ = false;
}

// --- Text ---

std::string printableGpsdText(std::string_view text, std::size_t limit) {
  // The limit counts bytes of the input, and the dots come on top of it, so the result has at most
  // limit + 3 characters.
  std::string out;
  const bool cut = text.size() > limit;
  if (cut) text = text.substr(0, limit);
  out.reserve(text.size() + 3);
  // Works byte by byte: a control character becomes one question mark, and a two-byte UTF-8 letter
  // becomes two. Bytes above 127 fail the test whether char is signed or not.
  for (char c : text) out += c >= ' ' && c <= '~' ? c : '?';
  if (cut) out += "...";
  return out;
}

namespace {

// Reads exactly count decimal digits starting at a position; a sign or a space is refused. On
// failure the value may hold a partial number, so use it only after true. The callers ask for four
// digits at most, which an int holds easily.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::optional<Fix::Clock::time_point> parseGpsdTime(std::string_view t) {
  using namespace std::chrono;
  // "YYYY-MM-DDTHH:MM:SS" is 19 characters, then an optional ".F…" and the "Z".
  int year, month, day, hour, minute, second;
  // The length test has to come first, as it makes the fixed positions after it valid to index.
  // The upper bound of 30 is 19 characters, a point, nine fraction digits and the "Z".
  if (t.size() < 20 || t.size() > 30 || t[4] != '-' || t[7] != '-' || t[10] != 'T' ||
      t[13] != ':' || t[16] != ':' || t.back() != 'Z' || !digits(t, 0, 4, year) ||
      !digits(t, 5, 2, month) || !digits(t, 8, 2, day) || !digits(t, 11, 2, hour) ||
      !digits(t, 14, 2, minute) || !digits(t, 17, 2, second)) {
    return std::nullopt;
  }
  long nanoseconds = 0;
  const std::size_t fractionEnd = t.size() - 1;
  if (fractionEnd > 19) {
    // For a time ending in ":05.250Z" the length is 24, so fractionEnd is 23 and count is 3. A
    // point with no digits behind it gives 0 and is refused.
    const std::size_t count = fractionEnd - 20;
    if (t[19] != '.' || count < 1 || count > 9) return std::nullopt;
    int digit = 0;
    for (std::size_t i = 20; i < fractionEnd; ++i) {
      if (!digits(t, i, 1, digit)) return std::nullopt;
      nanoseconds = nanoseconds * 10 + digit;
    }
    // Scales the fraction to nanoseconds: the digits 250 are multiplied by ten six times and
    // become 250000000.
    for (std::size_t i = count; i < 9; ++i) nanoseconds *= 10;
  }
  // A leap second (":60") is refused with the rest: gpsd writes none, its clock is POSIX's.
  if (year < 1980 || year > 2200 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // Catches what the digit checks let through, such as month 13 or 30 February.
  if (!date.ok()) return std::nullopt;
  // Within 1980..2200 every sum below fits the clock's 64-bit nanoseconds (which end in 2262).
  return time_point_cast<Fix::Clock::duration>(sys_days(date) + hours(hour) + minutes(minute) +
                                               seconds(second) +
                                               std::chrono::nanoseconds(nanoseconds));
}

// --- Reports ---

struct GpsdReportReader::Parser {
  // The capacity matches the longest line accepted. Strings and arrays taken from a parsed
  // document live in this parser and last until its next parse, so text that goes into a report
  // has to be copied.
  simdjson::dom::parser json{kGpsdMaxLine};
  // simdjson reads a few bytes past the end of its input: each line is copied here first.
  std::unique_ptr<char[]> padded{new char[kGpsdMaxLine + simdjson::SIMDJSON_PADDING]};
};

namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// The fields of one report, each checked as it is met: the first failure is the answer.
class Fields {
 public:
  // Keeps the pointer, not a copy; the callers pass string literals.
  explicit Fields(const char* className) : class_(className) {}

  bool failed() const noexcept { return !why_.empty(); }
  GpsdRefused refusal() const { return GpsdRefused{why_}; }

  // Records the first reason and drops later ones. It returns false so that a check can fail and
  // return in one statement. The key comes from the input, hence the cleaning and the cut to 32
  // bytes.
  bool fail(std::string_view key, const char* what) {
    if (why_.empty()) {
      why_ = fmt::format("{}: \"{}\" {}", class_, printableGpsdText(key, 32), what);
    }
    return false;
  }

  // A number in [low, high]. JSON has no NaN or infinity, and simdjson refuses a number too
  // large for a double, so the range check is all that is left.
  bool number(std::string_view key, element value, double low, double high,
              std::optional<double>& out) {
    // An output that is already set means the key was repeated, so the optional passed in must
    // start empty. The other readers below rely on the same rule.
    if (out) return fail(key, "given twice");
    double x = 0.0;
    // A whole number such as 52 is accepted as a double too, while null or a quoted number is
    // refused.
    if (value.get_double().get(x) != simdjson::SUCCESS) return fail(key, "is not a number");
    if (!std::isfinite(x) || x < low || x > high) return fail(key, "out of range");
    out = x;
    return true;
  }

  // Stricter than number(): 3.0 is refused, because simdjson keeps it as a double.
  bool integer(std::string_view key, element value, long low, long high, std::optional<long>& out) {
    if (out) return fail(key, "given twice");
    int64_t x = 0;
    if (value.get_int64().get(x) != simdjson::SUCCESS) return fail(key, "is not an integer");
    if (x < low || x > high) return fail(key, "out of range");
    out = static_cast<long>(x);
    return true;
  }

  bool boolean(std::string_view key, element value, std::optional<bool>& out) {
    if (out) return fail(key, "given twice");
    bool x = false;
    if (value.get_bool().get(x) != simdjson::SUCCESS) return fail(key, "is not true or false");
    out = x;
    return true;
  }

  bool text(std::string_view key, element value, std::optional<std::string_view>& out) {
    if (out) return fail(key, "given twice");
    std::string_view x;
    if (value.get_string().get(x) != simdjson::SUCCESS) return fail(key, "is not a string");
    out = x;
    return true;
  }

  bool array(std::string_view key, element value, std::optional<simdjson::dom::array>& out) {
    if (out) return fail(key, "given twice");
    simdjson::dom::array x;
    if (value.get_array().get(x) != simdjson::SUCCESS) return fail(key, "is not an array");
    out = x;
    return true;
  }

 private:
  const char* class_;
  std::string why_;
};

// Reads a position report. Keys it does not know are skipped, but one bad value in a known key
// refuses the whole report, so that no caller works with the remainder. Fields that are absent
// stay empty.
GpsdReport readTpv(object report) {
  Fields f("TPV");
  std::optional<long> mode;
  std::optional<std::string_view> time;
  GpsdTpv tpv;
  for (auto [key, value] : report) {
    if (key == "mode") {
      f.integer(key, value, 0, 3, mode);
    } else if (key == "time") {
      // The raw text goes into a local optional so that a repeated key is noticed. Parsing runs
      // only if the text was accepted, and an empty result becomes the failure.
      if (f.text(key, value, time) && !(tpv.time = parseGpsdTime(*time))) {
        f.fail(key, "is not a UTC time from 1980 to 2200");
      }
    } else if (key == "lat") {
      f.number(key, value, -90.0, 90.0, tpv.latitude);
    } else if (key == "lon") {
      f.number(key, value, -180.0, 180.0, tpv.longitude);
    } else if (key == "altMSL") {
      f.number(key, value, -1e6, 1e6, tpv.altitudeMsl);
    } else if (key == "eph") {
      f.number(key, value, 0.0, 1e9, tpv.eph);
    } else if (key == "epv") {
      f.number(key, value, 0.0, 1e9, tpv.epv);
    } else if (key == "speed") {
      f.number(key, value, 0.0, 1e6, tpv.speed);
    } else if (key == "track") {
      f.number(key, value, 0.0, 360.0, tpv.track);
    } else if (key == "climb") {
      f.number(key, value, -1e6, 1e6, tpv.climb);
    } else if (key == "status") {
      f.integer(key, value, 0, 9, tpv.status);
    }
    // One check after the chain covers every branch, which is why the results of the field calls
    // above are not looked at.
    if (f.failed()) return f.refusal();
  }
  // gpsd always says which mode it is in; a TPV without one is not gpsd's.
  if (!mode) {
    f.fail("mode", "is missing");
    return f.refusal();
  }
  tpv.mode = static_cast<int>(*mode);
  return tpv;
}

// Here lat, lon and alt are error estimates, not coordinates, so their range starts at zero and is
// not limited to degrees. No field is required.
GpsdReport readGst(object report) {
  Fields f("GST");
  std::optional<std::string_view> time;
  GpsdGst gst;
  for (auto [key, value] : report) {
    if (key == "time") {
      if (f.text(key, value, time) && !(gst.time = parseGpsdTime(*time))) {
        f.fail(key, "is not a UTC time from 1980 to 2200");
      }
    } else if (key == "lat") {
      f.number(key, value, 0.0, 1e9, gst.latitudeError);
    } else if (key == "lon") {
      f.number(key, value, 0.0, 1e9, gst.longitudeError);
    } else if (key == "alt") {
      f.number(key, value, 0.0, 1e9, gst.altitudeError);
    }
    if (f.failed()) return f.refusal();
  }
  return gst;
}

// Validates the device list but keeps just the number of entries. An empty list is accepted; a
// missing one is not, so a count of zero does mean that gpsd named no device.
GpsdReport readDevices(object report) {
  Fields f("DEVICES");
  std::optional<simdjson::dom::array> devices;
  for (auto [key, value] : report) {
    if (key == "devices" && !f.array(key, value, devices)) return f.refusal();
  }
  if (!devices) {
    f.fail("devices", "is missing");
    return f.refusal();
  }
  GpsdDevices answer;
  for (element device : *devices) {
    object entry;
    std::string_view path;
    // The order matters: the path is looked up only once the entry is known to be an object. A
    // missing path ends up in the same refusal as one that is empty or not a string.
    if (device.get_object().get(entry) != simdjson::SUCCESS ||
        entry["path"].get_string().get(path) != simdjson::SUCCESS || path.empty()) {
      f.fail("devices", "holds an entry without a path");
      return f.refusal();
    }
    ++answer.count;
  }
  return answer;
}

// Both flags are optional and stay unset when absent, so the caller can tell "not said" from
// false.
GpsdReport readWatch(object report) {
  Fields f("WATCH");
  GpsdWatch watch;
  for (auto [key, value] : report) {
    if (key == "enable") {
      f.boolean(key, value, watch.enable);
    } else if (key == "json") {
      f.boolean(key, value, watch.json);
    }
    if (f.failed()) return f.refusal();
  }
  return watch;
}

// Reads the satellite list together with its totals. The totals cover all entries, while the list
// holds those that can be named, so the two can differ in size.
GpsdReport readSky(object report) {
  Fields f("SKY");
  std::optional<simdjson::dom::array> satellites;
  std::optional<std::string_view> time;
  GpsdSky sky;
  for (auto [key, value] : report) {
    if (key == "satellites") {
      f.array(key, value, satellites);
    } else if (key == "time") {
      if (f.text(key, value, time) && !(sky.time = parseGpsdTime(*time))) {
        f.fail(key, "is not a UTC time from 1980 to 2200");
      }
    } else if (key == "hdop") {
      f.number(key, value, 0.0, 1e6, sky.hdop);
    }
    if (f.failed()) return f.refusal();
  }
  if (!satellites) return sky;  // gpsd sends a SKY of DOPs alone too
  sky.listed = true;
  // Holds until an entry comes without a "used" flag; from then on the used total is a lower
  // bound.
  sky.usedKnown = true;
  for (element satellite : *satellites) {
    object entry;
    if (satellite.get_object().get(entry) != simdjson::SUCCESS) {
      f.fail("satellites", "holds an entry that is not an object");
      return f.refusal();
    }
    // Declared inside the loop so that each satellite starts with empty fields; otherwise the
    // second one would be refused as "given twice".
    std::optional<long> prn, gnssid, svid, sigid;
    std::optional<double> el, az, ss;
    std::optional<bool> used;
    for (auto [key, value] : entry) {
      if (key == "PRN") {
        f.integer(key, value, 1, 1000, prn);
      } else if (key == "gnssid") {
        f.integer(key, value, 0, 7, gnssid);
      } else if (key == "svid") {
        f.integer(key, value, 0, 1000, svid);
      } else if (key == "sigid") {
        f.integer(key, value, 0, 15, sigid);
      } else if (key == "el") {
        f.number(key, value, -90.0, 90.0, el);
      } else if (key == "az") {
        f.number(key, value, 0.0, 360.0, az);
      } else if (key == "ss") {
        f.number(key, value, 0.0, 254.0, ss);
      } else if (key == "used") {
        f.boolean(key, value, used);
      }
      if (f.failed()) return f.refusal();
    }
    if (!prn) {
      f.fail("PRN", "is missing");
      return f.refusal();
    }
    // The two ids name a satellite only together, so one without the other is refused instead of
    // falling back to the PRN.
    if (gnssid.has_value() != svid.has_value()) {
      f.fail(gnssid ? "svid" : "gnssid", "comes without its partner");
      return f.refusal();
    }
    // Counted before the naming step: with three entries, one of them of gnssid 4, the total is 3
    // and the list gets 2.
    ++sky.satellites;
    if (used.value_or(false)) ++sky.used;
    if (!used) sky.usedKnown = false;
    const auto name = gpsdSatelliteName(gnssid, svid, *prn);
    if (!name) continue;
    // Folds the full circle onto north, so a listed azimuth is at least 0 and below 360.
    if (az && *az == 360.0) az = 0.0;
    if (ss && *ss == 0.0) ss.reset();  // gpsd's figure for a satellite it does not track
    sky.list.push_back({name->first, name->second, el, az, ss,
                        sigid ? gpsdSignalName(name->first, *sigid) : std::string_view(),
                        used.value_or(false)});
  }
  return sky;
}

// Only the major protocol number is required; a missing release becomes empty text and a missing
// minor number becomes 0. The release is copied by the cleaning, so it outlives the parsed line.
GpsdReport readVersion(object report) {
  Fields f("VERSION");
  std::optional<std::string_view> release;
  std::optional<long> major, minor;
  for (auto [key, value] : report) {
    if (key == "release") {
      f.text(key, value, release);
    } else if (key == "proto_major") {
      f.integer(key, value, 0, 1000, major);
    } else if (key == "proto_minor") {
      f.integer(key, value, 0, 1000, minor);
    }
    if (f.failed()) return f.refusal();
  }
  if (!major) {
    f.fail("proto_major", "is missing");
    return f.refusal();
  }
  return GpsdVersion{printableGpsdText(release.value_or(""), 64), *major, minor.value_or(0)};
}

// An error without a message is still reported as an error, with empty text.
GpsdReport readError(object report) {
  Fields f("ERROR");
  std::optional<std::string_view> message;
  for (auto [key, value] : report) {
    if (key == "message" && !f.text(key, value, message)) return f.refusal();
  }
  return GpsdError{printableGpsdText(message.value_or(""), 200)};
}

}  // namespace

// Gives a satellite its system and its number within that system. The pair of ids decides when
// both are present: gnssid 2 with svid 11 is Galileo 11, whatever the PRN says.
std::optional<std::pair<SatelliteSystem, int>> gpsdSatelliteName(std::optional<long> gnssid,
                                                                 std::optional<long> svid,
                                                                 long prn) {
  using S = SatelliteSystem;
  if (gnssid && svid) {
    const int id = static_cast<int>(*svid);
    switch (*gnssid) {
      case 0:
        return std::pair{S::GPS, id};
      case 1:
        return std::pair{S::SBAS, id};
      case 2:
        return std::pair{S::Galileo, id};
      case 3:
        return std::pair{S::BeiDou, id};
      case 5:
        return std::pair{S::QZSS, id};
      case 6:
        return std::pair{S::GLONASS, id};
      case 7:
        return std::pair{S::NavIC, id};
      default:
        return std::nullopt;  // IMES: indoor transmitters, no satellites
    }
  }
  // Without the pair, the system follows from the range the PRN falls in, and the offset is taken
  // off: 65 is GLONASS 1, 311 is Galileo 11. BeiDou has two ranges, so 205 and 405 both give 5.
  // SBAS keeps its number as it is. A number in a gap, such as 64 or 159, has no name.
  const int n = static_cast<int>(prn);
  if (n >= 1 && n <= 63) return std::pair{S::GPS, n};
  if (n >= 65 && n <= 96) return std::pair{S::GLONASS, n - 64};
  if (n >= 120 && n <= 158) return std::pair{S::SBAS, n};
  if (n >= 193 && n <= 200) return std::pair{S::QZSS, n - 192};
  if (n >= 201 && n <= 263) return std::pair{S::BeiDou, n - 200};
  if (n >= 301 && n <= 336) return std::pair{S::Galileo, n - 300};
  if (n >= 401 && n <= 463) return std::pair{S::BeiDou, n - 400};
  return std::nullopt;
}

// The id means something only together with the system: 0 is "E1 C" for Galileo and "L1 OF" for
// GLONASS. An unlisted pair gives an empty view. The names are literals, so the views stay valid
// without a copy.
std::string_view gpsdSignalName(SatelliteSystem system, long sigid) {
  // u-blox's signal ids, which gpsd passes on whatever its receiver is.
  struct Name {
    SatelliteSystem system;
    long sigid;
    std::string_view name;
  };
  using S = SatelliteSystem;
  static constexpr Name kNames[] = {
      {S::GPS, 0, "L1 C/A"},    {S::GPS, 3, "L2 CL"},     {S::GPS, 4, "L2 CM"},
      {S::GPS, 6, "L5 I"},      {S::GPS, 7, "L5 Q"},      {S::SBAS, 0, "L1 C/A"},
      {S::Galileo, 0, "E1 C"},  {S::Galileo, 1, "E1 B"},  {S::Galileo, 3, "E5 aI"},
      {S::Galileo, 4, "E5 aQ"}, {S::Galileo, 5, "E5 bI"}, {S::Galileo, 6, "E5 bQ"},
      {S::BeiDou, 0, "B1I D1"}, {S::BeiDou, 1, "B1I D2"}, {S::BeiDou, 2, "B2I D1"},
      {S::BeiDou, 3, "B2I D2"}, {S::BeiDou, 5, "B1C"},    {S::BeiDou, 7, "B2a"},
      {S::QZSS, 0, "L1 C/A"},   {S::QZSS, 1, "L1S"},      {S::QZSS, 4, "L2 CM"},
      {S::QZSS, 5, "L2 CL"},    {S::QZSS, 8, "L5 I"},     {S::QZSS, 9, "L5 Q"},
      {S::GLONASS, 0, "L1 OF"}, {S::GLONASS, 2, "L2 OF"}, {S::NavIC, 0, "L5 A"},
  };
  for (const Name& n : kNames) {
    if (n.system == system && n.sigid == sigid) return n.name;
  }
  return {};
}

// The constructor and destructor are defined here because the owning pointer needs the complete
// Parser type, which exists only in this file.
GpsdReportReader::GpsdReportReader() : parser_(std::make_unique<Parser>()) {}
GpsdReportReader::~GpsdReportReader() = default;

// Answers with exactly one report per line. A broken line comes back as refused, whereas a sound
// one of an unknown class comes back as GpsdOther, so a caller can treat the two differently.
GpsdReport GpsdReportReader::read(std::string_view line) {
  // Must precede the copy: the padded buffer has room for kGpsdMaxLine bytes and the padding, no
  // more.
  if (line.size() > kGpsdMaxLine) return GpsdRefused{"a line too long"};
  std::memcpy(parser_->padded.get(), line.data(), line.size());
  element root;
  // The false tells simdjson that the padding is already there, so it does not make a copy of its
  // own.
  if (auto error = parser_->json.parse(parser_->padded.get(), line.size(), false).get(root)) {
    return GpsdRefused{fmt::format("not JSON ({})", simdjson::error_message(error))};
  }
  object report;
  if (root.get_object().get(report) != simdjson::SUCCESS) return GpsdRefused{"not an object"};
  // The class comes first in every report gpsd writes, but JSON does not promise an order.
  std::string_view className;
  bool haveClass = false;
  // The loop runs through all keys even after a class is found, so that a second one is noticed
  // and refused.
  for (auto [key, value] : report) {
    if (key != "class") continue;
    if (haveClass || value.get_string().get(className) != simdjson::SUCCESS) {
      return GpsdRefused{"\"class\" is not one string"};
    }
    haveClass = true;
  }
  if (!haveClass) return GpsdRefused{"no \"class\""};
  if (className == "TPV") return readTpv(report);
  if (className == "SKY") return readSky(report);
  if (className == "DEVICES") return readDevices(report);
  if (className == "WATCH") return readWatch(report);
  if (className == "VERSION") return readVersion(report);
  if (className == "ERROR") return readError(report);
  if (className == "GST") return readGst(report);
  return GpsdOther{printableGpsdText(className, 64)};
}

}  // namespace zelmora::positioning
