// Distance and bearing between coordinates.

#include "geodesic_formula.h"
#include "zelmora/geodesy/coordinate.h"

namespace formula = zelmora::geodesy::formula;

// Kilometres from latitude and longitude alone; altitude plays no part. A null other is measured
// as the point 0, 0.
double ZMCoordinate::distanceTo(const ZMCoordinate* other) const noexcept {
  return formula::distance(latitude(), longitude(), other ? other->latitude() : 0.0,
                           other ? other->longitude() : 0.0);
}

// Degrees clockwise from north, in [0, 360); points that quantise alike give 0, and a NaN input
// gives NaN.
double ZMCoordinate::directionTo(const ZMCoordinate* other) const noexcept {
  return formula::direction(latitude(), longitude(), other ? other->latitude() : 0.0,
                            other ? other->longitude() : 0.0);
}
