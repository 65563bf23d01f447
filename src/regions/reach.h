// How far, in degrees, a margin in metres reaches from a point: the boxes that the region
// code and the monitor's index compare a fix against.
#pragma once

#include <vector>

#include "zelmora/regions/region.h"

namespace zelmora::regions {

// Degrees of latitude and longitude that hold every point within a margin of a point.
struct Reach {
  double latitude = 0.0;
  double longitude = 0.0;  // 180 or more: every longitude (near a pole)
  bool allLongitudes() const { return longitude >= 180.0; }
};

// The reach of `margin` metres (a negative or NaN margin counts as 0) from a point at
// `latitude` degrees.
Reach reachAt(double latitude, double margin);

// Whether p lies within reach of any of the boxes.
bool boxesNear(const std::vector<Box>& boxes, GeoPoint p, const Reach& reach);

// Degrees in (-180, 180].
double wrapLongitude(double degrees);

}  // namespace zelmora::regions
