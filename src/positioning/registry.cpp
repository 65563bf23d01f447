#include "registry.h"

#include <sys/stat.h>

#include <string>

#include <fmt/format.h>

#include "backends/chain.h"
#include "backends/gpsd.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

// Each backend's factory, defined in its own file under backends/.
std::unique_ptr<LocationBackend> makeFixedBackend(const LocationSetting& setting);
std::unique_ptr<LocationBackend> makeGpsdBackend(const LocationSetting& setting);
std::unique_ptr<LocationBackend> makeNmeaReplayBackend(const LocationSetting& setting);
std::unique_ptr<LocationBackend> makeNmeaReceiverBackend(const LocationSetting& setting);
std::unique_ptr<LocationBackend> makeNmeaTcpBackend(const LocationSetting& setting);
std::unique_ptr<LocationBackend> makeNmeaUdpBackend(const LocationSetting& setting);
std::unique_ptr<LocationBackend> makeGeoClueBackend(const LocationSetting& setting);
void probeGeoClue(RunLoop& loop, const LocationSetting& setting, std::chrono::milliseconds bound,
                  std::function<void(ProbeAnswer)> answer);
// Not a backend of its own: it probes the others and hands over to one (automatic.cpp).
std::unique_ptr<LocationBackend> makeAutomaticBackend(const LocationSetting& setting);

namespace {

// nmea:PATH is a log to replay when PATH is a regular file, and a live receiver when it is a
// character device or a FIFO, or a device that is not plugged in yet.
std::unique_ptr<LocationBackend> makeNmeaBackend(const LocationSetting& setting) {
  const std::string path(setting.body);
  struct stat info {};
  const bool live = ::stat(path.c_str(), &info) == 0
                        ? S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)
                        : path.starts_with("/dev/");
  return live ? makeNmeaReceiverBackend(setting) : makeNmeaReplayBackend(setting);
}

constexpr BackendEntry kBackends[] = {
    {"gpsd", "gpsd[://HOST[:PORT]][?timeout=SECONDS]", makeGpsdBackend, probeGpsd, "gpsd"},
    {"geoclue", "geoclue[:DESKTOP_ID][?accuracy=LEVEL]", makeGeoClueBackend, probeGeoClue,
     "geoclue"},
    {"nmea", "nmea:PATH[?speed=FACTOR] or nmea:DEVICE[?baud=N]", makeNmeaBackend, nullptr, {}},
    {"fixed", "fixed:LAT,LON[,ALT[,ACC]]", makeFixedBackend, nullptr, {}},
    // A peer on the network is only ever read when named: nothing is probed for it.
    {"nmea+tcp", "nmea+tcp://HOST:PORT[?timeout=SECONDS]", makeNmeaTcpBackend, nullptr, {}},
    {"nmea+udp", "nmea+udp://[ADDRESS]:PORT[?timeout=SECONDS]", makeNmeaUdpBackend, nullptr, {}},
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
  const LocationSetting setting = LocationSetting::split(text);
  // Unset: the first service that answers, as "auto" does.
  auto make = [&]() -> std::unique_ptr<LocationBackend> {
    // Several, best first: a backend of its own (backends/chain.cpp).
    if (splitLocationList(text).size() > 1) return makeListBackend(text);
    if (text.empty() || setting.scheme == "auto") return makeAutomaticBackend(setting);
    for (const BackendEntry& entry : kBackends) {
      if (entry.scheme == setting.scheme) return entry.make(setting);
    }
    return nullptr;
  };
  try {
    if (auto backend = make()) return backend;
  } catch (const BadLocationSetting& e) {
    return makeFailingBackend(kLocationBadSetting,
                              fmt::format("ZELMORA_LOCATION={}: {}", text, e.what()),
                              std::string(text));
  }
  return makeFailingBackend(
      kLocationBadSetting,
      fmt::format("ZELMORA_LOCATION={}: unknown location backend (expected {})", text,
                  schemeList()),
      std::string(text));
}

}  // namespace zelmora::positioning
