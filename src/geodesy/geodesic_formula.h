// The distance and bearing formulas on plain degrees, shared by ZMCoordinate's measurements and
// the batch functions' baseline path, so that both give the very same answers. The vector paths
// (batch_avx2.cpp) mirror these steps lane by lane; change both together.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "geodesic_constants.h"
#include "truncate.h"

namespace zelmora::geodesy::formula {

inline std::int32_t quantise(double degrees) noexcept {
  return truncate32(degrees * 360000.0 + 0.5);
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
  const double sinG = std::sin(G), cosG = std::cos(G);
  const double sinF = std::sin(F), cosF = std::cos(F);
  const double sinL = std::sin(L), cosL = std::cos(L);

  const double S = sinG * sinG * cosL * cosL + cosF * cosF * sinL * sinL;
  const double C = cosG * cosG * cosL * cosL + sinF * sinF * sinL * sinL;

  // Both corrections divide by S or C; each degenerate case has a plain answer instead.
  if (S < kDegenerate) return 0.0;            // coincident points
  if (C < kDegenerate) return kHalfMeridian;  // antipodal points

  // R = sqrt(S·C)/ω, H1 = (3R − 1)/2C, H2 = (3R + 1)/2S, and the distance is
  //   ((f·H1·sin²F·cos²G + 1) − f·H2·cos²F·sin²G) · 2aω.
  // Everything that does not need ω is formed while the arcsine runs; after it come one division
  // and a few flops. The grouping differs from the written order by at most 2 ulp.
  const double rootS = std::sqrt(S), rootC = std::sqrt(C);
  const double k1 = FLATTENING * (sinF * sinF * cosG * cosG) / (C + C);
  const double k2 = FLATTENING * (cosF * cosF * sinG * sinG) / (S + S);
  const double rootSC = rootS * rootC;
  // ω = atan2(√S, √C); since S + C = 1, the arcsine or arc cosine of the smaller root gives
  // the same angle, well conditioned, at a third of atan2's cost.
  const double omega = S < 0.5 ? std::asin(rootS) : std::acos(rootC);
  const double R3 = 3.0 * rootSC / omega;  // 3R
  const double result = ((k1 * (R3 - 1.0) + 1.0) - k2 * (R3 + 1.0)) * (ERAD * (omega + omega));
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
  const double cosPhiB = std::cos(DEG2RAD * latB);
  const double halfDLambda = DEG2RAD * (lonB - lonA) / 2.0;
  const double sinH = std::sin(halfDLambda), cosH = std::cos(halfDLambda);
  const double y = cosPhiB * (2.0 * sinH * cosH);
  const double x = cosH * cosH * std::sin(DEG2RAD * (latB - latA)) +
                   sinH * sinH * std::sin(DEG2RAD * (latB + latA));
  double bearing = std::atan2(y, x) * RAD2DEG;
  if (bearing < 0.0) bearing += 360.0;
  // A tiny negative course rounds up to 360.0 above; north is 0.
  return bearing >= 360.0 ? 0.0 : bearing;
}

}  // namespace zelmora::geodesy::formula
