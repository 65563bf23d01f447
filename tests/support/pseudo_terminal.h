// A pseudo-terminal pair standing in for a serial GPS receiver: the test writes NMEA text on
// the master side, and the backend under test opens the slave side by its path.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelmora::test {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      throw std::runtime_error("cannot make a pseudo-terminal");
    }
    path_ = name;
    // The test keeps the slave side open too, in raw mode: what it writes before the backend
    // opens the device is kept as written, and a backend that closes it does not end the pair.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0)
      throw std::runtime_error("cannot open " + path_);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~PseudoTerminal() { hangUp(); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& path() const { return path_; }
  // The test's own descriptor of the device, to read its terminal settings.
  int slave() const { return slave_; }

  // Writes all of `text`, waiting up to a second for room; answers false if it could not.
  bool write(std::string_view text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!text.empty() && master_ >= 0) {
      const ssize_t n = ::write(master_, text.data(), text.size());
      if (n > 0) {
        text.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else if (std::chrono::steady_clock::now() > until) {
        return false;
      } else {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 10);
      }
    }
    return text.empty();
  }

  // Writes what fits at once and drops the rest: for feeders that must never wait.
  void offer(std::string_view text) {
    if (master_ >= 0) [[maybe_unused]]
      auto ignored = ::write(master_, text.data(), text.size());
  }

  // Ends the pair: a receiver reading the slave side sees its device hang up.
  void hangUp() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace zelmora::test
