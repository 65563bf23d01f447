// The last-fix file: read with every check a file in a shared folder needs before it is
// believed, written so that a crash at any moment leaves the old file or the new one, never
// half of either.
#include "zelmora/positioning/last_fix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "backend_support.h"
#include "zelmora/platform/log.h"

namespace zelmora::positioning {

using namespace zelmora::platform;

namespace {

// parse() compares the whole first line with this, so one byte more, even a trailing "\r", makes
// read() ignore the file.
constexpr std::string_view kMagic = "zelmora-last-fix 1";
constexpr std::size_t kMaxSize = 4096;

// Closes a descriptor on every way out.
struct Descriptor {
  // -1 means nothing to close; write() puts it back after closing by hand, so the destructor
  // cannot close a number another thread has since been given.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads errno, so call it before anything else that may change it.
std::string reason() {
  return std::strerror(errno);
}

// The fix in `text`, or nullopt with why not.
std::shared_ptr<const Fix> parse(std::string_view text, std::string& why) {
  const std::size_t firstEnd = text.find('\n');
  // Without a line end the whole text is compared: a file of the magic alone passes here and is
  // refused below for its missing latitude.
  if (text.substr(0, firstEnd) != kMagic) {
    why = "not a zelmora-last-fix 1 file";
    return nullptr;
  }
  std::map<std::string, double, std::less<>> values;
  text.remove_prefix(firstEnd == std::string_view::npos ? text.size() : firstEnd + 1);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
      why = "a line without a value";
      return nullptr;
    }
    auto value = parseSettingNumber(line.substr(space + 1));
    if (!value) {
      why = "a value that is not a number";
      return nullptr;
    }
    // A repeated key keeps its last value; an unknown one is stored but not read, so extra keys do
    // no harm.
    values[std::string(line.substr(0, space))] = *value;
  }
  for (const char* key : {"latitude", "longitude", "time-ms"}) {
    if (!values.count(key)) {
      why = fmt::format("no {}", key);
      return nullptr;
    }
  }
  auto get = [&](const char* key, double fallback) {
    auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
  };
  // operator[] would insert 0 for a missing key, which is why the check for the three required
  // keys comes first.
  const double latitude = values["latitude"], longitude = values["longitude"];
  const double ms = values["time-ms"];
  if (std::fabs(latitude) > 90.0 || std::fabs(longitude) > 180.0) {
    why = "a latitude or longitude out of range";
    return nullptr;
  }
  if (std::fabs(ms) > 1e15) {  // some 30,000 years either way: not a fix's time
    why = "a time out of range";
    return nullptr;
  }
  const Fix::Clock::time_point time{std::chrono::duration_cast<Fix::Clock::duration>(
      std::chrono::milliseconds(static_cast<long long>(std::llround(ms))))};
  // A file with only the required keys gives altitude 0, and -1 for both accuracies, speed and
  // course.
  return std::make_shared<const Fix>(
      FixCoordinate{latitude, longitude}, get("altitude", 0.0), get("horizontal-accuracy", -1.0),
      get("vertical-accuracy", -1.0), time, get("speed", -1.0), get("course", -1.0));
}

// Makes each missing folder of `dir`, private to the user.
bool makeFolders(const std::string& dir) {
  // Works from the deepest folder up, then creates on the way back: for "/a/b/c" with only "/a"
  // present, it makes "/a/b", then "/a/b/c". On failure errno holds the cause for the caller's
  // reason().
  if (dir.empty()) return true;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
  const std::size_t slash = dir.find_last_of('/');
  // A slash at 0 ends the recursion, since the parent is then the root.
  if (slash != std::string::npos && slash > 0 && !makeFolders(dir.substr(0, slash))) return false;
  // EEXIST counts as success: another process may have made the folder since the stat() above.
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

// A relative or empty variable is passed over. With neither usable the path is empty, which
// write() refuses and setLastFixFile() takes as no file.
std::string LastFixFile::defaultPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/zelmora/last-fix";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/zelmora/last-fix";
  return {};
}

LastFixFile::LastFixFile(std::string path) : path_(std::move(path)) {}

std::shared_ptr<const Fix> LastFixFile::read() const {
  // The log names the file and the reason only: what it holds is the user's own business.
  auto ignored = [this](const std::string& why) {
    log("last known position: %s ignored: %s", path_, why);
    return nullptr;
  };
  // O_NONBLOCK: a FIFO put in the file's place must not stop the program in open().
  Descriptor file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0 && errno == ENOENT) {
    log("last known position: none kept in %s yet", path_);
    return nullptr;
  }
  if (file.fd < 0) return ignored(reason());
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the one read even if the name
  // is replaced meanwhile.
  if (::fstat(file.fd, &st) != 0) return ignored(reason());
  if (!S_ISREG(st.st_mode)) return ignored("not a regular file");
  if (st.st_uid != ::geteuid()) return ignored("owned by another user");
  // Being readable by others is accepted: mode 0644 passes, 0664 does not.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return ignored("writable by others");
  if (static_cast<std::size_t>(st.st_size) > kMaxSize) return ignored("too large");
  // One byte over the limit, so a file that grew after fstat() shows itself by filling 4097 bytes.
  std::string text(kMaxSize + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ignored(reason());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxSize) return ignored("too large");
  text.resize(got);
  std::string why;
  auto fix = parse(text, why);
  if (!fix) return ignored("corrupt: " + why);
  return fix;
}

// False means the path still has its former content, if any; the manager then stops using the
// file.
bool LastFixFile::write(const Fix& fix) const {
  auto failed = [this](const std::string& why) {
    log("last known position: cannot write %s: %s", path_, why);
    return false;
  };
  if (path_.empty()) return failed("no path");
  const std::size_t slash = path_.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash);
  if (slash != std::string::npos && !makeFolders(dir)) return failed(reason());
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(fix.timestamp().time_since_epoch())
          .count();
  // "{}" writes the shortest digits that read back as the same double, so coordinates lose
  // nothing; the time is cut to whole milliseconds.
  const std::string text = fmt::format(
      "{}\nlatitude {}\nlongitude {}\naltitude {}\nhorizontal-accuracy {}\nvertical-accuracy "
      "{}\nspeed {}\ncourse {}\ntime-ms {}\n",
      kMagic, fix.coordinate().latitude, fix.coordinate().longitude, fix.altitude(),
      fix.horizontalAccuracy(), fix.verticalAccuracy(), fix.speed(), fix.course(), ms);
  // Searches the keys as well as the values: a new key containing "nan" or "inf" would make every
  // write fail.
  if (text.find("nan") != std::string::npos || text.find("inf") != std::string::npos) {
    return failed("the fix holds a value that is not a number");
  }
  // mkstemp makes the file 0600 whatever the umask; in the same folder, so rename() is atomic.
  std::string temporary = path_ + ".XXXXXX";
  // The call replaces the X's in place, so `temporary` then holds the real name that unlink() and
  // rename() need.
  Descriptor file{::mkostemp(temporary.data(), O_CLOEXEC)};
  if (file.fd < 0) return failed(reason());
  auto abandon = [&](const std::string& why) {
    ::unlink(temporary.c_str());
    // `why` was built before the unlink(), which may overwrite errno.
    return failed(why);
  };
  std::size_t put = 0;
  while (put < text.size()) {
    const ssize_t n = ::write(file.fd, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(reason());
    put += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on an
  // empty or partial file.
  if (::fsync(file.fd) != 0) return abandon(reason());
  // Closed by hand because some file systems report a failed write only here.
  if (::close(file.fd) != 0) {
    file.fd = -1;
    return abandon(reason());
  }
  file.fd = -1;
  if (::rename(temporary.c_str(), path_.c_str()) != 0) return abandon(reason());
  // The rename itself lasts only once the folder is on disk too.
  Descriptor folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // A failure here is not reported: the new file is already in place under its name.
  if (folder.fd >= 0) ::fsync(folder.fd);
  return true;
}

}  // namespace zelmora::positioning
