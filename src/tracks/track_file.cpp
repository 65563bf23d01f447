#include "track_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zelmora/tracks/track.h"

namespace zelmora::tracks {

TrackFile::TrackFile(const std::string& path, bool replace) : path_(path) {
  // Without replace, O_EXCL: a file that appears between a check and the open is never
  // overwritten. 0666 is narrowed by the umask, as any program's new file is.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) {
    // O_EXCL answers EEXIST for a directory too, where replacing would not help either.
    struct stat there {};
    const int error = errno;
    fail("create", error == EEXIST && ::stat(path.c_str(), &there) == 0 && S_ISDIR(there.st_mode)
                       ? EISDIR
                       : error);
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    fail("create", error);
  }
  if (!S_ISREG(st.st_mode)) {
    // A FIFO or a device cannot be written back into: the closing tail could never be
    // replaced by the next points.
    ::close(fd_);
    fd_ = -1;
    throw TrackError("cannot write a track to " + path_ + ": not a regular file", EINVAL);
  }
}

TrackFile::~TrackFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TrackFile::writeAt(const char* data, std::size_t size, std::int64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
}

void TrackFile::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) fail("close", errno);
}

void TrackFile::fail(const char* what, int error) const {
  throw TrackError("cannot " + std::string(what) + " " + path_ + ": " + std::strerror(error),
                   error);
}

}  // namespace zelmora::tracks
