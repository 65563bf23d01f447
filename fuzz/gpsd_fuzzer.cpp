// Feeds arbitrary bytes, as gpsd's socket might bring them, through the line splitter and the
// report reader, and checks that whatever they accept keeps the bounds and ranges they promise.
// The input is cut into receives of varying size (its first byte picks them), so that lines
// split across receives are read too.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <variant>

#include "positioning/gpsd_protocol.h"

namespace {

using namespace zelmora::positioning;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void within(const std::optional<double>& value, double low, double high) {
  if (value) require(std::isfinite(*value) && *value >= low && *value <= high);
}

void check(const GpsdReport& report) {
  if (const auto* tpv = std::get_if<GpsdTpv>(&report)) {
    require(tpv->mode >= 0 && tpv->mode <= 3);
    within(tpv->latitude, -90.0, 90.0);
    within(tpv->longitude, -180.0, 180.0);
    within(tpv->altitudeMsl, -1e6, 1e6);
    within(tpv->eph, 0.0, 1e9);
    within(tpv->epv, 0.0, 1e9);
    within(tpv->speed, 0.0, 1e6);
    within(tpv->track, 0.0, 360.0);
    within(tpv->climb, -1e6, 1e6);
    if (tpv->status) require(*tpv->status >= 0 && *tpv->status <= 9);
    if (tpv->time) {
      using namespace std::chrono;
      require(*tpv->time >= sys_days(1980y / 1 / 1) && *tpv->time < sys_days(2201y / 1 / 1));
    }
  } else if (const auto* gst = std::get_if<GpsdGst>(&report)) {
    within(gst->latitudeError, 0.0, 1e9);
    within(gst->longitudeError, 0.0, 1e9);
    within(gst->altitudeError, 0.0, 1e9);
  } else if (const auto* sky = std::get_if<GpsdSky>(&report)) {
    require(sky->used <= sky->satellites && sky->list.size() <= sky->satellites);
    require(sky->listed || sky->list.empty());
    within(sky->hdop, 0.0, 1e6);
    for (const auto& s : sky->list) {
      require(s.id >= 0 && s.id <= 1000);
      within(s.elevation, -90.0, 90.0);
      if (s.azimuth) require(*s.azimuth >= 0.0 && *s.azimuth < 360.0);
      if (s.snr) require(*s.snr > 0.0 && *s.snr <= 254.0);
    }
  } else if (const auto* refused = std::get_if<GpsdRefused>(&report)) {
    require(!refused->why.empty());
  } else if (const auto* error = std::get_if<GpsdError>(&report)) {
    require(error->message.size() <= 203);
    for (char c : error->message) require(c >= ' ' && c <= '~');
  } else if (const auto* version = std::get_if<GpsdVersion>(&report)) {
    require(version->release.size() <= 67);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64 * 97;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Made once, as a connection keeps them; clear() makes each input start afresh.
  static GpsdReportReader reader;
  static GpsdLineSplitter lines;
  lines.clear();
  // Each whole line alone, as the backend reads it, and the stream as it arrives.
  while (!input.empty()) {
    while (auto line = lines.next()) {
      require(line->size() <= kGpsdMaxLine);
      require(line->find('\n') == std::string_view::npos);
      check(reader.read(*line));
    }
    const auto room = lines.space();
    require(room.size() >= GpsdLineSplitter::kReceiveSize);
    const std::size_t n = std::min({step, room.size(), input.size()});
    std::memcpy(room.data(), input.data(), n);
    lines.received(n);
    input.remove_prefix(n);
  }
  while (auto line = lines.next()) check(reader.read(*line));
  // The input's first line as a time, too.
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (auto time = parseGpsdTime(all.substr(0, all.find('\n')))) {
    using namespace std::chrono;
    require(*time >= sys_days(1980y / 1 / 1) && *time < sys_days(2201y / 1 / 1));
  }
  return 0;
}
