// A position fix as the platform location service reports it: where (latitude and longitude
// in degrees), how high (metres above mean sea level), how sure (accuracies in metres, negative
// when unknown), how fast and where to (when the service knows) and when. Fixes are immutable
// once made.
#pragma once

#include <chrono>
#include <string>

#include "zelmora/platform/object.h"

namespace zelmora::platform {

struct LocationCoordinate {
  double latitude = 0.0;   // degrees, north positive
  double longitude = 0.0;  // degrees, east positive
};

class ZELMORA_EXPORT Location final : public Object {
 public:
  using Clock = std::chrono::system_clock;

  // horizontalAccuracy and verticalAccuracy: metres, negative when unknown; altitude: metres
  // above mean sea level, meaningful only when verticalAccuracy is not negative; timestamp:
  // when the fix was taken (the receiver's time where it gives one); speed: metres per second
  // over ground, negative when unknown; course: degrees clockwise from true north in [0, 360),
  // negative when unknown.
  Location(LocationCoordinate coordinate, double altitude, double horizontalAccuracy,
           double verticalAccuracy, Clock::time_point timestamp, double speed = -1.0,
           double course = -1.0);
  ~Location() override;

  const LocationCoordinate& coordinate() const noexcept { return coordinate_; }
  double altitude() const noexcept { return altitude_; }
  double horizontalAccuracy() const noexcept { return horizontalAccuracy_; }
  double verticalAccuracy() const noexcept { return verticalAccuracy_; }
  Clock::time_point timestamp() const noexcept { return timestamp_; }
  double speed() const noexcept { return speed_; }
  double course() const noexcept { return course_; }

  // "<+48.50000000,-2.25000000> +/- 65.00m (alt +12.00m +/- -1.00m) @ 2026-12-22T16:31:29.000Z";
  // speed and course are not part of the text.
  std::string description() const override;

 private:
  LocationCoordinate coordinate_;
  double altitude_;
  double horizontalAccuracy_;
  double verticalAccuracy_;
  Clock::time_point timestamp_;
  double speed_;
  double course_;
};

}  // namespace zelmora::platform
