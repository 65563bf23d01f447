// Prints the machine's current position once and ends: a source, its start, an observer of
// its updates and the main run loop, which delivers them.
//
//   position          (the backend that ZELMORA_LOCATION names, else the one the library finds)
//
// It answers 0 with the first position, and 1 when the run loop ends without one (no location
// service found, a log that gave no fix). While a service has no fix yet it waits; Ctrl-C
// stops the loop.
#include <cstdio>

#include <zelmora/zelmora.h>

using zelmora::platform::Notification;
using zelmora::platform::NotificationCenter;
using zelmora::platform::RunLoop;

int main() {
  std::printf("zelmora %s\n", zelmora::version());
  auto source = ZMCoreLocationSource::create();
  bool found = false;
  // Updates come on the thread that runs the loop, here this one. The notification's object is
  // the coordinate (the source that posted it is in the user info, under kZMLocationSource),
  // and a lost or unknown position is an update too, whose coordinate is a ZMCoordinateNowhere.
  NotificationCenter::defaultCenter().addObserver(
      kZMLocationUpdate, nullptr, [&found](const Notification& update) {
        auto coordinate = std::dynamic_pointer_cast<ZMCoordinate>(update.object());
        if (!coordinate || std::dynamic_pointer_cast<ZMCoordinateNowhere>(coordinate)) {
          std::puts("no position yet");
          return;
        }
        // Decimal degrees, north and east positive; the precision is the fix's horizontal
        // accuracy in metres, negative when the service gave none.
        std::printf("%s: latitude %.6f, longitude %.6f, accuracy %.1f m\n",
                    coordinate->description().c_str(), coordinate->latitude(),
                    coordinate->longitude(), coordinate->precision());
        found = true;
        RunLoop::main().stop();
      });
  source->startCoordinateUpdates();
  RunLoop::main().run();
  source->stopCoordinateUpdates();
  return found ? 0 : 1;
}
