/*
 * Runs a gpsd child process on loopback ports and writes the NMEA text it reads. The constructor
 * makes a temporary directory, picks a TCP and a UDP port and calls start(), which spawns gpsd and
 * polls until it accepts connections. pid_ is the state that the rest turns on: above zero means a
 * child to be stopped, and kill() and the failure path in start() set it back to 0 so that start()
 * can run again on the same ports. epochAt() stands apart from the process and only formats
 * sentences, which a caller can hand to send().
 */
#include "support/gpsd_instance.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/nmea_text.h"
#include "support/process.h"

namespace zelmora::test {

namespace {

using namespace std::chrono_literals;

// How long gpsd may take to come up or go away: generous for a loaded CI machine; it usually
// takes a few milliseconds.
constexpr auto kPatience = 10s;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A full TCP connect is the probe: it succeeds only once something listens on the port. The
// connection is closed at once, so gpsd sees a short-lived client at each successful poll.
bool accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const sockaddr_in address = loopback(port);
  const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

// gpsd listens on ::1 too, a moment after 127.0.0.1. True once it accepts there, or when this
// machine has no IPv6 loopback at all.
bool acceptsOrNoIpv6(int port) {
  const int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return true;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // errno is saved before close(), which may overwrite it. ECONNREFUSED is left out of the list
  // below on purpose: it means ::1 exists but nothing listens there yet, so the caller has to keep
  // waiting.
  const int error = errno;
  ::close(s);
  return ok || error == EADDRNOTAVAIL || error == ENETUNREACH || error == EAFNOSUPPORT;
}

}  // namespace

std::string gpsdUnavailable() {
  return findOnPath("gpsd").empty() ? "gpsd is not installed (package gpsd)" : std::string();
}

// Binding to port 0 lets the kernel choose a free port, and getsockname() reads back which one.
// The socket is closed before returning, so the port is not reserved: it is free for gpsd to bind,
// and for any other process too.
int freeLoopbackPort(bool udp) {
  const int s = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(s);
    throw std::runtime_error(std::string("bind: ") + std::strerror(error));
  }
  ::close(s);
  return ntohs(address.sin_port);
}

GpsdInstance::GpsdInstance(bool withReceiver) : withReceiver_(withReceiver) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp() replaces the six X characters
  // in place, which is why it gets the string's own buffer and directory_ is assigned only
  // afterwards.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelmora-gpsd-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  directory_ = pattern;
  port_ = freeLoopbackPort();
  feedPort_ = freeLoopbackPort(true);
  feedSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  try {
    start();
  } catch (...) {
    // The destructor does not run when a constructor throws, so everything acquired so far is
    // released here. kill() does nothing if start() has already reaped the child and cleared pid_.
    kill(SIGKILL);
    if (feedSocket_ >= 0) ::close(feedSocket_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    throw;
  }
}

GpsdInstance::~GpsdInstance() {
  if (pid_ > 0) stopChild(pid_, SIGTERM);
  pid_ = 0;
  if (feedSocket_ >= 0) ::close(feedSocket_);
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::chrono::microseconds GpsdInstance::start() {
  if (pid_ > 0) return {};
  // The clock starts before the spawn, so the answer covers process creation as well as gpsd's own
  // start-up, at the granularity of the 1 ms polls below.
  const auto began = std::chrono::steady_clock::now();
  // -N foreground, -n read the receiver without waiting for a client, -b never write to it.
  std::vector<std::string> argv = {
      findOnPath("gpsd"),      "-N", "-n", "-b", "-S", std::to_string(port_), "-F",
      directory_ + "/gpsd.ctl"};
  if (withReceiver_) argv.push_back("udp://127.0.0.1:" + std::to_string(feedPort_));
  pid_ = spawnProcess(argv, directory_ + "/gpsd.log");
  const auto deadline = began + kPatience;
  while (!accepts(port_) || !acceptsOrNoIpv6(port_)) {
    const bool exited = childExited(pid_);
    if (exited || std::chrono::steady_clock::now() >= deadline) {
      if (!exited) stopChild(pid_, SIGKILL);
      // Cleared before the throw, so that isRunning() answers false and neither kill() nor the
      // destructor signals a PID that is no longer ours.
      pid_ = 0;
      throw std::runtime_error("gpsd did not come up on port " + std::to_string(port_) + ": " +
                               output());
    }
    std::this_thread::sleep_for(1ms);
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               began);
}

void GpsdInstance::kill(int signal) {
  if (pid_ <= 0) return;
  stopChild(pid_, signal);
  pid_ = 0;
}

std::string GpsdInstance::setting() const {
  return "gpsd://127.0.0.1:" + std::to_string(port_);
}

std::string GpsdInstance::output() const {
  return readFileText(directory_ + "/gpsd.log");
}

// NMEA sentences end in CR LF, which is added here. The method only reads members that are set in
// the constructor, so concurrent calls need no lock.
void GpsdInstance::send(const std::string& sentence) const {
  const std::string datagram = sentence + "\r\n";
  const sockaddr_in address = loopback(feedPort_);
  // A refusal (gpsd is down) is what the caller accepted.
  (void)::sendto(feedSocket_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

Epoch epochAt(std::chrono::system_clock::time_point when, double latitude, double longitude) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day stays between 0 and 24 hours even for a
  // moment before 1970, where a plain cast would make it negative.
  const auto day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(duration_cast<milliseconds>(when - day));
  char hms[16], dmy[8];
  // Milliseconds are cut to hundredths, not rounded: 12:35:19.987 becomes "123519.98". Rounding up
  // could give 100 hundredths and spoil the fixed width.
  std::snprintf(hms, sizeof hms, "%02d%02d%02d.%02d", static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count() / 10));
  std::snprintf(dmy, sizeof dmy, "%02u%02u%02d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()) % 100);
  // NMEA writes degrees and minutes run together, with the sign as a letter. For 48.1173 and width
  // 2, whole is 48 and the rest is 0.1173 * 60 = 7.038, giving "4807.0380,N"; longitude 11.5167
  // with width 3 gives "01131.0020,E". The minutes are padded to seven characters so that the
  // degrees can be told apart from them.
  auto nmeaAngle = [](double degrees, int width, char positive, char negative) {
    const double a = std::fabs(degrees);
    const int whole = static_cast<int>(a);
    char text[32];
    std::snprintf(text, sizeof text, "%0*d%07.4f,%c", width, whole, (a - whole) * 60.0,
                  degrees < 0 ? negative : positive);
    return std::string(text);
  };
  const std::string lat = nmeaAngle(latitude, 2, 'N', 'S');
  const std::string lon = nmeaAngle(longitude, 3, 'E', 'W');
  // Both sentences carry the same time and position, but only RMC has the date and only GGA the
  // altitude, so a reader needs the pair for a complete, dated 3D fix.
  return {withChecksum(std::string("GPGGA,") + hms + "," + lat + "," + lon +
                       ",1,08,0.9,545.4,M,46.9,M,,"),
          withChecksum(std::string("GPRMC,") + hms + ",A," + lat + "," + lon + ",022.4,084.4," +
                       dmy + ",003.1,W")};
}

}  // namespace zelmora::test
