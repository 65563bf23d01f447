#include "json_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/positioning/fix.h"
#include "zelmora/positioning/location_manager.h"
#include "zelmora/sources/core_location_source.h"
#include "zelmora/sources/location_source.h"

namespace zelmora::driver {

namespace {

// The length of the valid UTF-8 sequence that starts text[at], or 0 when none does (a stray
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF, a cut sequence).
std::size_t utf8SequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // no overlong forms
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // no overlong forms
    if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  }
  return length;
}

bool isPosition(const ZMCoordinate* coordinate) {
  return coordinate && !dynamic_cast<const ZMCoordinateNowhere*>(coordinate) &&
         !dynamic_cast<const ZMCoordinateAnywhere*>(coordinate) &&
         !dynamic_cast<const ZMCordinateRestricted*>(coordinate);
}

}  // namespace

JsonUpdate jsonUpdateFor(const platform::Notification& notification) {
  JsonUpdate update;
  update.time = std::chrono::system_clock::now();
  std::shared_ptr<platform::Object> sender;
  if (const auto& info = notification.userInfo()) sender = info->objectForKey(kZMLocationSource);
  if (auto* source = dynamic_cast<const ZMLocationSource*>(sender.get())) {
    update.source = std::string(source->sourceName().view());
  }
  const auto* coordinate = dynamic_cast<const ZMCoordinate*>(notification.object().get());
  if (!isPosition(coordinate)) return update;
  update.fix = true;
  update.latitude = coordinate->latitude();
  update.longitude = coordinate->longitude();
  update.altitude = coordinate->altitude();
  update.horizontalAccuracy = coordinate->precision();
  const auto* platformSource = dynamic_cast<const ZMCoreLocationSource*>(sender.get());
  const auto manager = platformSource ? platformSource->manager() : nullptr;
  const auto latest = manager ? manager->location() : nullptr;
  // The manager keeps its fix before it tells the source, so during the post it is this one,
  // unless someone handed the source a coordinate of their own.
  if (latest && latest->coordinate().latitude == update.latitude &&
      latest->coordinate().longitude == update.longitude) {
    update.time = latest->timestamp();
    update.verticalAccuracy = latest->verticalAccuracy();
  }
  return update;
}

std::string jsonLine(const JsonUpdate& update) {
  const auto accuracy = [](double metres) {
    return metres >= 0.0 ? jsonNumber(metres) : std::string("null");
  };
  std::string line = "{\"fix\":";
  if (update.fix) {
    line += "true,\"latitude\":" + jsonNumber(update.latitude);
    line += ",\"longitude\":" + jsonNumber(update.longitude);
    line += ",\"altitude\":" + jsonNumber(update.altitude);
    line += ",\"horizontalAccuracy\":" + accuracy(update.horizontalAccuracy);
    line += ",\"verticalAccuracy\":" + accuracy(update.verticalAccuracy);
  } else {
    line += "false";
  }
  line += ",\"time\":" + jsonString(isoTimeUtc(update.time));
  line += ",\"source\":" + jsonString(update.source);
  line += "}\n";
  return line;
}

std::string jsonString(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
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
    } else if (const std::size_t length = utf8SequenceAt(text, i)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
  return out;
}

std::string jsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[32];  // the longest shortest form of a double is 24 characters
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string isoTimeUtc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  char buffer[48];
  std::snprintf(
      buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return buffer;
}

}  // namespace zelmora::driver
