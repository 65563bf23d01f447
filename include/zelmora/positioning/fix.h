/// \file
/// Fix: a position fix as the platform location service reports it: where (latitude and
/// longitude in degrees), how high (metres above mean sea level), how sure (accuracies in
/// metres, negative when unknown), how fast and where to (when the service knows) and when.
/// Fixes are immutable once made, so one may be shared between threads freely.
#pragma once

#include <chrono>
#include <string>

#include "zelmora/platform/object.h"

namespace zelmora::positioning {

/// A point on the WGS 84 ellipsoid, in degrees.
struct FixCoordinate {
  double latitude = 0.0;   ///< Degrees, north positive, in [-90, 90].
  double longitude = 0.0;  ///< Degrees, east positive, in [-180, 180].
};

/// One fix; see the file's description.
class ZELMORA_EXPORT Fix final : public platform::Object {
 public:
  /// The clock of fix times: UTC, as the receivers and services give it.
  using Clock = std::chrono::system_clock;

  /// A fix. horizontalAccuracy and verticalAccuracy: metres, negative when unknown; altitude:
  /// metres above mean sea level, meaningful only when verticalAccuracy is not negative;
  /// timestamp: when the fix was taken (the receiver's time where it gives one); speed:
  /// metres per second over ground, negative when unknown; course: degrees clockwise from
  /// true north in [0, 360), negative when unknown. Values are kept as given, unchecked.
  Fix(FixCoordinate coordinate, double altitude, double horizontalAccuracy, double verticalAccuracy,
      Clock::time_point timestamp, double speed = -1.0, double course = -1.0);
  ~Fix() override;

  /// Latitude and longitude, degrees.
  const FixCoordinate& coordinate() const noexcept { return coordinate_; }
  /// Metres above mean sea level; meaningful only when verticalAccuracy() is not negative.
  double altitude() const noexcept { return altitude_; }
  /// Metres, negative when unknown.
  double horizontalAccuracy() const noexcept { return horizontalAccuracy_; }
  /// Metres, negative when unknown.
  double verticalAccuracy() const noexcept { return verticalAccuracy_; }
  /// When the fix was taken, UTC.
  Clock::time_point timestamp() const noexcept { return timestamp_; }
  /// Metres per second over ground, negative when unknown.
  double speed() const noexcept { return speed_; }
  /// Degrees clockwise from true north in [0, 360), negative when unknown.
  double course() const noexcept { return course_; }

  /// "<+48.50000000,-2.25000000> +/- 65.00m (alt +12.00m +/- -1.00m) @
  /// 2026-12-22T16:31:29.000Z"; speed and course are not part of the text.
  std::string description() const override;

 private:
  FixCoordinate coordinate_;
  double altitude_;
  double horizontalAccuracy_;
  double verticalAccuracy_;
  Clock::time_point timestamp_;
  double speed_;
  double course_;
};

}  // namespace zelmora::positioning
