// The table of location backends: which scheme of ZELMORA_LOCATION each one answers to, how it
// is made from a setting, and how the automatic choice asks whether its service is there. The
// table in registry.cpp is the only place that names the backends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "backend_support.h"

namespace zelmora::positioning {

// What a probe found out about a backend's service.
enum class ProbeAnswer {
  Absent,     // the service is not there
  Present,    // it is there but has no position source (a gpsd without receiver)
  Positions,  // it is there and can give positions
};

// Asks, on the loop's thread and without blocking it, whether the service that `setting` names
// is there; calls `answer` exactly once on the loop's thread, within `bound`. The setting's
// text stays valid until then.
using BackendProbe = void (*)(platform::RunLoop& loop, const LocationSetting& setting,
                              std::chrono::milliseconds bound,
                              std::function<void(ProbeAnswer)> answer);

struct BackendEntry {
  std::string_view scheme;  // "nmea" for "nmea:PATH"
  std::string_view usage;   // the settings it takes, for messages: "nmea:PATH[?speed=FACTOR]"
  // Makes the backend for a setting of this scheme; throws BadLocationSetting.
  std::unique_ptr<LocationBackend> (*make)(const LocationSetting& setting);
  BackendProbe probe;  // null for a backend that is never chosen by itself
  // The setting probed and used when the backend is chosen by itself ("gpsd").
  std::string_view automaticSetting;
};

// Every backend, in the order the automatic choice prefers them.
std::span<const BackendEntry> locationBackends();

// Reports one failure when started, then has nothing more to say.
std::unique_ptr<LocationBackend> makeFailingBackend(long code, std::string description,
                                                    std::string name);

}  // namespace zelmora::positioning
