#include "zelmora/positioning/fix.h"

#include <ctime>

#include <fmt/format.h>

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
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(timestamp_.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format(
      "<{:+.8f},{:+.8f}> +/- {:.2f}m (alt {:+.2f}m +/- {:.2f}m) @ "
      "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z",
      coordinate_.latitude, coordinate_.longitude, horizontalAccuracy_, altitude_,
      verticalAccuracy_, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
      utc.tm_sec, ((ms % 1000) + 1000) % 1000);
}

}  // namespace zelmora::positioning
