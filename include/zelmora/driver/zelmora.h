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
/// The arguments, argv[1] to argv[argc - 1] (argv[0] is not read), are read by getopt_long(3)
/// and taken in order; a long option may be abbreviated to any prefix that names it alone
/// (`--loc`, `--js`), and the first word that is not an option ends the options:
/// - `-h`, `--help`: prints the usage on standard output; answers 0.
/// - `-V`, `--version`: prints "zelmora VERSION" on standard output; answers 0.
/// - `--location SETTING` or `--location=SETTING`: sets ZELMORA_LOCATION to SETTING for the
///   source, replacing the environment's value.
/// - `--json`: also prints each update on standard output as one JSON object a line.
/// - `--once`, `--count N` (N at least 1): ends the run once that many fixes were logged,
///   answering 0; a source that has no more to tell before then answers 3, after the line
///   "stopped: the service had no more to tell after M of N fixes".
/// - `--timeout SECONDS` (0.001 to 1e9, decimals allowed): ends the run with 3 and the line
///   "stopped: no fix within SECONDS s" when that long passes without a fix from the service,
///   before the first or between two (a FixRequest on the source's manager, made again
///   after each fix).
/// - `--interval SECONDS`, `--distance METRES` (0 to 1e9): the manager's
///   setMinimumInterval() and setMinimumDistance().
/// - `--remember`: the manager keeps its last known position in
///   zelmora::positioning::LastFixFile::defaultPath(); without it nothing is kept.
/// - `--last`: prints that file's fix on standard output, with its age ("…, AGE s old", or
///   with `--json` a JSON line with "age" in seconds), starts nothing and answers 0, or 3
///   when there is none (one log line says why).
/// - `-q`, `--quiet`: logs only the "onLocationUpdate:%@" lines, nothing else of the run.
/// - `--between LAT1,LON1,LAT2,LON2`, `--endpoint LAT,LON,AZIMUTH,DISTANCE`, `--path FILE`,
///   `--area FILE`, `--grid LAT,LON`, `--from-grid REFERENCE`: exact geodesy
///   (zelmora/geodesy/exact.h, zelmora/geodesy/grid.h) printed as one line on standard
///   output (with `--json` one JSON line of class "inverse", "direct", "path", "area",
///   "grid" or "from-grid"); starts nothing and answers 0. Only one may be given. A FILE
///   ("-": standard input) holds "LAT,LON" or "LAT LON" lines, blank lines and # comments
///   skipped; one that cannot be read, or a line that is not a position (its number told),
///   answers 1. A number that cannot be read, a latitude outside [-90, 90] or a REFERENCE
///   that is not UTM/UPS (it has blanks) or MGRS answers 2.
/// - `--`: ends the options; the program takes no operands.
///
/// An unknown or ambiguous option, a missing setting or any operand answers 2 after one line on
/// standard error ("zelmora: " and getopt_long's words, or "unexpected argument 'WORD'"); so
/// does a value of --count, --timeout, --interval or --distance out of its range ("zelmora:
/// --count: 'WORD' is not …"). When
/// --help or --version cannot print, one line says why and the answer is 1.
///
/// Unless quiet, it also logs what the service opened, "using DESCRIPTION", once for each
/// new one, and each outage with its retry, "REASON; trying again in SECONDS s", once until a
/// fix or an opening comes.
///
/// When the run loop returns by itself the answer is 0, or 1 when the source's last report
/// was a failure other than "location unknown" (code 0): a bad setting, an unreadable log, a
/// failed service. When the automatic choice found no service at all
/// (zelmora::positioning::isNoLocationServiceError), the run ends at once and answers 4. A refusal
/// (kLocationDenied, which the source reports as a `nowhere` update) ends the run at once: it logs
/// "stopped: access denied: ERROR" and answers 1. With --json, a closed standard output answers 1
/// before anything starts, and the first line that cannot be written ends the run with 1; both log
/// "cannot write the updates to standard output: REASON". However the run ends, the source is
/// stopped before the answer, so that its backend logs its last words (the count of skipped NMEA
/// sentences). When SIGINT, SIGTERM or SIGHUP stopped the loop, it logs "stopped by SIGINT" (or the
/// other's name) and ends the process by that same signal, so it does not return; a signal that was
/// ignored when the program started stays ignored. An exception that reaches it is logged as
/// "uncaught exception: WHAT" and answers 70.
///
/// It may be called more than once in a process; each call reads its own arguments, and the
/// listener of an earlier call, still registered, logs nothing more.
///
/// It never sets the locale: a program calls setlocale() first if it wants its texts in the
/// user's language. It lives in a translation unit of its own, so that a program linking the
/// library keeps its own main().
extern "C" ZELMORA_EXPORT int zelmora_main(int argc, char** argv);
