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

// The sine and cosine of both the scalar and the vector code: x = n·π/2 + r, |r| <= π/4, then
// the fdlibm kernels on r (each within 1 ulp) and the quadrant n mod 4. π/2 is taken in three
// parts: the first two of 33 bits each, so that their products with n and the first difference
// are exact while |n| < 2^20, and the rest; together they hold π/2 to 1e-37, which keeps r within
// an ulp even next to a multiple of π/2. Up to kReducible that holds; beyond it (and for
// infinities and NaN) the math library answers.
inline constexpr double kTwoOverPi = 0.63661977236758134308;
inline constexpr double kHalfPi1 = 1.57079632673412561417e+00;  // 0x3FF921FB54400000
inline constexpr double kHalfPi2 = 6.07710050630396597660e-11;  // 0x3DD0B4611A600000
inline constexpr double kHalfPi3 = 2.02226624879595063154e-21;  // π/2 − the first two
inline constexpr double kReducible = 1e5;                       // |x|, rad
// Half-angles below this (rad, about 64 km of arc) take the kernels without reduction: well
// inside π/4, where the reduction leaves them unchanged.
inline constexpr double kNearAngle = 0.01;
// Adding and subtracting 1.5·2^52 rounds a double below 2^51 to the nearest integer, and leaves
// that integer's low bits in the low bits of the sum.
inline constexpr double kRoundingShift = 6755399441055744.0;

// fdlibm's __kernel_sin: sin r = r + r³·(S1 + z·(S2 + z·(S3 + z·(S4 + z·(S5 + z·S6))))), z = r².
inline constexpr double kSin1 = -1.66666666666666324348e-01;
inline constexpr double kSin2 = 8.33333333332248946124e-03;
inline constexpr double kSin3 = -1.98412698298579493134e-04;
inline constexpr double kSin4 = 2.75573137070700676789e-06;
inline constexpr double kSin5 = -2.50507602534068634195e-08;
inline constexpr double kSin6 = 1.58969099521155010221e-10;
// fdlibm's __kernel_cos: cos r = w + (((1 − w) − z/2) + z²·(C1 + z·(C2 + … + z·C6))),
// w = 1 − z/2.
inline constexpr double kCos1 = 4.16666666666666019037e-02;
inline constexpr double kCos2 = -1.38888888888741095749e-03;
inline constexpr double kCos3 = 2.48015872894767294178e-05;
inline constexpr double kCos4 = -2.75573143513906633035e-07;
inline constexpr double kCos5 = 2.08757232129817482790e-09;
inline constexpr double kCos6 = -1.13596475577881948265e-11;

// The arc of the distance (see arcOfRoots): asin v = v + v·t·R(t), t = v², for v up to
// sin π/8 (t up to 0.1465), with R the series of (asin v − v)/v³ economised to degree 10 on that
// interval in exact arithmetic: R within 5e-18, so asin within 0.2 ulp before rounding.
inline constexpr double kArcsine0 = 0.16666666666666666;
inline constexpr double kArcsine1 = 0.07499999999999256;
inline constexpr double kArcsine2 = 0.0446428571448747;
inline constexpr double kArcsine3 = 0.03038194423160939;
inline constexpr double kArcsine4 = 0.022372170578891366;
inline constexpr double kArcsine5 = 0.017352403869777985;
inline constexpr double kArcsine6 = 0.013971864383300054;
inline constexpr double kArcsine7 = 0.011464674244990971;
inline constexpr double kArcsine8 = 0.010447091659630495;
inline constexpr double kArcsine9 = 0.005128427185080229;
inline constexpr double kArcsine10 = 0.015512809945099454;
inline constexpr double kQuarterPi = std::numbers::pi / 4.0;
inline constexpr double kHalfSqrt2 = 0.70710678118654752440;  // 1/√2

// The arc tangent of both codes: atan2(y, x) from t = min(|x|, |y|) / max(|x|, |y|) in [0, 1],
// reduced as fdlibm's atan does, to u = (t − k)/(1 + k·t) around k = 0, 1/2 or 1 (t below 7/16,
// below 11/16, else), then atan t = atan k + atan u with fdlibm's kernel on |u| <= 7/16
// (within 1 ulp), and the octant put back.
inline constexpr double kArcTangentSplit1 = 0.4375;                  // 7/16
inline constexpr double kArcTangentSplit2 = 0.6875;                  // 11/16
inline constexpr double kAtanHalfHigh = 4.63647609000806093515e-01;  // atan 1/2, in two parts
inline constexpr double kAtanHalfLow = 2.26987774529616870924e-17;
inline constexpr double kAtanOneHigh = 7.85398163397448278999e-01;  // atan 1 = π/4
inline constexpr double kAtanOneLow = 3.06161699786838301793e-17;
inline constexpr double kAtan0 = 3.33333333333329318027e-01;
inline constexpr double kAtan1 = -1.99999999998764832476e-01;
inline constexpr double kAtan2 = 1.42857142725034663711e-01;
inline constexpr double kAtan3 = -1.11111104054623557880e-01;
inline constexpr double kAtan4 = 9.09088713343650656196e-02;
inline constexpr double kAtan5 = -7.69187620504482999495e-02;
inline constexpr double kAtan6 = 6.66107313738753120669e-02;
inline constexpr double kAtan7 = -5.83357013379057348645e-02;
inline constexpr double kAtan8 = 4.97687799461593236017e-02;
inline constexpr double kAtan9 = -3.65315727442169155270e-02;
inline constexpr double kAtan10 = 1.62858201153657823623e-02;

}  // namespace zelmora::geodesy::formula
