// GeoClue 2.6 for tests, the real daemon on a private system bus: it runs in mount and network
// namespaces of its own, with the test's configuration bound over /etc/geoclue/geoclue.conf
// (the machine's own file is never touched), reads its positions from an NMEA socket that the
// helper feeds, and has geoclue-2.0's demo agent authorise this user. Every process is started
// by the helper, waited for until it is ready, and stopped by its PID.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/private_bus.h"

namespace zelmora::test {

inline constexpr const char* kGeoClueName = "org.freedesktop.GeoClue2";

// Why GeoClue cannot run here (a program missing, or no right to make a mount namespace), or
// the empty text when it can.
std::string geoclueUnavailable();

struct GeoClueConfig {
  // Whether the [agent] whitelist names the demo agent; without it GeoClue ignores the agent.
  bool whitelistDemoAgent = true;
  // App sections: [ID] allowed=true|false, system=false.
  std::vector<std::pair<std::string, bool>> apps;
};

// What the feed reports from now on, sent as GGA and RMC with the current UTC time.
struct NmeaFix {
  double latitude = 48.1173;   // degrees
  double longitude = 11.5167;  // degrees
  double altitude = 545.4;     // metres above mean sea level
  double hdop = 1.5;
  // Metres per second due north: the position moves on at each whole second, the resolution
  // of NMEA time stamps as GeoClue reads them.
  double northSpeed = 0.0;
};

class GeoClueService {
 public:
  // Writes the configuration and opens the NMEA socket; nothing runs yet.
  explicit GeoClueService(PrivateBus& bus, GeoClueConfig config = {});
  // Stops the agent, GeoClue and the feed.
  ~GeoClueService();
  GeoClueService(const GeoClueService&) = delete;
  GeoClueService& operator=(const GeoClueService&) = delete;

  // Starts GeoClue and waits until it owns its name (and, with the agent running, until the
  // agent has registered with it again). Throws std::runtime_error, with GeoClue's log, when it
  // does not come up.
  void start();
  // Kills GeoClue with `signal` and waits until its name is gone.
  void kill(int signal);
  // Starts the demo agent and, when the whitelist names it, waits until GeoClue has registered
  // it (GeoClue ignores an agent it does not name without a word).
  void startAgent();
  // Makes GeoClue activatable on the bus instead: the bus starts it on the first call to its
  // name. Its PID is then taken from the bus (and it is stopped by that PID all the same).
  void makeActivatable();
  // Whether GeoClue runs (started by the helper or by the bus).
  bool running() const;

  void setFix(const NmeaFix& fix);
  // How many times GeoClue has connected to the NMEA socket, and how many connections are open.
  int feedsAccepted() const noexcept { return accepted_; }
  int feedsOpen() const noexcept { return open_; }

  // GeoClue's log of its latest start (it logs with G_MESSAGES_DEBUG=all).
  std::string log() const;

 private:
  void feed();
  std::string command() const;
  void waitForAgent(std::size_t registrationsBefore);

  PrivateBus& bus_;
  bool agentWhitelisted_;
  std::string config_;
  std::string socket_;
  pid_t geoclue_ = 0;
  bool activated_ = false;
  pid_t agent_ = 0;
  int starts_ = 0;
  std::string log_;

  int listener_ = -1;
  std::thread feeder_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  mutable std::mutex fixMutex_;
  NmeaFix fix_;
  std::time_t fixSinceTime_ = 0;
};

}  // namespace zelmora::test
