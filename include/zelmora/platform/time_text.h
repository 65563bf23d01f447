/// \file
/// Times as the library prints them, to the millisecond: in UTC as ISO 8601 for texts that a
/// program reads (a fix's description, the console's JSON), and in local time for the log's
/// line, which a person reads beside the other logs of the machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "zelmora/platform/export.h"

namespace zelmora::platform {

/// Which clock face a time text shows.
enum class TimeZone : std::uint8_t {
  Utc,    ///< "2026-12-22T16:31:29.042Z": ISO 8601, UTC, with its "T" and "Z".
  Local,  ///< "2026-12-22 17:31:29.042": the local time of the TZ in effect, the log's form.
};

/// The time as "YYYY-MM-DDThh:mm:ss.mmmZ" (TimeZone::Utc) or "YYYY-MM-DD hh:mm:ss.mmm"
/// (TimeZone::Local), the milliseconds truncated toward the past, before 1970 as after it
/// (a microsecond before the epoch is 23:59:59.999). Every time point of the system clock
/// has a four-digit year (1677 to 2262). Safe from any thread.
ZELMORA_EXPORT std::string timeText(std::chrono::system_clock::time_point time, TimeZone zone);

/// Appends timeText(time, zone) to out, for a text made many times a second (a JSON line for
/// each fix). The calendar of the latest second asked for is kept per thread and zone, so that
/// the times within one second are converted once: a TZ changed and applied (tzset(), or
/// localtime() and the like) within a second already converted shows from the next second on.
/// Safe from any thread.
ZELMORA_EXPORT void appendTimeText(std::string& out, std::chrono::system_clock::time_point time,
                                   TimeZone zone);

}  // namespace zelmora::platform
