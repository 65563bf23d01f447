// Uses the installed library: prints London's text and the distance and bearing to Paris, then
// a text the library translates (the default map title), in the user's language.
#include <clocale>
#include <cstdio>

#include <zelmora/zelmora.h>

int main() {
  // Choosing the language is the program's business; the library only looks the text up.
  std::setlocale(LC_ALL, "");
  auto london = ZMCoordinate::coordinateWithLongitude(-0.1278, 51.5074, 0.0, 0.0);
  auto paris = ZMCoordinate::coordinateWithLongitude(2.3522, 48.8566, 0.0, 0.0);
  std::printf("%s %.2f km %.2f deg\n", london->description().c_str(), london->distanceTo(paris),
              london->directionTo(paris));
  std::printf("%s\n", ZMMap().title().c_str());
  std::printf("%s\n", zelmora::version());
  return 0;
}
