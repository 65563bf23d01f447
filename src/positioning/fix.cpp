#include "zelmora/positioning/fix.h"

#include <fmt/format.h>

#include "zelmora/platform/time_text.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

Fix::Fix(FixCoordinate coordinate, double altitude, double horizontalAccuracy,
         double verticalAccuracy, Clock::time_point timestamp, double speed, double course)
    : coordinate_(coordinate),
      altitude_(altitude),
      horizontalAccuracy_(horizontalAccuracy),
      verticalAccuracy_(verticalAccuracy),
      timestamp_(timestamp),
      speed_(speed),
      course_(course) {}

Fix::~Fix() = default;

std::string Fix::description() const {
  return fmt::format("<{:+.8f},{:+.8f}> +/- {:.2f}m (alt {:+.2f}m +/- {:.2f}m) @ {}",
                     coordinate_.latitude, coordinate_.longitude, horizontalAccuracy_, altitude_,
                     verticalAccuracy_, timeText(timestamp_, TimeZone::Utc));
}

}  // namespace zelmora::positioning
