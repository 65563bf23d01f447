/// \file
/// Fix: a position fix as the platform location service reports it: where (latitude and
/// longitude in degrees), how high (metres above mean sea level), how sure (accuracies in
/// metres, negative when unknown), how fast and where to (when the service knows) and when;
/// and, where the service says so, the rest of what a receiver tells of its fix (FixDetails:
/// climb, mode, quality, dilutions of precision, satellites used, error estimates) and which
/// backend delivered it. Fixes are immutable once made, so one may be shared between threads
/// freely.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zelmora/platform/object.h"

namespace zelmora::positioning {

/// A point on the WGS 84 ellipsoid, in degrees.
struct FixCoordinate {
  double latitude = 0.0;   ///< Degrees, north positive, in [-90, 90].
  double longitude = 0.0;  ///< Degrees, east positive, in [-180, 180].
};

/// What the receiver's fix rests on, as NMEA's GSA (and gpsd's TPV "mode") says.
enum class FixMode {
  None,    ///< No fix: a position dead reckoning or a person gave, not the satellites.
  TwoD,    ///< Latitude and longitude from the satellites; the altitude is assumed.
  ThreeD,  ///< Latitude, longitude and altitude from the satellites.
};

/// How the receiver got its position, as NMEA's GGA quality, a GNS or RMC mode letter, or
/// gpsd's TPV "status" says.
enum class FixQuality {
  Autonomous,  ///< Satellites alone (GGA quality 1, mode letter A).
  Dgps,        ///< Corrected by a differential station or SBAS (GGA 2, D).
  RtkFixed,    ///< Real-time kinematic, integer ambiguities fixed (GGA 4, R).
  RtkFloat,    ///< Real-time kinematic, float solution (GGA 5, F).
  Estimated,   ///< Dead reckoning (GGA 6, E).
  Manual,      ///< A position entered by hand or surveyed (GGA 7, M).
  Simulated,   ///< A simulator's (GGA 8, S).
  Pps,         ///< Precise positioning service (GGA 3, P).
};

/// The members of a fix beyond position, accuracy, time, speed and course. Every member is
/// optional: empty when the backend's service does not give it. What each backend fills:
/// - NMEA logs and receivers: mode (GSA's, else 3D with an altitude and 2D without),
///   quality (GGA, GNS, RMC or VTG), hdop (GGA, GNS or GSA), vdop and pdop (GSA),
///   satellitesUsed (GGA or GNS), the three errors (GST); never climb.
/// - gpsd: climb, mode, quality (its TPV's status) and the three errors (its GST); the
///   dilutions and satellites gpsd gives in its SKY report, not here.
/// - GeoClue: nothing beyond speed and course.
/// - fixed: quality Manual.
/// Every backend gives the source.
struct FixDetails {
  /// Metres per second, upward positive; finite.
  std::optional<double> climb;
  /// The receiver's fix mode.
  std::optional<FixMode> mode;
  /// How the position was found.
  std::optional<FixQuality> quality;
  /// Horizontal dilution of precision; dimensionless, >= 0.
  std::optional<double> hdop;
  /// Vertical dilution of precision; dimensionless, >= 0.
  std::optional<double> vdop;
  /// Position (3D) dilution of precision; dimensionless, >= 0.
  std::optional<double> pdop;
  /// Satellites used in the fix, >= 0.
  std::optional<int> satellitesUsed;
  /// The receiver's own estimate of the latitude error (NMEA's GST, gpsd's GST): one
  /// standard deviation in metres, >= 0. With longitudeError it gives the horizontal accuracy
  /// (the root of their squares) in place of the dilution of precision.
  std::optional<double> latitudeError;
  /// The same for the longitude.
  std::optional<double> longitudeError;
  /// The same for the altitude; it gives the vertical accuracy where there is one.
  std::optional<double> altitudeError;
  /// Which backend and setting delivered the fix ("gpsd at 127.0.0.1:2947",
  /// "nmea:/dev/ttyACM0", "geoclue", "fixed:48.5,-2.25"); shared between the fixes of one
  /// backend so that each fix costs no text of its own. Null when the maker of the fix gave
  /// none.
  std::shared_ptr<const std::string> source;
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
  /// The same with the members beyond them; see FixDetails.
  Fix(FixCoordinate coordinate, double altitude, double horizontalAccuracy, double verticalAccuracy,
      Clock::time_point timestamp, double speed, double course, FixDetails details);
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
  /// Everything beyond, as the backend gave it; the accessors below read it.
  const FixDetails& details() const noexcept { return details_; }
  /// Metres per second upward; empty when unknown.
  std::optional<double> climb() const noexcept { return details_.climb; }
  /// Empty when unknown.
  std::optional<FixMode> mode() const noexcept { return details_.mode; }
  /// Empty when unknown.
  std::optional<FixQuality> quality() const noexcept { return details_.quality; }
  /// Horizontal dilution of precision, >= 0; empty when unknown.
  std::optional<double> hdop() const noexcept { return details_.hdop; }
  /// Vertical dilution of precision, >= 0; empty when unknown.
  std::optional<double> vdop() const noexcept { return details_.vdop; }
  /// Position (3D) dilution of precision, >= 0; empty when unknown.
  std::optional<double> pdop() const noexcept { return details_.pdop; }
  /// Satellites used in the fix; empty when unknown.
  std::optional<int> satellitesUsed() const noexcept { return details_.satellitesUsed; }
  /// The backend and setting that delivered the fix; empty when the fix's maker gave none.
  std::string_view source() const noexcept {
    return details_.source ? std::string_view(*details_.source) : std::string_view();
  }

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
  FixDetails details_;
};

/// The fix quality's name as the console writes it: "gps", "dgps", "rtk-fixed", "rtk-float",
/// "estimated", "manual", "simulated", "pps".
ZELMORA_EXPORT std::string_view fixQualityName(FixQuality quality) noexcept;

}  // namespace zelmora::positioning
