// The library's log: one whole line per call, in the shape
//   2026-12-22 16:31:29.042 program[pid:tid] text
// on standard error. Control characters in the text, tab excepted, are written escaped
// (a newline as the two characters "\n", ESC as "\x1b", the others and DEL likewise as
// "\xNN"), so that no text, whatever outside input it carries, can start a line of its own.
//
// A program or a test may install its own sink to receive each message (as it was given,
// without the date and process prefix) instead. The sink is called under the log's lock, one
// message at a time, so it needs no locking of its own; a message it logs itself goes to
// standard error. It must not install a sink.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "zelmora/platform/export.h"
#include "zelmora/platform/format.h"

namespace zelmora::platform {

using LogSink = std::function<void(std::string_view message)>;

// Installs a sink and answers the one it replaces; an empty sink restores standard error.
ZELMORA_EXPORT LogSink setLogSink(LogSink sink);

// Writes one message to the current sink.
ZELMORA_EXPORT void logMessage(std::string_view message);

// The line that the standard-error sink writes for a message, escaped, newline included.
ZELMORA_EXPORT std::string formatLogLine(std::string_view message);

// Formats (see format.h) and logs the result as one line.
template <typename... Args>
void log(std::string_view fmt, const Args&... args) {
  logMessage(format(fmt, args...));
}

}  // namespace zelmora::platform
