/*
 * Builds position fixes and renders them as text for people to read. The two constructors store
 * their arguments as given, with no range check, so whatever a backend passes in is what
 * description() prints. The quality names are plain lower-case literals chosen by a switch.
 */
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

// The details are taken by value and moved into place; the shorter constructor leaves them
// default-initialised.
Fix::Fix(FixCoordinate coordinate, double altitude, double horizontalAccuracy,
         double verticalAccuracy, Clock::time_point timestamp, double speed, double course,
         FixDetails details)
    : coordinate_(coordinate),
      altitude_(altitude),
      horizontalAccuracy_(horizontalAccuracy),
      verticalAccuracy_(verticalAccuracy),
      timestamp_(timestamp),
      speed_(speed),
      course_(course),
      details_(std::move(details)) {}

Fix::~Fix() = default;

std::string Fix::description() const {
  // Eight decimals of a degree resolve about a millimetre on the ground. The plus flag keeps the
  // sign visible on both hemispheres, as in <+52.50000000,-1.25000000>, and the time is written in
  // UTC.
  return fmt::format("<{:+.8f},{:+.8f}> +/- {:.2f}m (alt {:+.2f}m +/- {:.2f}m) @ {}",
                     coordinate_.latitude, coordinate_.longitude, horizontalAccuracy_, altitude_,
                     verticalAccuracy_, timeText(timestamp_, TimeZone::Utc));
}

}  // namespace zelmora::positioning

namespace zelmora::positioning {

std::string_view fixQualityName(FixQuality quality) noexcept {
  switch (quality) {
    case FixQuality::Autonomous:
      return "gps";
    case FixQuality::Dgps:
      return "dgps";
    case FixQuality::RtkFixed:
      return "rtk-fixed";
    case FixQuality::RtkFloat:
      return "rtk-float";
    case FixQuality::Estimated:
      return "estimated";
    case FixQuality::Manual:
      return "manual";
    case FixQuality::Simulated:
      return "simulated";
    case FixQuality::Pps:
      return "pps";
  }
  // Reached just for a value outside the enumerators, which a cast can produce; it then reads as a
  // plain fix.
  return "gps";
}

}  // namespace zelmora::positioning
