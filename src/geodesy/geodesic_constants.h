// The constants of the distance and bearing formulas, and nothing else: the vector paths, built
// for other instruction sets, include this and no function that another file could share.
#pragma once

#include <numbers>

namespace zelmora::geodesy::formula {

// These constants are part of the library's results: the rounded conversion factors and the
// 6378.135 km radius are used as they stand, not their exact values.
inline constexpr double DEG2RAD = 0.01745329252;
inline constexpr double RAD2DEG = 57.2957795129;
inline constexpr double ERAD = 6378.135;                           // equatorial radius, km
inline constexpr double FLATTENING = 0.0033528106647474805;        // 1/298.257223563
inline constexpr double kPolarRadius = ERAD * (1.0 - FLATTENING);  // km
inline constexpr double kThirdFlattening = FLATTENING / (2.0 - FLATTENING);

// Half a meridian, km: the distance between antipodes, the longest geodesic on the ellipsoid.
inline constexpr double kHalfMeridian =
    std::numbers::pi * (ERAD + kPolarRadius) / 2.0 *
    (1.0 + kThirdFlattening * kThirdFlattening / 4.0 +
     kThirdFlattening * kThirdFlattening * kThirdFlattening * kThirdFlattening / 64.0);

inline constexpr double kHalfPi = std::numbers::pi / 2.0;

// Below this, S or C is a rounding remnant: the points coincide, or are antipodal.
inline constexpr double kDegenerate = 1e-300;

}  // namespace zelmora::geodesy::formula
