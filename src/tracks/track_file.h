// The track's file: created as a new file of the user's (or replaced when asked), written in
// place at an offset. The one part of the tracks subsystem that calls the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelmora::tracks {

class TrackFile {
 public:
  // Creates `path` with mode 0666 less the umask, with O_EXCL unless `replace` (then an
  // existing file is truncated). Throws TrackError naming the path: a file already there,
  // a directory, a path not writable, anything but a regular file.
  TrackFile(const std::string& path, bool replace);
  ~TrackFile();
  TrackFile(const TrackFile&) = delete;
  TrackFile& operator=(const TrackFile&) = delete;

  // All of [data, data + size) at `offset`, in one write where the system allows. Throws
  // TrackError.
  void writeAt(const char* data, std::size_t size, std::int64_t offset);
  // Throws TrackError when the system reports the close failed; later calls do nothing.
  void close();
  bool isOpen() const noexcept { return fd_ >= 0; }

 private:
  [[noreturn]] void fail(const char* what, int error) const;

  std::string path_;
  int fd_ = -1;
};

}  // namespace zelmora::tracks
