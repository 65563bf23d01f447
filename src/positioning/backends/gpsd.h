// The gpsd backend's probe, for the automatic choice and for the tests, which run it against
// gpsds of their own. Not part of the installed interface.
#pragma once

#include <chrono>
#include <functional>

#include "registry.h"
#include "zelmora/platform/export.h"
#include "zelmora/platform/run_loop.h"

namespace zelmora::positioning {

// Whether the gpsd that the setting names answers, and whether it has a receiver (the
// BackendProbe contract of registry.h). Exported for the tests: they must run it on the
// library's own copy of the run loop's machinery.
ZELMORA_EXPORT void probeGpsd(platform::RunLoop& loop, const LocationSetting& setting,
                              std::chrono::milliseconds bound,
                              std::function<void(ProbeAnswer)> answer);

}  // namespace zelmora::positioning
