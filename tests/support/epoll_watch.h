// What this process's event loops are woken by: the events an epoll instance of the process
// watches a descriptor for, as the kernel tells them in /proc/self/fdinfo. A test finds a
// backend's connection by its peer's port and checks that the loop waits on it for what the
// backend needs and nothing more.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zelmora::test {

// The events (EPOLLIN, EPOLLOUT, …) for which an epoll instance of this process watches its
// TCP connection to 127.0.0.1:`port`; nullopt while no such connection is watched.
inline std::optional<std::uint32_t> watchedEventsOfConnectionTo(int port) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return std::nullopt;
  std::optional<std::uint32_t> found;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
    // An epoll instance lists each descriptor it watches as "tfd: FD events: HEX data: …".
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("tfd:", 0) != 0) continue;
      std::istringstream fields(line);
      std::string tfd, eventsWord, events;
      int watched = -1;
      fields >> tfd >> watched >> eventsWord >> events;
      if (watched < 0 || eventsWord != "events:") continue;
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      if (::getpeername(watched, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
          peer.sin_family != AF_INET || ntohs(peer.sin_port) != port ||
          peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
        continue;
      }
      found = static_cast<std::uint32_t>(std::strtoul(events.c_str(), nullptr, 16));
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace zelmora::test
