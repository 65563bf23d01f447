// The console entry point, apart from everything else so that linking the library never
// brings in a second main-like symbol that a program did not ask for.
#include "zelmora/driver/zelmora.h"
#include "zelmora/platform/log.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/sources/core_location_source.h"

extern "C" int zelmora_main(int, char**) {
  using namespace zelmora::platform;
  log("zelmora - you are here");
  auto observer = std::make_shared<Zelmora>();
  // An independent source with its own manager, not the shared one.
  auto clSource = ZMCoreLocationSource::create();
  log("clSource: %@", clSource);
  clSource->startCoordinateUpdates();
  // Never removed: the observer lives as long as the center, to the end of the process.
  NotificationCenter::defaultCenter().addObserver(
      kZMLocationUpdate, nullptr,
      [observer](const Notification& notification) { observer->onLocationUpdate(notification); });
  RunLoop::main().run();
  return 0;
}
