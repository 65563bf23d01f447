#include "location/registry.h"

#include <string>

#include <fmt/format.h>

namespace zelmora::platform {

// Each backend's factory, defined in its own file under backends/.
std::unique_ptr<LocationBackend> makeFixedBackend(const LocationSetting& setting);
std::unique_ptr<LocationBackend> makeGpsdBackend(const LocationSetting& setting);
void probeGpsd(RunLoop& loop, std::chrono::milliseconds bound,
               std::function<void(ProbeAnswer)> answer);
std::unique_ptr<LocationBackend> makeNmeaBackend(const LocationSetting& setting);

namespace {

constexpr BackendEntry kBackends[] = {
    {"gpsd", "gpsd[://HOST[:PORT][?timeout=SECONDS]]", makeGpsdBackend, probeGpsd},
    {"nmea", "nmea:PATH[?speed=FACTOR]", makeNmeaBackend, nullptr},
    {"fixed", "fixed:LAT,LON[,ALT[,ACC]]", makeFixedBackend, nullptr},
};

std::string schemeList() {
  std::string list;
  for (const BackendEntry& entry : kBackends) {
    if (!list.empty()) list += ", ";
    list += entry.usage;
  }
  return list;
}

}  // namespace

std::span<const BackendEntry> locationBackends() {
  return kBackends;
}

std::unique_ptr<LocationBackend> makeLocationBackend(std::string_view text) {
  if (text.empty()) {
    return makeFailingBackend(kLocationUnknown, "no location service found", "none");
  }
  const LocationSetting setting = LocationSetting::split(text);
  for (const BackendEntry& entry : kBackends) {
    if (entry.scheme != setting.scheme) continue;
    try {
      return entry.make(setting);
    } catch (const BadLocationSetting& e) {
      return makeFailingBackend(kLocationBadSetting,
                                fmt::format("ZELMORA_LOCATION={}: {}", text, e.what()),
                                std::string(text));
    }
  }
  return makeFailingBackend(
      kLocationBadSetting,
      fmt::format("ZELMORA_LOCATION={}: unknown location backend (expected {})", text,
                  schemeList()),
      std::string(text));
}

}  // namespace zelmora::platform
