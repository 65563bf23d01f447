// A gpsd of a test's own: started on free loopback ports, fed NMEA sentences over UDP as its
// receiver, killed and started again on the same ports, stopped by its PID. Used by the tests
// and the benchmark; it needs no test framework.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace zelmora::test {

// Why gpsd cannot be run here (not installed), or the empty text when it can.
std::string gpsdUnavailable();

// A port on 127.0.0.1 that nobody listens on at the moment (TCP, or UDP when `udp`).
int freeLoopbackPort(bool udp = false);

class GpsdInstance {
 public:
  // withReceiver: gpsd reads a UDP feed (the sentences given to send()); without, it has no
  // receiver at all. The instance is started at once; throws std::runtime_error, with gpsd's
  // output, when it does not come up.
  explicit GpsdInstance(bool withReceiver = true);
  // Stops gpsd (SIGTERM, then SIGKILL) and removes its directory.
  ~GpsdInstance();
  GpsdInstance(const GpsdInstance&) = delete;
  GpsdInstance& operator=(const GpsdInstance&) = delete;

  // Starts gpsd on the instance's ports and waits until its TCP port accepts, on 127.0.0.1 and
  // (where the machine has it) ::1; answers how long that took. Does nothing while it runs.
  std::chrono::microseconds start();
  // Sends `signal` to gpsd and waits until it has exited.
  void kill(int signal);
  bool isRunning() const noexcept { return pid_ > 0; }
  pid_t pid() const noexcept { return pid_; }

  int port() const noexcept { return port_; }
  int feedPort() const noexcept { return feedPort_; }
  // "gpsd://127.0.0.1:PORT"
  std::string setting() const;
  // gpsd's standard output and error so far.
  std::string output() const;

  // Sends one sentence ("$GPGGA,…*47", without line end) as its own datagram to the feed port.
  // Safe from any thread; a gpsd that is down at that moment simply misses it.
  void send(const std::string& sentence) const;

 private:
  std::string directory_;
  int port_ = 0;
  int feedPort_ = 0;
  int feedSocket_ = -1;
  bool withReceiver_;
  pid_t pid_ = 0;
};

// The GGA and RMC sentences of one epoch at `when` (UTC, to the hundredth of a second), with
// checksums: a 3D fix at lat/lon (degrees) with HDOP 0.9, 8 satellites, altitude 545.4 m.
struct Epoch {
  std::string gga, rmc;
};
Epoch epochAt(std::chrono::system_clock::time_point when, double latitude, double longitude);

}  // namespace zelmora::test
