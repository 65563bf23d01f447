#include "zelmora/positioning/sky.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "zelmora/platform/time_text.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

std::string_view satelliteSystemName(SatelliteSystem system) noexcept {
  switch (system) {
    case SatelliteSystem::GPS:
      return "GPS";
    case SatelliteSystem::GLONASS:
      return "GLONASS";
    case SatelliteSystem::Galileo:
      return "Galileo";
    case SatelliteSystem::BeiDou:
      return "BeiDou";
    case SatelliteSystem::QZSS:
      return "QZSS";
    case SatelliteSystem::SBAS:
      return "SBAS";
    case SatelliteSystem::NavIC:
      return "NavIC";
  }
  return "GPS";
}

Sky::Sky(Clock::time_point time, std::vector<Satellite> satellites, double hdop, bool usedKnown)
    : time_(time), satellites_(std::move(satellites)), hdop_(hdop), usedKnown_(usedKnown) {
  // A satellite on several signals counts once: entries of one satellite are compared with the
  // earlier ones, which for the few dozen a sky holds is cheaper than any set.
  for (std::size_t i = 0; i < satellites_.size(); ++i) {
    const Satellite& s = satellites_[i];
    const auto same = [&](const Satellite& o) { return o.system == s.system && o.id == s.id; };
    const auto begin = satellites_.begin();
    const auto at = begin + static_cast<std::ptrdiff_t>(i);
    const auto first = std::find_if(begin, at, same);
    if (first != at) continue;
    ++visible_;
    if (usedKnown_ &&
        std::any_of(at, satellites_.end(), [&](const Satellite& o) { return same(o) && o.used; })) {
      ++used_;
    }
  }
}

Sky::~Sky() = default;

std::string Sky::description() const {
  const std::string used = usedKnown_ ? fmt::format("{} used", used_) : "used unknown";
  return fmt::format("<Sky: {} visible, {} @ {}>", visible_, used, timeText(time_, TimeZone::Utc));
}

}  // namespace zelmora::positioning
