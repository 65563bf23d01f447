// The track writers. Each flush is one positioned write, at the offset where the last
// closing tail began, of the points since then and the tail again: the file is whole before
// and after it. The text is made with to_chars and by hand, not through a formatting
// library, since a conversion spends most of its time here.
#include "zelmora/tracks/track.h"

#include <GeographicLib/Geodesic.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "track_file.h"

namespace zelmora::tracks {

const char* const kTrackExtensionNamespace = "https://zelmora.example/xmlns/track/1";

TrackError::TrackError(const std::string& message, int error)
    : std::runtime_error(message), error_(error) {}

namespace {

using positioning::Fix;
using positioning::FixMode;
using positioning::FixQuality;

void appendFixed(std::string& out, double value, int decimals) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  out.append(buffer, result.ptr);
}

void appendInteger(std::string& out, long value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendDigits(std::string& out, long value, int width) {
  char buffer[16];
  for (int i = width - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer, static_cast<std::size_t>(width));
}

// ISO 8601 in UTC to the millisecond, "2026-06-14T09:30:00.000Z"; the days from the civil
// calendar's own rules (proleptic Gregorian), so that no locale or time zone is consulted.
void appendTime(std::string& out, Fix::Clock::time_point time) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  constexpr long long kMsPerDay = 86400000LL;
  long long days = ms / kMsPerDay;
  long long rest = ms % kMsPerDay;
  if (rest < 0) rest += kMsPerDay, --days;
  const auto ymd = std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(days)));
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {  // outside what xsd:dateTime's four digits say plainly
    out += "1970-01-01T00:00:00.000Z";
    return;
  }
  appendDigits(out, year, 4);
  out += '-';
  appendDigits(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  appendDigits(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  appendDigits(out, static_cast<long>(rest / 3600000), 2);
  out += ':';
  appendDigits(out, static_cast<long>(rest / 60000 % 60), 2);
  out += ':';
  appendDigits(out, static_cast<long>(rest / 1000 % 60), 2);
  out += '.';
  appendDigits(out, static_cast<long>(rest % 1000), 3);
  out += 'Z';
}

// Text for XML character data and attribute values. Characters XML 1.0 cannot hold at all
// (controls other than tab, newline and carriage return) and invalid UTF-8 become U+FFFD, so
// that hostile text can neither end an element nor make the file unreadable.
void appendXmlText(std::string& out, std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '&':
          out += "&amp;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&apos;";
          break;
        case '\t':
          out += "&#9;";
          break;
        case '\n':
          out += "&#10;";
          break;
        case '\r':
          out += "&#13;";
          break;
        default:
          if (byte < 0x20 || byte == 0x7f) {
            out += kReplacement;
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    // A whole, shortest, non-surrogate sequence passes as it is.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    bool valid = length > 0 && byte <= 0xF4 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (valid && length >= 3) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (byte == 0xE0 && second < 0xA0) valid = false;   // overlong
      if (byte == 0xED && second >= 0xA0) valid = false;  // a surrogate
      if (byte == 0xF0 && second < 0x90) valid = false;   // overlong
      if (byte == 0xF4 && second >= 0x90) valid = false;  // beyond U+10FFFF
      if (byte == 0xEF && second == 0xBF && length == 3 &&
          static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
        valid = false;  // U+FFFE and U+FFFF are not XML characters
      }
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      ++i;
    }
  }
}

// A JSON string, quotes included; invalid UTF-8 becomes U+FFFD, as JSON's text must be UTF-8.
void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else {
      // Reuse the XML check for one sequence: it passes valid UTF-8 through and replaces the
      // rest, and escapes nothing above 0x7f.
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 1;
      const std::string_view piece = text.substr(i, std::min(length, text.size() - i));
      std::string one;
      appendXmlText(one, piece);
      if (one == piece) {
        out += one;
        i += piece.size();
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
      continue;
    }
    ++i;
  }
  out += '"';
}

std::string_view gpxFixName(const Fix& fix) {
  if (const auto quality = fix.quality()) {
    if (*quality == FixQuality::Dgps) return "dgps";
    if (*quality == FixQuality::Pps) return "pps";
  }
  if (const auto mode = fix.mode()) {
    switch (*mode) {
      case FixMode::None:
        return "none";
      case FixMode::TwoD:
        return "2d";
      case FixMode::ThreeD:
        return "3d";
    }
  }
  return {};
}

bool usable(const Fix& fix) {
  const double lat = fix.coordinate().latitude;
  const double lon = fix.coordinate().longitude;
  if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90.0 ||
      std::fabs(lon) > 180.0) {
    return false;
  }
  if (lat == 0.0 && lon == 0.0) {
    const auto quality = fix.quality();
    return quality == FixQuality::Manual || quality == FixQuality::Simulated;
  }
  return true;
}

}  // namespace

struct TrackWriter::State {
  std::string path;
  TrackFormat format;
  TrackOptions options;
  std::optional<TrackFile> file;
  std::int64_t tailAt = 0;   // where the closing tail begins in the file
  std::string pending;       // written text not yet in the file, ahead of the tail
  std::string openCoords;    // GeoJSON: the open segment's positions, "[lon,lat,ele],..."
  std::string openTimes;     // and its times, "\"...\",..."
  std::string scratch;       // the text of one flush
  bool segmentOpen = false;  // a point of the current segment is kept
  bool lost = true;          // the next point kept begins a segment
  std::optional<Fix::Clock::time_point> lastTime;
  double lastLatitude = 0.0, lastLongitude = 0.0;
  long points = 0, segments = 0;
  std::chrono::steady_clock::time_point lastFlush{};

  void header() {
    if (format == TrackFormat::Gpx) {
      pending +=
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<gpx version=\"1.1\" creator=\"zelmora\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
          "xmlns:zt=\"";
      pending += kTrackExtensionNamespace;
      pending +=
          "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
          "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
          "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n<trk>\n";
      if (!options.name.empty()) {
        pending += "<name>";
        appendXmlText(pending, options.name);
        pending += "</name>\n";
      }
      if (!options.description.empty()) {
        pending += "<desc>";
        appendXmlText(pending, options.description);
        pending += "</desc>\n";
      }
    } else {
      pending += "{\"type\":\"FeatureCollection\",\"features\":[";
    }
  }

  // GeoJSON: the open segment as a whole Feature.
  void appendOpenFeature(std::string& out) const {
    if (segments > 1) out += ",\n";
    out += "{\"type\":\"Feature\",\"geometry\":{\"type\":\"LineString\",\"coordinates\":[";
    out += openCoords;
    out += "]},\"properties\":{";
    if (!options.name.empty()) {
      out += "\"name\":";
      appendJsonString(out, options.name);
      out += ',';
    }
    if (!options.description.empty()) {
      out += "\"description\":";
      appendJsonString(out, options.description);
      out += ',';
    }
    out += "\"coordTimes\":[";
    out += openTimes;
    out += "]}}";
  }

  void endSegment() {
    if (!segmentOpen) return;
    if (format == TrackFormat::Gpx) {
      pending += "</trkseg>\n";
    } else {
      appendOpenFeature(pending);
      openCoords.clear();
      openTimes.clear();
    }
    segmentOpen = false;
  }

  void beginSegment() {
    ++segments;
    segmentOpen = true;
    if (format == TrackFormat::Gpx) pending += "<trkseg>\n";
  }

  void appendGpxPoint(const Fix& fix) {
    std::string& out = pending;
    out += "<trkpt lat=\"";
    appendFixed(out, fix.coordinate().latitude, 9);
    out += "\" lon=\"";
    appendFixed(out, fix.coordinate().longitude, 9);
    out += "\">";
    if (fix.verticalAccuracy() >= 0.0 && std::isfinite(fix.altitude())) {
      out += "<ele>";
      appendFixed(out, fix.altitude(), 3);
      out += "</ele>";
    }
    out += "<time>";
    appendTime(out, fix.timestamp());
    out += "</time>";
    if (const auto name = gpxFixName(fix); !name.empty()) {
      out += "<fix>";
      out += name;
      out += "</fix>";
    }
    if (const auto sat = fix.satellitesUsed(); sat && *sat >= 0) {
      out += "<sat>";
      appendInteger(out, *sat);
      out += "</sat>";
    }
    // GPX's order: hdop, vdop, pdop.
    const std::optional<double> dops[] = {fix.hdop(), fix.vdop(), fix.pdop()};
    static constexpr const char* kDops[] = {"hdop", "vdop", "pdop"};
    for (int i = 0; i < 3; ++i) {
      if (!dops[i] || !(*dops[i] >= 0.0) || !std::isfinite(*dops[i])) continue;
      out += '<';
      out += kDops[i];
      out += '>';
      appendFixed(out, *dops[i], 2);
      out += "</";
      out += kDops[i];
      out += '>';
    }
    const bool speed = fix.speed() >= 0.0 && std::isfinite(fix.speed());
    const bool course = fix.course() >= 0.0 && std::isfinite(fix.course());
    if (speed || course) {
      out += "<extensions>";
      if (speed) {
        out += "<zt:speed>";
        appendFixed(out, fix.speed(), 3);
        out += "</zt:speed>";
      }
      if (course) {
        out += "<zt:course>";
        appendFixed(out, fix.course(), 2);
        out += "</zt:course>";
      }
      out += "</extensions>";
    }
    out += "</trkpt>\n";
  }

  void appendGeoJsonPoint(const Fix& fix) {
    if (!openCoords.empty()) openCoords += ',';
    openCoords += '[';
    appendFixed(openCoords, fix.coordinate().longitude, 9);
    openCoords += ',';
    appendFixed(openCoords, fix.coordinate().latitude, 9);
    if (fix.verticalAccuracy() >= 0.0 && std::isfinite(fix.altitude())) {
      openCoords += ',';
      appendFixed(openCoords, fix.altitude(), 3);
    }
    openCoords += ']';
    if (!openTimes.empty()) openTimes += ',';
    openTimes += '"';
    appendTime(openTimes, fix.timestamp());
    openTimes += '"';
  }

  bool passes(const Fix& fix) const {
    if (options.worstAccuracy > 0.0 &&
        !(fix.horizontalAccuracy() >= 0.0 && fix.horizontalAccuracy() <= options.worstAccuracy)) {
      return false;
    }
    if (lost || !lastTime) return true;  // the first of a segment
    if (options.minimumInterval > std::chrono::milliseconds::zero()) {
      const auto since = fix.timestamp() - *lastTime;
      if (since >= Fix::Clock::duration::zero() && since < options.minimumInterval) return false;
    }
    if (options.minimumDistance > 0.0) {
      double moved = 0.0;
      GeographicLib::Geodesic::WGS84().Inverse(lastLatitude, lastLongitude,
                                               fix.coordinate().latitude,
                                               fix.coordinate().longitude, moved);
      if (!(moved >= options.minimumDistance)) return false;
    }
    return true;
  }

  void flush() {
    if (!file || !file->isOpen()) return;
    scratch.clear();
    scratch += pending;
    if (format == TrackFormat::Gpx) {
      scratch += segmentOpen ? "</trkseg>\n</trk>\n</gpx>\n" : "</trk>\n</gpx>\n";
    } else {
      if (segmentOpen) appendOpenFeature(scratch);
      scratch += "]}\n";
    }
    file->writeAt(scratch.data(), scratch.size(), tailAt);
    tailAt += static_cast<std::int64_t>(pending.size());
    pending.clear();
    lastFlush = std::chrono::steady_clock::now();
  }
};

TrackWriter::TrackWriter(const std::string& path, TrackFormat format, TrackOptions options)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = path;
  s.format = format;
  s.options = std::move(options);
  s.file.emplace(path, s.options.replace);
  s.header();
  s.flush();
}

TrackWriter::~TrackWriter() {
  try {
    close();
  } catch (const TrackError&) {  // a destructor has no one to tell
  }
}

bool TrackWriter::add(const Fix& fix) {
  State& s = *state_;
  if (!s.file || !s.file->isOpen()) throw std::logic_error("TrackWriter::add after close");
  if (!usable(fix) || !s.passes(fix)) return false;
  if (s.lost) {
    s.endSegment();
    s.beginSegment();
    s.lost = false;
  }
  if (s.format == TrackFormat::Gpx) {
    s.appendGpxPoint(fix);
  } else {
    s.appendGeoJsonPoint(fix);
  }
  s.lastTime = fix.timestamp();
  s.lastLatitude = fix.coordinate().latitude;
  s.lastLongitude = fix.coordinate().longitude;
  ++s.points;
  const auto interval = s.options.flushInterval;
  if (interval >= std::chrono::milliseconds::zero() &&
      std::chrono::steady_clock::now() - s.lastFlush >= interval) {
    s.flush();
  }
  return true;
}

void TrackWriter::lose() noexcept {
  state_->lost = true;
}

void TrackWriter::flush() {
  state_->flush();
}

void TrackWriter::close() {
  State& s = *state_;
  if (!s.file || !s.file->isOpen()) return;
  s.endSegment();
  s.flush();
  s.file->close();
}

long TrackWriter::pointCount() const noexcept {
  return state_->points;
}
long TrackWriter::segmentCount() const noexcept {
  return state_->segments;
}

}  // namespace zelmora::tracks
