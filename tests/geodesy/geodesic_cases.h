// The tables of distance and bearing cases that the scalar measurements and every code path of
// the batch functions are tested on.
#pragma once

#include <limits>

namespace geodesic_cases {

struct Point {
  double latitude, longitude;
};
inline constexpr Point kLondon{51.5074, -0.1278}, kParis{48.8566, 2.3522},
    kNewYork{40.7128, -74.0060};

struct Pair {
  Point from, to;
  double distanceKm;  // to the precision given by `tolerance`
  double bearing;     // degrees, to two decimals
  double tolerance;
};

inline constexpr Pair kWorkedValues[] = {
    {kLondon, kParis, 343.92, 148.12, 0.005},
    {kParis, kLondon, 343.92, 330.02, 0.005},
    {kNewYork, kLondon, 5585.22, 51.21, 0.005},
    {kLondon, kNewYork, 5585.22, 288.33, 0.005},  // the initial course, not its mirror
    {{0, 0}, {1, 0}, 110.57, 0.0, 0.005},
    {{1, 0}, {0, 0}, 110.57, 180.0, 0.005},
    {{0, 0}, {0.000001, 0.000001}, 0.000157, 0.0, 0.0000005},  // one quantised point
    // A hair west of north, on two quantised meridians: 1e-9 degrees west gives a course just
    // below 360, never a negative one; one ulp west, across a quantisation step, gives a course
    // that rounds to 360, which is north.
    {{10, 4.1671e-6}, {11, 4.1661e-6}, 110.61, 360.0, 0.005},
    {{10, 0x1.74d3b7ba75827p-20}, {11, 0x1.74d3b7ba75826p-20}, 110.61, 0.0, 0.005},
    // Distances below: the exact WGS 84 geodesic, within the approximation's error.
    {{10, 0}, {10, -1}, 109.639322, 270.09, 0.002},  // due west on one parallel
    {{10, 0}, {10, 1}, 109.639322, 89.91, 0.002},
    {{10, 179}, {11, -179}, 245.287512, 62.87, 0.003},  // across the 180th meridian
    {{0, 0}, {0, 1}, 111.319491, 90.0, 0.002},          // on the equator
    {{0, 1}, {0, 0}, 111.319491, 270.0, 0.002},
    {{45, 7}, {45.00001, 7.00001}, 0.001363, 35.26, 0.000001},  // one step of a walk
    {{89, 5}, {-89, 5}, 19780.543729, 180.0, 0.05},
    {{-89, 5}, {89, 5}, 19780.543729, 0.0, 0.05},
};

// Antipodal and nearly antipodal pairs, where the formula divides by zero. Their exact
// geodesics all lie between 19936 and 20004 km.
inline constexpr Point kAntipodes[][2] = {
    {{0, 0}, {0, 180}},          {{0, 0}, {0, -180}},
    {{90, 0}, {-90, 0}},         {{51.5074, -0.1278}, {-51.5074, 179.8722}},
    {{0.5, 0}, {-0.5, 180}},     {{0, 0}, {0.5, 179.5}},
    {{30, 10}, {-30.0001, -170}}};

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Each NaN on its own, and NaNs that would otherwise meet the same-point rule (both points
// NaN) or the same-meridian rule (NaN latitudes on one meridian).
inline constexpr Point kNaNPairs[][2] = {
    {{kNaN, 0}, {1, 1}},  {{0, kNaN}, {1, 1}},          {{0, 0}, {kNaN, 1}},
    {{0, 0}, {1, kNaN}},  {{kNaN, kNaN}, {kNaN, kNaN}}, {{kNaN, 5}, {kNaN, 5}},
    {{kNaN, 5}, {10, 5}}, {{10, 5}, {kNaN, 5}},         {{10, kNaN}, {10, kNaN}},
};

}  // namespace geodesic_cases
