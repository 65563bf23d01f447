// Distance and bearing between coordinates.

#include <cmath>
#include <cstdint>
#include <numbers>

#include "truncate.h"
#include "zelmora/geodesy/coordinate.h"

using zelmora::geodesy::truncate32;

namespace {

// These constants are part of the library's results: the rounded conversion factors and the
// 6378.135 km radius are used as they stand, not their exact values.
constexpr double DEG2RAD = 0.01745329252;
constexpr double RAD2DEG = 57.2957795129;
constexpr double ERAD = 6378.135;                           // equatorial radius, km
constexpr double FLATTENING = 0.0033528106647474805;        // 1/298.257223563
constexpr double kPolarRadius = ERAD * (1.0 - FLATTENING);  // km
constexpr double kThirdFlattening = FLATTENING / (2.0 - FLATTENING);

// Half a meridian, km: the distance between antipodes, the longest geodesic on the ellipsoid.
constexpr double kHalfMeridian =
    std::numbers::pi * (ERAD + kPolarRadius) / 2.0 *
    (1.0 + kThirdFlattening * kThirdFlattening / 4.0 +
     kThirdFlattening * kThirdFlattening * kThirdFlattening * kThirdFlattening / 64.0);

// Below this, S or C is a rounding remnant: the points coincide, or are antipodal.
constexpr double kDegenerate = 1e-300;

std::int32_t quantise(double degrees) noexcept {
  return truncate32(degrees * 360000.0 + 0.5);
}

}  // namespace

double ZMCoordinate::distanceTo(const ZMCoordinate* other) const noexcept {
  const double phi1 = DEG2RAD * latitude();
  const double lambda1 = DEG2RAD * longitude();
  const double phi2 = DEG2RAD * (other ? other->latitude() : 0.0);
  const double lambda2 = DEG2RAD * (other ? other->longitude() : 0.0);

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

double ZMCoordinate::directionTo(const ZMCoordinate* other) const noexcept {
  const double otherLatitude = other ? other->latitude() : 0.0;
  const double otherLongitude = other ? other->longitude() : 0.0;
  const std::int32_t qAphi = quantise(latitude());
  const std::int32_t qAlambda = quantise(longitude());
  const std::int32_t qBphi = quantise(otherLatitude);
  const std::int32_t qBlambda = quantise(otherLongitude);

  if (qAphi == qBphi && qAlambda == qBlambda) return 0.0;
  if (qAlambda == qBlambda) return qAphi > qBphi ? 180.0 : 0.0;

  const double phiA = DEG2RAD * latitude();
  const double phiB = DEG2RAD * otherLatitude;
  const double dLambda = DEG2RAD * (otherLongitude - longitude());
  const double cosPhiB = std::cos(phiB);
  const double y = cosPhiB * std::sin(dLambda);
  const double x = std::cos(phiA) * std::sin(phiB) - std::sin(phiA) * cosPhiB * std::cos(dLambda);
  double bearing = std::atan2(y, x) * RAD2DEG;
  if (bearing < 0.0) bearing += 360.0;
  // A tiny negative course rounds up to 360.0 above; north is 0.
  return bearing >= 360.0 ? 0.0 : bearing;
}
