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

/// The console program.
///
/// With no arguments it logs "zelmora - you are here", makes a Zelmora listener and a new
/// ZMCoreLocationSource, logs "clSource: %@" with the source, starts its updates, listens for
/// kZMLocationUpdate from any sender and runs the main run loop until it returns.
///
/// The arguments, argv[1] to argv[argc - 1] (argv[0] is not read), taken in order:
/// - `-h`, `--help`: prints the usage on standard output; answers 0.
/// - `-V`, `--version`: prints "zelmora VERSION" on standard output; answers 0.
/// - `--location SETTING` or `--location=SETTING`: sets ZELMORA_LOCATION to SETTING for the
///   source, replacing the environment's value.
/// - `--json`: also prints each update on standard output as one JSON object a line.
/// - `--`: ends the options; the program takes no operands.
///
/// An unknown option or any operand gives one line on standard error and the answer 2.
///
/// When the run loop returns by itself the answer is 0, or 1 when the source's last report
/// was a failure other than "location unknown" (code 0): a bad setting, an unreadable log, a
/// failed service, access denied; 1 also when the --json lines could not be written. When
/// SIGINT, SIGTERM or SIGHUP stopped the loop, it logs "stopped by SIGINT" (or the other's
/// name) and ends the process by that same signal, so it does not return; a signal that was
/// ignored when the program started stays ignored. An exception that reaches it is logged as
/// "uncaught exception: WHAT" and answers 70.
///
/// It never sets the locale: a program calls setlocale() first if it wants its texts in the
/// user's language. It lives in a translation unit of its own, so that a program linking the
/// library keeps its own main().
extern "C" ZELMORA_EXPORT int zelmora_main(int argc, char** argv);
