// A gpsd of the tests' own making on loopback: it listens on a free port of 127.0.0.1 and, for
// each connection, runs a script that writes whatever a test wants a hostile or broken gpsd to
// send. Everything runs in its own threads and ends, by a flag, when the object is destroyed.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelmora::test {

// What a working gpsd with one receiver says first, each line ending as gpsd ends it.
inline const std::string kGpsdGreeting =
    "{\"class\":\"VERSION\",\"release\":\"3.22\",\"rev\":\"3.22\",\"proto_major\":3,"
    "\"proto_minor\":14}\r\n"
    "{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":\"/dev/ttyACM0\"}]}\r\n"
    "{\"class\":\"WATCH\",\"enable\":true,\"json\":true}\r\n";

class FakeGpsd {
 public:
  // What the fake does with one connection: `index` counts them from 0; `fd` is the socket.
  // Answers whether to keep the connection open (until the fake ends) or close it at once.
  using Script = std::function<bool(int index, int fd)>;

  explicit FakeGpsd(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error(std::string("fake gpsd: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptAll(); });
  }
  ~FakeGpsd() {
    done_ = true;
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : connections_) t.join();
    ::close(listener_);
  }
  FakeGpsd(const FakeGpsd&) = delete;
  FakeGpsd& operator=(const FakeGpsd&) = delete;

  int port() const noexcept { return port_; }
  std::string setting() const { return "gpsd://127.0.0.1:" + std::to_string(port_); }
  int connections() const noexcept { return accepted_; }
  // Whether the fake is ending: a script that writes for long checks it.
  bool ending() const noexcept { return done_; }

  // Writes all of `text`; false when the peer has gone or the fake is ending.
  bool write(int fd, std::string_view text) const {
    while (!text.empty() && !done_) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return text.empty();
  }

 private:
  void acceptAll() {
    while (!done_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int index = accepted_++;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd, index] {
        if (script_(index, fd)) {
          // Keeps the connection open, reading what the client says, until the fake ends.
          char sink[512];
          while (!done_) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 20) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0) break;
          }
        }
        ::close(fd);
      });
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace zelmora::test
