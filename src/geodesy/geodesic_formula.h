// The distance and bearing formulas on plain degrees, shared by ZMCoordinate's measurements and
// the batch functions' baseline path, so that both give the very same answers. The vector paths
// (batch_avx2.cpp) mirror these steps lane by lane; change both together.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "geodesic_constants.h"
#include "truncate.h"

namespace zelmora::geodesy::formula {

inline std::int32_t quantise(double degrees) noexcept {
  return truncate32(degrees * 360000.0 + 0.5);
}

struct SinCos {
  double sin, cos;
};

// sin r alone, and sin r with cos r, for |r| <= π/4: fdlibm's kernels, each within 1 ulp (the
// sign of a zero r aside). The polynomials by pairs of terms (Estrin's scheme) rather than
// Horner's: the same terms, and a third of the dependent steps. They only correct the leading
// terms, so the order of the additions moves the result by less than an ulp.
inline double sineKernel(double r) noexcept {
  const double z = r * r, z2 = z * z, z4 = z2 * z2;
  const double ps = ((kSin1 + z * kSin2) + z2 * (kSin3 + z * kSin4)) + z4 * (kSin5 + z * kSin6);
  return r + (z * r) * ps;
}

inline SinCos sinCosKernels(double r) noexcept {
  const double z = r * r, z2 = z * z, z4 = z2 * z2;
  const double pc = ((kCos1 + z * kCos2) + z2 * (kCos3 + z * kCos4)) + z4 * (kCos5 + z * kCos6);
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  return {sineKernel(r), w + (((1.0 - w) - hz) + z2 * pc)};
}

// sin²r and cos²r for |r| <= π/4, from the sine kernel alone: there sin²r <= 1/2, so
// 1 − sin²r loses nothing, and each square is within about 2 ulp of the exact one (the smaller
// from the sine's relative error, the larger, at least 1/2, from one rounding more). The
// cosine's polynomial would cost as much again.
inline SinCos sinCosKernelsSquared(double r) noexcept {
  const double s = sineKernel(r);
  const double s2 = s * s;
  return {s2, 1.0 - s2};
}

// x = n·π/2 + r with |r| <= π/4, for |x| <= kReducible: r, and n mod 4 in bits 0 and 1 of
// `quadrant` (the low bits of the rounding shift's sum).
struct Reduction {
  double r;
  std::uint64_t quadrant;
};

inline Reduction reduce(double x) noexcept {
  const double shifted = x * kTwoOverPi + kRoundingShift;
  const double n = shifted - kRoundingShift;
  return {((x - n * kHalfPi1) - n * kHalfPi2) - n * kHalfPi3,
          std::bit_cast<std::uint64_t>(shifted)};
}

// sin x and cos x from one argument reduction, without a branch on the argument's value below
// kReducible (the inputs arrive in no order, and the math library's branches on the range cost
// more than the work). Each within 2 ulp of the math library's answer; sin(−0) is −0. For
// 0 < |x| < π/4 the answer is exactly sinCosKernels(x).
inline SinCos sinCos(double x) noexcept {
  if (!(std::fabs(x) <= kReducible)) [[unlikely]]
    return {std::sin(x), std::cos(x)};
  if (x == 0.0) [[unlikely]]
    return {x, 1.0};  // the kernel would lose the sign of −0
  const Reduction reduced = reduce(x);
  const SinCos k = sinCosKernels(reduced.r);

  // sin x is s, c, −s, −c and cos x is c, −s, −c, s for n mod 4 = 0, 1, 2, 3: s and c times
  // factors of 0 and ±1 by quadrant, which are exact, and known long before s and c are.
  // (r is zero only for x = 0, returned above, so no sign of zero is lost in the sums.)
  static constexpr double kSinOfS[4] = {1.0, 0.0, -1.0, 0.0};
  static constexpr double kSinOfC[4] = {0.0, 1.0, 0.0, -1.0};
  const std::uint64_t q = reduced.quadrant & 3;
  return {k.sin * kSinOfS[q] + k.cos * kSinOfC[q], k.cos * kSinOfS[q] - k.sin * kSinOfC[q]};
}

// sin²x and cos²x, each within about 2 ulp of the exact square: the distance needs no more, so
// no signs are put back, only the swap of odd quadrants.
inline SinCos sinCosSquared(double x) noexcept {
  if (!(std::fabs(x) <= kReducible)) [[unlikely]] {
    const double s = std::sin(x), c = std::cos(x);
    return {s * s, c * c};
  }
  const Reduction reduced = reduce(x);
  const std::uint64_t odd = reduced.quadrant & 1;
  const SinCos k = sinCosKernelsSquared(reduced.r);
  static constexpr double kEven[2] = {1.0, 0.0};  // exact factors, as in sinCos
  return {k.sin * kEven[odd] + k.cos * kEven[odd ^ 1], k.cos * kEven[odd] + k.sin * kEven[odd ^ 1]};
}

// atan2(y, x) in radians, without a branch on the arguments' values: the same answers as the
// math library's within about 2 ulp, its own for both zero and for NaN (which it is handed).
[[gnu::always_inline]] inline double arcTangent2(double y, double x) noexcept {
  if (std::isunordered(y, x)) [[unlikely]]
    return std::atan2(y, x);
  const double ax = std::fabs(x), ay = std::fabs(y);
  // max and min rather than a swap on a comparison, which would be a branch taken at random.
  const double big = std::max(ax, ay), small = std::min(ax, ay);
  // The row of the reduction: u = (t·m − k)/(m + t·k) with t = small/big, formed from small and
  // big with one division; both numerators are exact (their terms lie within a factor of two).
  const int row = int{small >= kArcTangentSplit1 * big} + int{small >= kArcTangentSplit2 * big};
  static constexpr double kM[3] = {1.0, 2.0, 1.0};
  static constexpr double kK[3] = {0.0, 1.0, 1.0};
  static constexpr double kHigh[3] = {0.0, kAtanHalfHigh, kAtanOneHigh};
  static constexpr double kLow[3] = {0.0, kAtanHalfLow, kAtanOneLow};
  const double u = (small * kM[row] - big * kK[row]) / (big * kM[row] + small * kK[row]);
  if (!(std::fabs(u) <= 1.0)) [[unlikely]]
    return std::atan2(y, x);  // both zero, or both infinite

  const double z = u * u, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  const double q = (((kAtan0 + z * kAtan1) + z2 * (kAtan2 + z * kAtan3)) +
                    z4 * ((kAtan4 + z * kAtan5) + z2 * (kAtan6 + z * kAtan7))) +
                   z8 * ((kAtan8 + z * kAtan9) + z2 * kAtan10);
  const double a = kHigh[row] - ((u * (z * q) - kLow[row]) - u);  // atan t, in [0, π/4]

  // The octant: a, π/2 − a, π − a or π/2 + a as |y| > |x| and x < 0 (by its sign, so that −0
  // counts as negative, as for the math library), then the sign of y.
  static constexpr double kOffset[4] = {0.0, kHalfPi, 2.0 * kHalfPi, kHalfPi};
  static constexpr double kSign[4] = {1.0, -1.0, -1.0, 1.0};
  const int octant = int{ay > ax} + 2 * int{std::signbit(x)};
  const double angle = kOffset[octant] + kSign[octant] * a;
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(angle) ^
                               (std::bit_cast<std::uint64_t>(y) & (std::uint64_t{1} << 63)));
}

// asin v for v in [0, sin π/8], the kernel of arcOfRoots.
inline double arcsineKernel(double v) noexcept {
  const double t = v * v, t2 = t * t, t4 = t2 * t2, t8 = t4 * t4;
  const double r = (((kArcsine0 + t * kArcsine1) + t2 * (kArcsine2 + t * kArcsine3)) +
                    t4 * ((kArcsine4 + t * kArcsine5) + t2 * (kArcsine6 + t * kArcsine7))) +
                   t8 * ((kArcsine8 + t * kArcsine9) + t2 * kArcsine10);
  return v + (v * t) * r;
}

// The angle ω in [0, π/2] whose sine is √S and cosine √C, for S + C = 1 up to rounding: the
// arcsine of the smaller root m (from π/2 when that is √C), and asin m = π/4 − asin w with
// w = (√(1 − m²) − m)/√2 where w < m, so that the kernel never sees more than sin π/8. Picks by
// min, max and index, not by branches: which root is smaller, and which side of π/8, follow the
// inputs.
inline double arcOfRoots(double rootS, double rootC) noexcept {
  const double m = std::min(rootS, rootC), other = std::max(rootS, rootC);
  const double w = (other - m) * kHalfSqrt2;
  static constexpr double kOffset[4] = {0.0, kQuarterPi, 2.0 * kQuarterPi, kQuarterPi};
  static constexpr double kSign[4] = {1.0, -1.0, -1.0, 1.0};
  const int branch = int{w < m} + 2 * int{rootC < rootS};
  return kOffset[branch] + kSign[branch] * arcsineKernel(std::min(m, w));
}

// Andoyer–Lambert distance in km between two points given in degrees.
inline double distance(double lat1, double lon1, double lat2, double lon2) noexcept {
  const double phi1 = DEG2RAD * lat1;
  const double lambda1 = DEG2RAD * lon1;
  const double phi2 = DEG2RAD * lat2;
  const double lambda2 = DEG2RAD * lon2;

  const double F = (phi1 + phi2) / 2.0;
  const double G = (phi1 - phi2) / 2.0;
  const double L = (lambda1 - lambda2) / 2.0;
  // Points within some 60 km of each other, the usual case of a track, have no reduction to do
  // for G and L; the shortcut gives the very same values (sinCos leaves such angles as they
  // are), and a branch that, on a track, goes the same way every time.
  const bool near = std::fabs(G) < kNearAngle && std::fabs(L) < kNearAngle;
  // Only squares of the sines and cosines enter the formula.
  const SinCos g = near ? sinCosKernelsSquared(G) : sinCosSquared(G), f = sinCosSquared(F),
               l = near ? sinCosKernelsSquared(L) : sinCosSquared(L);
  const double sinG2 = g.sin, cosG2 = g.cos;
  const double sinF2 = f.sin, cosF2 = f.cos;
  const double sinL2 = l.sin, cosL2 = l.cos;

  const double S = sinG2 * cosL2 + cosF2 * sinL2;
  const double C = cosG2 * cosL2 + sinF2 * sinL2;

  // Both corrections divide by S or C; each degenerate case has a plain answer instead.
  if (S < kDegenerate) return 0.0;            // coincident points
  if (C < kDegenerate) return kHalfMeridian;  // antipodal points

  // R = sqrt(S·C)/ω, H1 = (3R − 1)/2C, H2 = (3R + 1)/2S, and the distance is
  //   ((f·H1·sin²F·cos²G + 1) − f·H2·cos²F·sin²G) · 2aω
  //   = (D + k1·(T − D)) − k2·(T + D),  D = 2aω, T = 3R·D = 6a·√(SC),
  //     k1 = f·sin²F·cos²G / 2C, k2 = f·cos²F·sin²G / 2S.
  // Everything but D is formed while the arcsine runs, and nothing divides by ω: after the
  // arcsine come three products and three sums. The regrouping moves the result by a few ulp.
  const double rootS = std::sqrt(S), rootC = std::sqrt(C);
  // Both corrections' divisions through one, by 4SC: S + C = 1, so neither can underflow.
  const double twoC = C + C, twoS = S + S;
  const double reciprocal = 1.0 / (twoC * twoS);
  const double k1 = (FLATTENING * (sinF2 * cosG2)) * (twoS * reciprocal);
  const double k2 = (FLATTENING * (cosF2 * sinG2)) * (twoC * reciprocal);
  const double T = (6.0 * ERAD) * (rootS * rootC);
  // ω = atan2(√S, √C); since S + C = 1, an arcsine of one root gives the same angle, well
  // conditioned, at a third of atan2's cost.
  const double omega = arcOfRoots(rootS, rootC);
  const double D = ERAD * (omega + omega);
  const double result = (D + k1 * (T - D)) - k2 * (T + D);
  // Near the antipode the first-order formula overshoots; no geodesic is longer than this.
  return result > kHalfMeridian ? kHalfMeridian : result;
}

// Bearing in degrees from point A towards point B, both in degrees.
inline double direction(double latA, double lonA, double latB, double lonB) noexcept {
  // A NaN quantises like an out-of-range value, so two of them would meet the same-point or
  // same-meridian rule and answer a plain bearing; there is no bearing to or from NaN.
  if (std::isnan(latA) || std::isnan(lonA) || std::isnan(latB) || std::isnan(lonB)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const std::int32_t qAphi = quantise(latA);
  const std::int32_t qAlambda = quantise(lonA);
  const std::int32_t qBphi = quantise(latB);
  const std::int32_t qBlambda = quantise(lonB);

  if (qAphi == qBphi && qAlambda == qBlambda) return 0.0;
  if (qAlambda == qBlambda) return qAphi > qBphi ? 180.0 : 0.0;

  // The initial course atan2(y, x), with y = cos φB · sin Δλ and
  //   x = cos φA · sin φB − sin φA · cos φB · cos Δλ
  //     = cos²(Δλ/2) · sin(φB − φA) + sin²(Δλ/2) · sin(φB + φA).
  // The second form of x is a sum where the first is a difference of nearly equal products for
  // points close together: it keeps every digit there, so that the answer does not hang on the
  // last bits of the sines and cosines.
  const double cosPhiB = sinCos(DEG2RAD * latB).cos;
  const double halfDLambda = DEG2RAD * (lonB - lonA) / 2.0;
  const double dPhi = DEG2RAD * (latB - latA);
  // As in the distance, points close together skip the reduction, with the same values.
  const bool near = std::fabs(halfDLambda) < kNearAngle && std::fabs(dPhi) < kNearAngle;
  const SinCos h = near ? sinCosKernels(halfDLambda) : sinCos(halfDLambda);
  const double sinDPhi = near ? sinCosKernels(dPhi).sin : sinCos(dPhi).sin;
  const double sinH = h.sin, cosH = h.cos;
  const double y = cosPhiB * (2.0 * sinH * cosH);
  const double x = cosH * cosH * sinDPhi + sinH * sinH * sinCos(DEG2RAD * (latB + latA)).sin;
  // West of the meridian the course comes out negative, for half of all pairs: a turn is added
  // by index, not behind a branch that would follow them.
  static constexpr double kTurn[2] = {0.0, 360.0};
  const double course = arcTangent2(y, x) * RAD2DEG;
  const double bearing = course + kTurn[int{course < 0.0}];
  // A tiny negative course rounds up to 360.0 above; north is 0.
  return bearing >= 360.0 ? 0.0 : bearing;
}

}  // namespace zelmora::geodesy::formula
