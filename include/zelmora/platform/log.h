/// \file
/// The library's log: one whole line per call, in the shape
/// ~~~
/// 2026-12-22 16:31:29.042 program[pid:tid] text
/// ~~~
/// on standard error, written with one write(2) so that lines from many threads never mix.
/// Control characters in the text, tab excepted, are written escaped (a newline as the two
/// characters backslash and n, ESC as backslash, x, 1, b, the others and DEL likewise as
/// backslash, x and two hex digits), so that no text, whatever outside input it carries, can
/// start a line of its own. The time is the local time of the TZ in effect.
///
/// The log never holds its caller on a standard error that does not take its lines (a pipe
/// that no one reads, a stopped terminal): a line waits a few milliseconds at most, and only
/// the first of a stretch waits at all; a line not taken by then is dropped, and the next line
/// that gets through is preceded by one that counts them ("3 log lines dropped: …"). A line
/// that was begun is finished before the next, so a reader sees whole lines. Where the kernel
/// can write without waiting (a pipe, a socket, /dev/null), a line that is taken at once costs
/// that one write; elsewhere (a terminal, a regular file on most filesystems) each line asks
/// poll() first, and whether standard error has become a file of the first kind is asked
/// again once a second.
///
/// A program or a test may install its own sink to receive each message (as it was given,
/// without the date and process prefix, unescaped) instead. The sink is called under the log's
/// lock, one message at a time, so it needs no locking of its own; a message it logs itself
/// goes to standard error. It must not install a sink.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "zelmora/platform/export.h"
#include "zelmora/platform/format.h"

namespace zelmora::platform {

/// Receives each logged message, without the line's prefix and unescaped.
using LogSink = std::function<void(std::string_view message)>;

/// Installs a sink and answers the one it replaces; an empty sink restores standard error.
/// Safe from any thread.
ZELMORA_EXPORT LogSink setLogSink(LogSink sink);

/// Writes one message to the current sink. Safe from any thread.
ZELMORA_EXPORT void logMessage(std::string_view message);

/// The line that the standard-error sink writes for a message, escaped, newline included.
ZELMORA_EXPORT std::string formatLogLine(std::string_view message);

/// Formats (see format.h) and logs the result as one line. Safe from any thread.
template <typename... Args>
void log(std::string_view fmt, const Args&... args) {
  logMessage(format(fmt, args...));
}

}  // namespace zelmora::platform
