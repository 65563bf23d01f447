// Prints two coordinates' texts, and the distance and the bearing from the first to the second.
//
//   coordinates LAT1 LON1 LAT2 LON2
//
// Each point is given as latitude, then longitude, in decimal degrees, north and east positive:
// the order people write and the printed text shows. ZMCoordinate::coordinateWithLongitude
// takes them the other way round, longitude first, so the program swaps them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <zelmora/zelmora.h>

namespace {

bool parse(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv) {
  double v[4];
  if (argc != 5 || !parse(argv[1], v[0]) || !parse(argv[2], v[1]) || !parse(argv[3], v[2]) ||
      !parse(argv[4], v[3])) {
    std::fprintf(stderr,
                 "usage: %s LAT1 LON1 LAT2 LON2\n"
                 "  each point as latitude then longitude, in decimal degrees (north and east "
                 "positive)\n",
                 argv[0]);
    return 2;
  }
  const double lat1 = v[0], lon1 = v[1], lat2 = v[2], lon2 = v[3];
  auto from = ZMCoordinate::coordinateWithLongitude(lon1, lat1, 0.0, 0.0);
  auto to = ZMCoordinate::coordinateWithLongitude(lon2, lat2, 0.0, 0.0);
  std::printf("from:     %s\n", from->description().c_str());
  std::printf("to:       %s\n", to->description().c_str());
  std::printf("distance: %.3f km\n", from->distanceTo(to));
  std::printf("bearing:  %.2f°\n", from->directionTo(to));
  return 0;
}
