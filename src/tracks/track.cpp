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
#include "zelmora/platform/text.h"
#include "zelmora/platform/time_text.h"

namespace zelmora::tracks {

// header() binds the zt prefix to this string, and appendGpxPoint() writes speed and course under
// that prefix. A different value gives those elements different names to a namespace-aware reader,
// so older files would no longer match.
const char* const kTrackExtensionNamespace = "https://zelmora.example/xmlns/track/1";

TrackError::TrackError(const std::string& message, int error)
    : std::runtime_error(message), error_(error) {}

namespace {

using positioning::Fix;
using positioning::FixMode;
using positioning::FixQuality;

// to_chars ignores the locale, so the decimal separator is a point everywhere. It writes no
// terminating zero, hence the append up to result.ptr.
void appendFixed(std::string& out, double value, int decimals) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  out.append(buffer, result.ptr);
}

void appendInteger(std::string& out, long value) {
  // A 64-bit long takes at most 20 characters, sign included.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// ISO 8601 in UTC to the millisecond, "2026-06-14T09:30:00.000Z".
void appendTime(std::string& out, Fix::Clock::time_point time) {
  // floor, unlike a truncating cast, rounds towards the past: an hour before the 1970 epoch falls
  // on 1969-12-31, not on 1970-01-01.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const int year = static_cast<int>(std::chrono::year_month_day(day).year());
  if (year < 0 || year > 9999) {  // outside what xsd:dateTime's four digits say plainly
    // Some time is still written, so that coordTimes keeps one entry for each position.
    out += "1970-01-01T00:00:00.000Z";
    return;
  }
  out += platform::timeText(time, platform::TimeZone::Utc);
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
      // A whole sequence passes; U+FFFE and U+FFFF are left out as the GPX leaves them out.
      const std::size_t length = platform::utf8SequenceLength(text, i);
      const std::string_view piece = text.substr(i, length);
      if (length == 0 || piece == "\xEF\xBF\xBE" || piece == "\xEF\xBF\xBF") {
        out += "\xEF\xBF\xBD";
        // Steps over one byte only, so that a valid character right after a broken one is still
        // found.
        ++i;
      } else {
        out += piece;
        i += length;
      }
      continue;
    }
    ++i;
  }
  out += '"';
}

// GPX has one fix element for both facts, so the quality wins over the mode: a three-dimensional
// Dgps fix gives "dgps". An empty result makes appendGpxPoint() leave the element out.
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
  // Exactly 0,0 is taken for a missing position unless the fix says it was entered or simulated.
  // An absent quality equals neither value, so such a fix is refused.
  if (lat == 0.0 && lon == 0.0) {
    const auto quality = fix.quality();
    return quality == FixQuality::Manual || quality == FixQuality::Simulated;
  }
  return true;
}

}  // namespace

// The file is final up to tailAt. Text that will not change any more gathers in pending, and
// flush() moves it into the file with a fresh closing tail behind it. An open GeoJSON segment
// stays out of pending until endSegment(), because its Feature can't be final while points are
// still being added.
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
  // Separate from segmentOpen: after a loss the old segment stays open until another point is
  // kept, so a loss with nothing after it leaves no empty segment.
  bool lost = true;          // the next point kept begins a segment
  // Time and place of the last point kept, not the last one offered; passes() measures from here.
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
        platform::appendXmlEscaped(pending, options.name);
        pending += "</name>\n";
      }
      if (!options.description.empty()) {
        pending += "<desc>";
        platform::appendXmlEscaped(pending, options.description);
        pending += "</desc>\n";
      }
    } else {
      pending += "{\"type\":\"FeatureCollection\",\"features\":[";
    }
  }

  // GeoJSON: the open segment as a whole Feature.
  void appendOpenFeature(std::string& out) const {
    // segments already counts the open one, so the first Feature gets no comma and the second
    // does. add() must therefore call endSegment() before beginSegment() raises the count.
    if (segments > 1) out += ",\n";
    out += "{\"type\":\"Feature\",\"geometry\":{\"type\":\"LineString\",\"coordinates\":[";
    out += openCoords;
    out += "]},\"properties\":{";
    if (!options.name.empty()) {
      out += "\"name\":";
      appendJsonString(out, options.name);
      // The comma can always be written, since coordTimes follows in every case.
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
      // Must come before the clearing, as the Feature is built from these two strings.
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
    // Nine decimals of a degree are about a tenth of a millimetre on the ground.
    appendFixed(out, fix.coordinate().latitude, 9);
    out += "\" lon=\"";
    appendFixed(out, fix.coordinate().longitude, 9);
    out += "\">";
    // A negative vertical accuracy marks the altitude as not known, and the element is then left
    // out.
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
      // Written as a negated comparison so that NaN is skipped too.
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
    // Zero is a real speed or course and is written. With neither value there is no empty
    // extensions element.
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
    // GeoJSON puts longitude first, the reverse of the usual spoken order.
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
    // Comes before the test of lost, so a poor fix can't begin a segment either. With a limit of
    // 20, an accuracy of 20 passes, while 20.1 and -1 fail; a limit of zero or less turns the test
    // off.
    if (options.worstAccuracy > 0.0 &&
        !(fix.horizontalAccuracy() >= 0.0 && fix.horizontalAccuracy() <= options.worstAccuracy)) {
      return false;
    }
    if (lost || !lastTime) return true;  // the first of a segment
    if (options.minimumInterval > std::chrono::milliseconds::zero()) {
      const auto since = fix.timestamp() - *lastTime;
      // With an interval of 1000 ms, a fix 400 ms after the last is dropped and one at 1000 ms is
      // kept. A fix earlier than the last passes, so a clock set back does not stop the track.
      if (since >= Fix::Clock::duration::zero() && since < options.minimumInterval) return false;
    }
    if (options.minimumDistance > 0.0) {
      double moved = 0.0;
      // Gives the length in metres along the WGS84 ellipsoid.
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
      // Goes into scratch and not into pending, so the next flush writes the grown Feature over
      // this one.
      if (segmentOpen) appendOpenFeature(scratch);
      scratch += "]}\n";
    }
    // From tailAt on, the text never gets shorter between flushes, so no old bytes remain past the
    // new end. If this throws, tailAt and pending are unchanged and the next flush repeats the
    // write.
    file->writeAt(scratch.data(), scratch.size(), tailAt);
    // Advances by pending alone, not by the tail: with tailAt at 500 and 300 bytes pending, the
    // next write starts at 800, over the old tail.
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
  // Puts header and tail in the file at once, so it is well formed before the first point.
  s.flush();
}

TrackWriter::~TrackWriter() {
  try {
    // A caller who must know whether the last write succeeded has to call close() before
    // destruction.
    close();
  } catch (const TrackError&) {  // a destructor has no one to tell
  }
}

// Returns false for a fix that is not kept, and changes nothing then: a pending loss still waits
// for the next fix that passes.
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
  // A negative interval leaves flushing to flush() and close(), and zero flushes at every point
  // kept. No timer runs, so text can wait longer than the interval when no points come. The point
  // is already stored and counted if the flush throws.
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

// A second call does nothing once the file is closed. If the write throws, the file stays open
// with the text still pending, so close() can be tried again.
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
// Includes the segment still open; a loss adds to it only when the next point is kept.
long TrackWriter::segmentCount() const noexcept {
  return state_->segments;
}

}  // namespace zelmora::tracks
