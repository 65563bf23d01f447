/// \file
/// LastFixFile: the file in which a program keeps its last known position across runs, so
/// that the next run knows where it was before any service answers. The library keeps none
/// unless a program asks (LocationManager::setLastFixFile). The file is private to the user:
/// mode 0600, replaced atomically (a temporary file in the same folder, flushed to disk, then
/// renamed over the old one), and the position is never written to the log. Its format is
/// text, one "key value" a line, the first line naming the format and its version:
/// ~~~
/// zelmora-last-fix 1
/// latitude 48.85
/// longitude 2.35
/// altitude 35
/// horizontal-accuracy 10
/// vertical-accuracy -1
/// speed -1
/// course -1
/// time-ms 1798858347123
/// ~~~
/// Numbers are in the C locale's notation; time-ms is the fix's time in milliseconds since
/// 1970-01-01T00:00:00Z. Unknown keys are ignored, so a later version 1 writer may add some.
#pragma once

#include <memory>
#include <string>

#include "zelmora/platform/export.h"
#include "zelmora/positioning/fix.h"

namespace zelmora::positioning {

/// One state file; see the file's description.
class ZELMORA_EXPORT LastFixFile {
 public:
  /// $XDG_STATE_HOME/zelmora/last-fix when XDG_STATE_HOME is an absolute path, else
  /// $HOME/.local/state/zelmora/last-fix; empty when neither can be found.
  static std::string defaultPath();

  /// The file at path (not opened until read or written).
  explicit LastFixFile(std::string path);

  /// The path given.
  const std::string& path() const noexcept { return path_; }

  /// The fix the file holds, or null, with one log line that says why, for a file that is
  /// absent, unreadable, not a regular file, not owned by this user, writable by its group
  /// or by others, larger than 4 KiB, or not in the format above (another version included).
  std::shared_ptr<const Fix> read() const;

  /// Replaces the file's content with fix, atomically, making its folder (mode 0700) when it
  /// is missing. Answers false, with one log line that says why, when it cannot; the old
  /// file is then left as it was. A null fix is refused with false, silently.
  bool write(const Fix& fix) const;

 private:
  std::string path_;
};

}  // namespace zelmora::positioning
