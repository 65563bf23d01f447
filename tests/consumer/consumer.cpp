// Uses the installed library: prints London's text and the distance and bearing to Paris.
#include <cstdio>

#include <zelmora/zelmora.h>

int main() {
  auto london = ZMCoordinate::coordinateWithLongitude(-0.1278, 51.5074, 0.0, 0.0);
  auto paris = ZMCoordinate::coordinateWithLongitude(2.3522, 48.8566, 0.0, 0.0);
  std::printf("%s %.2f km %.2f deg\n", london->description().c_str(), london->distanceTo(paris),
              london->directionTo(paris));
  return 0;
}
