#include "zelmora/geodesy/coordinate.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "truncate.h"
#include "zelmora/platform/recycling_allocator.h"

const char ZMNorth = 'N';
const char ZMSouth = 'S';
const char ZMEast = 'E';
const char ZMWest = 'W';

const double ZMDistanceMax = 2147483647.0;
const double ZMSpeedMax = 2147483647.0;
const double ZMDirectionMax = 2147483647.0;

using zelmora::geodesy::truncate32;

namespace {

// x - trunc(x / y) × y, the quotient truncated through 32 bits like every other truncation.
double rem(double x, double y) noexcept {
  // The fraction of x survives: 33.765625 degrees arrive as x = 2025.9375 minutes, q is 33 and the
  // result 45.9375.
  const std::int32_t q = truncate32(x / y);
  return x - static_cast<double>(q) * y;
}

// The magnitude without sign or fraction: -33.75 gives 33. INT32_MIN passes through unchanged,
// since negating it would overflow; appendAxis() tests for that value.
double wholeDegrees(double v) noexcept {
  const std::int32_t t = truncate32(v);
  return static_cast<double>(t == INT32_MIN ? t : (t < 0 ? -t : t));
}

// A new coordinate. Every fix of a location source makes one, so its block is one that the
// releasing thread kept from an earlier one.
template <typename T, typename... Args>
std::shared_ptr<ZMCoordinate> make(Args&&... args) {
  // One allocation holds both the object and its reference counts, so a single recycled block
  // serves the whole coordinate.
  return std::allocate_shared<T>(zelmora::platform::RecyclingAllocator<T>(),
                                 std::forward<Args>(args)...);
}

}  // namespace

ZMCoordinate::~ZMCoordinate() = default;

std::shared_ptr<ZMCoordinate> ZMCoordinate::coordinate() {
  return make<ZMCoordinate>();
}

std::shared_ptr<ZMCoordinate> ZMCoordinate::nowhere() {
  return make<ZMCoordinateNowhere>();
}

std::shared_ptr<ZMCoordinate> ZMCoordinate::anywhere() {
  return make<ZMCoordinateAnywhere>();
}

std::shared_ptr<ZMCoordinate> ZMCoordinate::restricted() {
  return make<ZMCordinateRestricted>();
}

// The result is a plain ZMCoordinate whatever the dynamic type of other, and a null other gives
// zeros.
std::shared_ptr<ZMCoordinate> ZMCoordinate::coordinateWithCoordinate(const ZMCoordinate* other) {
  auto c = make<ZMCoordinate>();
  c->initWithCoordinate(other);
  return c;
}

std::shared_ptr<ZMCoordinate> ZMCoordinate::coordinateWithLongitude(double longitude,
                                                                    double latitude,
                                                                    double altitude,
                                                                    double precision) {
  return make<ZMCoordinate>(longitude, latitude, altitude, precision);
}

std::shared_ptr<ZMCoordinate> ZMCoordinate::coordinateWithLongitudeHemisphere(
    char longitudeHemisphere, double longitudeDegrees, double longitudeMinutes,
    char latitudeHemisphere, double latitudeDegrees, double latitudeMinutes, double altitude,
    double precision) {
  auto c = make<ZMCoordinate>();
  c->initWithLongitudeHemisphere(longitudeHemisphere, longitudeDegrees, longitudeMinutes,
                                 latitudeHemisphere, latitudeDegrees, latitudeMinutes, altitude,
                                 precision);
  return c;
}

void ZMCoordinate::initWithCoordinate(const ZMCoordinate* other) {
  if (!other) {
    initWithLongitude(0.0, 0.0, 0.0, 0.0);
    return;
  }
  // All four values are read before a field is written, so other may be this very object.
  initWithLongitude(other->longitude(), other->latitude(), other->altitude(), other->precision());
}

void ZMCoordinate::initWithLongitude(double longitude, double latitude, double altitude,
                                     double precision) {
  latitude_ = latitude;
  longitude_ = longitude;
  altitude_ = altitude;
  precision_ = precision;
}

void ZMCoordinate::initWithLongitudeHemisphere(char longitudeHemisphere, double longitudeDegrees,
                                               double longitudeMinutes, char latitudeHemisphere,
                                               double latitudeDegrees, double latitudeMinutes,
                                               double altitude, double precision) {
  // Only 'S' and 'W' negate; other letters, lower case included, count as north or east. The sign
  // goes on the sum, so that minutes lead away from zero: S 33 45 becomes -(0.75 + 33) = -33.75.
  const double latSign = latitudeHemisphere == ZMSouth ? -1.0 : 1.0;
  const double lonSign = longitudeHemisphere == ZMWest ? -1.0 : 1.0;
  latitude_ = (latitudeMinutes / 60.0 + latitudeDegrees) * latSign;
  longitude_ = (longitudeMinutes / 60.0 + longitudeDegrees) * lonSign;
  altitude_ = altitude;
  precision_ = precision;
}

std::shared_ptr<ZMCoordinate> ZMCoordinate::copy() const {
  return coordinateWithCoordinate(this);
}

char ZMCoordinate::latitudeHemisphere() const noexcept {
  // Zero of either sign and NaN fail the comparison and read as north.
  return 0.0 > latitude_ ? 'S' : 'N';
}

char ZMCoordinate::longitudeHemisphere() const noexcept {
  return 0.0 > longitude_ ? ZMWest : ZMEast;
}

double ZMCoordinate::latitudeDegrees() const noexcept {
  return wholeDegrees(latitude_);
}
double ZMCoordinate::longitudeDegrees() const noexcept {
  return wholeDegrees(longitude_);
}

double ZMCoordinate::latitudeMinutes() const noexcept {
  return rem(std::fabs(latitude_) * 60.0, 60.0);
}
double ZMCoordinate::longitudeMinutes() const noexcept {
  return rem(std::fabs(longitude_) * 60.0, 60.0);
}

double ZMCoordinate::latitudeSeconds() const noexcept {
  // Whole minutes drop out here, while latitudeMinutes() keeps the seconds as its fraction:
  // 33.765625 gives 45.9375 minutes and 56.25 seconds, so the two overlap.
  return rem(std::fabs(latitude_) * 60.0 * 60.0, 60.0);
}
double ZMCoordinate::longitudeSeconds() const noexcept {
  return rem(std::fabs(longitude_) * 60.0 * 60.0, 60.0);
}

std::string ZMCoordinateNowhere::description() const {
  return "Nowhere";
}
std::string ZMCoordinateAnywhere::description() const {
  return "Anywhere";
}
std::string ZMCordinateRestricted::description() const {
  return "Restricted";
}
