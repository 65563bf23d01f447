// Makes a named location, gives it a position and a new name, and prints every notification it
// posts on the way, then the location as the two formatters show it.
//
//   locations [LAT LON]     (decimal degrees, north and east positive; default the harbour)
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <zelmora/zelmora.h>

using zelmora::platform::Notification;
using zelmora::platform::NotificationCenter;

namespace {

bool parse(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The user's language for the location's text: choosing it is the program's business.
  std::setlocale(LC_ALL, "");
  double latitude = 53.5461, longitude = 9.9661;
  if (argc != 1 && (argc != 3 || !parse(argv[1], latitude) || !parse(argv[2], longitude))) {
    std::fprintf(stderr, "usage: %s [LAT LON]  (decimal degrees)\n", argv[0]);
    return 2;
  }

  // Every location notification, from any location. The observer runs during the post, so it
  // sees the location as it is at that moment.
  auto& center = NotificationCenter::defaultCenter();
  auto show = [](const Notification& n) {
    auto location = std::dynamic_pointer_cast<ZMLocation>(n.object());
    std::printf("%-30s %s: %s\n", n.name().c_str(), location->locationName().c_str(),
                location->description().c_str());
  };
  center.addObserver(ZMLocationEstablishedNotification, nullptr, show);
  center.addObserver(ZMLocationMovedNotification, nullptr, show);

  // A name but no position yet: nothing is announced.
  auto harbour = ZMLocation::locationWithCoordinate(nullptr, "Harbour");
  // Its first position establishes it (still without a coordinate while observers run), then
  // moves it.
  harbour->setCoordinate(ZMCoordinate::coordinateWithLongitude(longitude, latitude, 0.0, 10.0));
  // Any other attribute replaced moves it.
  harbour->setLocationName("Old Harbour");
  harbour->setLocationType("port");

  ZMLocationFormatter formatter;
  std::printf("\n%s\n", formatter.stringForObjectValue(harbour).c_str());
  std::printf("%s\n", ZMCoordinateFormatter::formatter()->stringForObjectValue(harbour).c_str());
  return 0;
}
