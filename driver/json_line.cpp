#include "json_line.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>

#include "platform/byte_scan.h"
#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/text.h"
#include "zelmora/platform/time_text.h"
#include "zelmora/positioning/fix.h"
#include "zelmora/positioning/location_manager.h"
#include "zelmora/sources/core_location_source.h"
#include "zelmora/sources/location_source.h"

namespace zelmora::driver {

namespace {

bool isPosition(const ZMCoordinate* coordinate) {
  return coordinate && !dynamic_cast<const ZMCoordinateNowhere*>(coordinate) &&
         !dynamic_cast<const ZMCoordinateAnywhere*>(coordinate) &&
         !dynamic_cast<const ZMCordinateRestricted*>(coordinate);
}

void addFixDetails(const positioning::Fix& fix, JsonUpdate& update) {
  if (!fix.source().empty()) update.source = std::string(fix.source());
  update.speed = fix.speed();
  update.course = fix.course();
  update.climb = fix.climb();
  if (const auto mode = fix.mode()) {
    update.mode = *mode == positioning::FixMode::ThreeD ? 3
                  : *mode == positioning::FixMode::TwoD ? 2
                                                        : 0;
  }
  if (const auto quality = fix.quality()) update.quality = positioning::fixQualityName(*quality);
  update.hdop = fix.hdop();
  update.vdop = fix.vdop();
  update.pdop = fix.pdop();
  update.satellitesUsed = fix.satellitesUsed();
}

}  // namespace

JsonUpdate jsonUpdateFor(const platform::Notification& notification) {
  JsonUpdate update;
  std::shared_ptr<platform::Object> sender;
  if (const auto& info = notification.userInfo()) sender = info->objectForKey(kZMLocationSource);
  const auto* coordinate = dynamic_cast<const ZMCoordinate*>(notification.object().get());
  bool ofTheFix = false;  // the time (and the source, when it names one) are the fix's
  if (isPosition(coordinate)) {
    update.fix = true;
    update.latitude = coordinate->latitude();
    update.longitude = coordinate->longitude();
    update.altitude = coordinate->altitude();
    update.horizontalAccuracy = coordinate->precision();
    const auto* platformSource = dynamic_cast<const ZMCoreLocationSource*>(sender.get());
    const auto latest = platformSource ? platformSource->lastFix() : nullptr;
    // The source keeps its fix before it posts, so during the post it is this one, unless
    // someone handed the source a coordinate of their own.
    if (latest && latest->coordinate().latitude == update.latitude &&
        latest->coordinate().longitude == update.longitude) {
      ofTheFix = true;
      update.time = latest->timestamp();
      update.verticalAccuracy = latest->verticalAccuracy();
      addFixDetails(*latest, update);
    }
  }
  // Else the update's own, asked only when the fix does not give them.
  if (!ofTheFix) update.time = std::chrono::system_clock::now();
  if (update.source.empty()) {
    if (auto* source = dynamic_cast<const ZMLocationSource*>(sender.get())) {
      update.source = std::string(source->sourceName().view());
    }
  }
  return update;
}

namespace {

// Where a value is a decimal of at most four places and 1e-3 <= |value| < 1e5, or zero (an
// altitude, an accuracy, a course, a DOP: most of a fix's numbers), appends the text that
// std::to_chars gives it, and answers true; else appends nothing and answers false. to_chars
// looks for the shortest digits of any double, which is most of a line's time. The fewest
// places d whose nearest multiple of 10^-d converts back to the value give the shortest
// digits (two multiples of 10^-4 are further apart than two doubles below 1e5, so at most one
// converts back at each d), and in that range to_chars writes them without an exponent, which
// is never longer there (0.001 ties with 1e-03, and a tie goes to the plain form).
bool appendShortDecimal(std::string& line, double value) {
  static constexpr double kScales[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0) {
    line += std::signbit(value) ? "-0" : "0";
    return true;
  }
  if (!(magnitude >= 1e-3 && magnitude < 1e5)) return false;
  for (int places = 0; places < 5; ++places) {
    const double scaled = magnitude * kScales[places];
    const double whole = std::nearbyint(scaled);
    // The product is within a rounding of the multiple, when there is one: only then is the
    // exact test, a division, worth its time.
    if (std::fabs(scaled - whole) > 1e-6 || whole / kScales[places] != magnitude) continue;
    auto digits = static_cast<std::uint64_t>(whole);
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    for (int i = 0; i < places; ++i, digits /= 10) *--p = static_cast<char>('0' + digits % 10);
    if (places > 0) *--p = '.';
    do {
      *--p = static_cast<char>('0' + digits % 10);
      digits /= 10;
    } while (digits != 0);
    if (value < 0) *--p = '-';
    line.append(p, end);
    return true;
  }
  return false;
}

// The line is appended to one string, reserved once, since a fix's line is made for every fix:
// no part of it becomes a string of its own.
void appendNumber(std::string& line, double value) {
  if (!std::isfinite(value)) {
    line += "null";
    return;
  }
  if (appendShortDecimal(line, value)) return;
  char buffer[32];  // the longest shortest form of a double is 24 characters
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  line.append(buffer, result.ptr);
}

void appendOptional(std::string& line, std::optional<double> value) {
  if (value) {
    appendNumber(line, *value);
  } else {
    line += "null";
  }
}

// A metric that is negative when unknown.
void appendKnown(std::string& line, double value) {
  if (value >= 0.0) {
    appendNumber(line, value);
  } else {
    line += "null";
  }
}

void appendCount(std::string& line, std::optional<int> value) {
  if (!value) {
    line += "null";
    return;
  }
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value);
  line.append(buffer, result.ptr);
}

void appendJsonString(std::string& out, std::string_view text);

void appendFixDetails(const JsonUpdate& update, std::string& line) {
  line += ",\"speed\":";
  appendKnown(line, update.speed);
  line += ",\"course\":";
  appendKnown(line, update.course);
  line += ",\"climb\":";
  appendOptional(line, update.climb);
  line += ",\"mode\":";
  appendCount(line, update.mode);
  line += ",\"quality\":";
  if (update.quality) {
    appendJsonString(line, *update.quality);
  } else {
    line += "null";
  }
  line += ",\"hdop\":";
  appendOptional(line, update.hdop);
  line += ",\"vdop\":";
  appendOptional(line, update.vdop);
  line += ",\"pdop\":";
  appendOptional(line, update.pdop);
  line += ",\"satellitesUsed\":";
  appendCount(line, update.satellitesUsed);
}

}  // namespace

std::string jsonLine(const JsonUpdate& update) {
  std::string line;
  line.reserve(384 + update.source.size());
  line += "{\"class\":\"fix\",\"fix\":";
  if (update.fix) {
    line += "true,\"latitude\":";
    appendNumber(line, update.latitude);
    line += ",\"longitude\":";
    appendNumber(line, update.longitude);
    line += ",\"altitude\":";
    appendNumber(line, update.altitude);
    line += ",\"horizontalAccuracy\":";
    appendKnown(line, update.horizontalAccuracy);
    line += ",\"verticalAccuracy\":";
    appendKnown(line, update.verticalAccuracy);
  } else {
    line += "false";
  }
  line += ",\"time\":\"";  // the time's text has nothing to escape
  platform::appendTimeText(line, update.time, platform::TimeZone::Utc);
  line += "\",\"source\":";
  appendJsonString(line, update.source);
  if (update.fix) appendFixDetails(update, line);
  line += "}\n";
  return line;
}

std::string regionJsonLine(std::string_view event, std::string_view region,
                           std::chrono::system_clock::time_point time, double latitude,
                           double longitude) {
  std::string line = "{\"class\":\"region\",\"event\":" + jsonString(event);
  line += ",\"region\":" + jsonString(region);
  line += ",\"time\":" + jsonString(platform::timeText(time, platform::TimeZone::Utc));
  line += ",\"latitude\":" + jsonNumber(latitude);
  line += ",\"longitude\":" + jsonNumber(longitude);
  line += "}\n";
  return line;
}

std::string skyJsonLine(const positioning::Sky& sky) {
  const auto optional = [](const std::optional<double>& v) {
    return v ? jsonNumber(*v) : std::string("null");
  };
  const bool told = sky.usedKnown();
  std::string line = "{\"class\":\"sky\",\"time\":";
  line += jsonString(platform::timeText(sky.time(), platform::TimeZone::Utc));
  line += ",\"used\":" + (told ? std::to_string(sky.used()) : std::string("null"));
  line += ",\"visible\":" + std::to_string(sky.visible());
  line += ",\"hdop\":" + (sky.hdop() >= 0.0 ? jsonNumber(sky.hdop()) : std::string("null"));
  line += ",\"satellites\":[";
  bool first = true;
  for (const positioning::Satellite& s : sky.satellites()) {
    if (!first) line += ',';
    first = false;
    line += "{\"system\":" + jsonString(positioning::satelliteSystemName(s.system));
    line += ",\"id\":" + std::to_string(s.id);
    line += ",\"elevation\":" + optional(s.elevation);
    line += ",\"azimuth\":" + optional(s.azimuth);
    line += ",\"snr\":" + optional(s.snr);
    line += ",\"used\":" + std::string(!told ? "null" : s.used ? "true" : "false");
    line += ",\"signal\":" + (s.signal.empty() ? std::string("null") : jsonString(s.signal));
    line += '}';
  }
  line += "]}\n";
  return line;
}

namespace {

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t plainEnd = platform::jsonPlainEnd(text, i); plainEnd > i) {
      out.append(text.substr(i, plainEnd - i));
      i = plainEnd;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
      ++i;
    } else if (byte < 0x20) {
      switch (byte) {
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xf];
      }
      ++i;
    } else if (const std::size_t length = platform::utf8SequenceLength(text, i)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendJsonString(out, text);
  return out;
}

std::string jsonNumber(double value) {
  std::string out;
  appendNumber(out, value);
  return out;
}

}  // namespace zelmora::driver
