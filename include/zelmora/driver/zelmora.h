/// \file
/// The console driver: the library's own entry point, which starts a platform location source
/// and writes every position update it hears of to the log for as long as the main run loop
/// runs. Zelmora is its listener.
#pragma once

#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/object.h"

/// The console program's listener: it writes each update notification it is given to the log.
class ZELMORA_EXPORT Zelmora : public zelmora::platform::Object {
 public:
  /// A listener; it observes nothing until someone hands it notifications.
  Zelmora() = default;
  ~Zelmora() override;

  /// Logs "onLocationUpdate:%@" with the notification.
  void onLocationUpdate(const zelmora::platform::Notification& notification);
};

/// The console program: logs "zelmora - you are here", makes a Zelmora listener and a new
/// ZMCoreLocationSource, logs "clSource: %@" with the source, starts its updates, listens for
/// kZMLocationUpdate from any sender and runs the main run loop; answers 0 when the loop
/// returns. The arguments are not read. It lives in a translation unit of its own, so that a
/// program linking the library keeps its own main().
extern "C" ZELMORA_EXPORT int zelmora_main(int argc, char** argv);
