/*
 * Runs a GeoClue daemon on a private bus for tests and feeds it positions that the test chooses.
 * The constructor writes a configuration and serves an NMEA socket from a feeder thread, so both
 * are ready before start() or bus activation launches the daemon. setFix() hands a position to
 * that thread under a mutex, and the thread turns it into sentences for each connected client.
 * Whether the daemon and its agent are up is judged from outside, by polling the bus name and the
 * daemon's log.
 */
#include "support/geoclue_service.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "support/nmea_text.h"
#include "support/process.h"

namespace zelmora::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* kDaemon = "/usr/libexec/geoclue";
constexpr const char* kAgent = "/usr/libexec/geoclue-2.0/demos/agent";
constexpr const char* kSystemConfig = "/etc/geoclue/geoclue.conf";
// Looked for in the daemon's log, where its occurrences are counted to notice a new registration.
constexpr const char* kAgentRegistered = "New agent for user ID";
// The feed's pace: several sentences a second, so that every wait for a fix is short.
constexpr auto kFeedPeriod = 200ms;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ddmm.mmmm (latitude) or dddmm.mmmm (longitude), and the hemisphere.
std::string nmeaAngle(double degrees, bool longitude) {
  // The sign goes into the hemisphere letter, and zero counts as north or east. Longitude -2.25
  // has 2 whole degrees and 0.25 * 60 = 15 minutes, giving 00215.0000,W; latitude 48.5 gives
  // 4830.0000,N.
  const double a = std::fabs(degrees);
  const int whole = static_cast<int>(a);
  char text[32];
  std::snprintf(text, sizeof text, longitude ? "%03d%07.4f,%c" : "%02d%07.4f,%c", whole,
                (a - whole) * 60.0,
                longitude ? (degrees < 0 ? 'W' : 'E') : (degrees < 0 ? 'S' : 'N'));
  return text;
}

// Metres in a degree of latitude, on the sphere of GeoClue's distances (radius 6371 km).
constexpr double kMetresPerDegree = 6371000.0 * 3.14159265358979323846 / 180.0;

std::string sentences(NmeaFix fix, std::time_t movingSince) {
  const std::time_t now = std::time(nullptr);
  // Moves the local copy only, so the stored fix remains the starting point. At a northSpeed of 10
  // for 60 seconds the shift is 600 / 111195, about 0.0054 degrees.
  fix.latitude += fix.northSpeed * static_cast<double>(now - movingSince) / kMetresPerDegree;
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char time[16], date[16], body[160];
  std::strftime(time, sizeof time, "%H%M%S.00", &utc);
  std::strftime(date, sizeof date, "%d%m%y", &utc);
  const std::string lat = nmeaAngle(fix.latitude, false);
  const std::string lon = nmeaAngle(fix.longitude, true);
  std::string out;
  std::snprintf(body, sizeof body, "GPGGA,%s,%s,%s,1,08,%.1f,%.1f,M,46.9,M,,", time, lat.c_str(),
                lon.c_str(), fix.hdop, fix.altitude);
  out += withChecksum(body) + "\r\n";
  // Carries the date, which the GGA sentence lacks. Its speed and course fields stay zero, so
  // movement shows only in the position.
  std::snprintf(body, sizeof body, "GPRMC,%s,A,%s,%s,000.0,000.0,%s,,,A", time, lat.c_str(),
                lon.c_str(), date);
  out += withChecksum(body) + "\r\n";
  return out;
}

// Tests the condition before the deadline, so it is asked at least once even with a zero bound.
bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace

// Answers the first thing that is missing, or an empty string when the service can run, so that a
// test can skip with a reason.
std::string geoclueUnavailable() {
  if (const std::string why = privateBusUnavailable(); !why.empty()) return why;
  if (::access(kDaemon, X_OK) != 0) return std::string(kDaemon) + " (package geoclue-2.0)";
  if (::access(kAgent, X_OK) != 0) return std::string(kAgent) + " (package geoclue-2.0)";
  if (::access(kSystemConfig, R_OK) != 0)
    return std::string(kSystemConfig) + " (package geoclue-2.0)";
  if (findOnPath("unshare").empty()) return "unshare (package util-linux)";
  if (::geteuid() != 0) return "root, to run GeoClue in a mount namespace of its own";
  return {};
}

// The bus must outlive this object: the files live in its directory, and the destructor still asks
// it who owns the GeoClue name.
GeoClueService::GeoClueService(PrivateBus& bus, GeoClueConfig config)
    : bus_(bus), agentWhitelisted_(config.whitelistDemoAgent) {
  config_ = bus_.directory() + "/geoclue.conf";
  socket_ = bus_.directory() + "/nmea.sock";
  {
    // The inner block closes the stream, so the file is complete before a daemon can read it.
    std::ofstream out(config_);
    out << "[agent]\nwhitelist="
        << (config.whitelistDemoAgent ? "geoclue-demo-agent" : "gnome-shell")
        << "\n\n[network-nmea]\nenable=true\nnmea-socket=" << socket_ << "\n\n";
    // With the other sources switched off, positions can come only from the socket.
    for (const char* source : {"3g", "cdma", "modem-gps", "wifi", "compass"})
      out << "[" << source << "]\nenable=false\n\n";
    for (const auto& [id, allowed] : config.apps)
      out << "[" << id << "]\nallowed=" << (allowed ? "true" : "false")
          << "\nsystem=false\nusers=\n\n";
  }

  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, hence >= and not >.
  if (listener_ < 0 || socket_.size() >= sizeof address.sun_path)
    throw std::runtime_error("cannot make the NMEA socket " + socket_);
  std::memcpy(address.sun_path, socket_.c_str(), socket_.size() + 1);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0) {
    // Saved before close(), which may change errno.
    const std::string why = std::strerror(errno);
    ::close(listener_);
    throw std::runtime_error("cannot listen on " + socket_ + ": " + why);
  }
  // Started last: the listener is ready by now, and no later step can throw while the thread is
  // running.
  feeder_ = std::thread([this] { feed(); });
}

GeoClueService::~GeoClueService() {
  // Agent and daemon stop while the feeder still serves them. The listener is closed only after
  // the join, because the feeder polls it until it ends.
  if (agent_ > 0) stopChild(agent_, SIGTERM);
  kill(SIGTERM);
  stopping_ = true;
  if (feeder_.joinable()) feeder_.join();
  if (listener_ >= 0) ::close(listener_);
  ::unlink(socket_.c_str());
}

void GeoClueService::feed() {
  // Owned by this thread alone, so it needs no lock; other threads see only the counters.
  std::vector<int> clients;
  auto next = std::chrono::steady_clock::now();
  while (!stopping_) {
    // The 20 ms limit also bounds how long a request to stop goes unnoticed.
    pollfd p{listener_, POLLIN, 0};
    ::poll(&p, 1, 20);
    while (true) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) break;
      clients.push_back(client);
      ++accepted_;
    }
    // A client that closed its end shows as readable with nothing to read.
    for (auto it = clients.begin(); it != clients.end();) {
      char scratch[256];
      const ssize_t n = ::recv(*it, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ::close(*it);
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
    if (std::chrono::steady_clock::now() >= next) {
      // Advances from the planned time and not from now, so a late pass does not slow the average
      // pace.
      next += kFeedPeriod;
      NmeaFix fix;
      std::time_t since = 0;
      {
        // Held only for the copy; formatting and sending happen outside it, so setFix() never
        // waits for a client.
        std::lock_guard lock(fixMutex_);
        fix = fix_;
        since = fixSinceTime_;
      }
      const std::string text = sentences(fix, since);
      for (auto it = clients.begin(); it != clients.end();) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // test process. A client whose buffer is full misses this text but stays connected.
        if (::send(*it, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN) {
          ::close(*it);
          it = clients.erase(it);
        } else {
          ++it;
        }
      }
    }
    open_ = static_cast<int>(clients.size());
  }
  for (int c : clients) ::close(c);
  open_ = 0;
}

void GeoClueService::setFix(const NmeaFix& fix) {
  std::lock_guard lock(fixMutex_);
  fix_ = fix;
  // Movement is reckoned from here, so a new fix starts at exactly its given latitude.
  fixSinceTime_ = std::time(nullptr);
}

std::string GeoClueService::command() const {
  // The bind mount covers the system configuration only inside the namespace set up by unshare,
  // leaving the real file alone. exec puts the daemon in the shell's place, so signals sent to
  // that process reach it.
  return "mount --bind '" + config_ + "' " + kSystemConfig + " && exec " + kDaemon + " -t 0";
}

void GeoClueService::start() {
  // A new log for each start, which is why waiting for the agent below can count from 0.
  log_ = bus_.directory() + "/geoclue-" + std::to_string(++starts_) + ".log";
  geoclue_ = spawnProcess({findOnPath("unshare"), "-m", "-n", "/bin/sh", "-c", command()}, log_,
                          {"G_MESSAGES_DEBUG=all"});
  // A child that exits early ends the wait at once instead of using up the whole bound. The name
  // is then asked for again, to tell success from an exit.
  if (!waitFor([&] { return bus_.nameHasOwner(kGeoClueName) || childExited(geoclue_); },
               kProcessPatience) ||
      !bus_.nameHasOwner(kGeoClueName)) {
    const std::string text = log();
    kill(SIGKILL);
    throw std::runtime_error("GeoClue did not come up: " + text);
  }
  if (agent_ > 0 && agentWhitelisted_) waitForAgent(0);  // it registers again by itself
}

void GeoClueService::kill(int signal) {
  // An activated daemon is started by the bus and is no child of this process, so it is found
  // through the owner of its name.
  if (activated_) {
    if (bus_.nameHasOwner(kGeoClueName)) stopProcess(bus_.processOf(kGeoClueName), signal);
  } else if (geoclue_ > 0) {
    stopChild(geoclue_, signal);
    geoclue_ = 0;
  }
  // Waits for the name to fall free, or a following start could take the old owner for the new
  // one.
  waitFor([&] { return !bus_.nameHasOwner(kGeoClueName); }, kProcessPatience);
}

void GeoClueService::startAgent() {
  // Counted before the agent is launched, so that a quick registration is not missed and earlier
  // ones are not mistaken for it.
  const std::size_t before = count(log(), kAgentRegistered);
  agent_ = spawnProcess({kAgent}, bus_.directory() + "/agent.log");
  if (running() && agentWhitelisted_) waitForAgent(before);
}

void GeoClueService::waitForAgent(std::size_t registrationsBefore) {
  if (!waitFor([&] { return count(log(), kAgentRegistered) > registrationsBefore; },
               kProcessPatience)) {
    throw std::runtime_error("the demo agent did not register with GeoClue: " + log());
  }
}

// Launches nothing itself. It leaves a service file and a script with which the bus starts the
// daemon when the name is first needed.
void GeoClueService::makeActivatable() {
  activated_ = true;
  log_ = bus_.directory() + "/geoclue-activated.log";
  const std::string script = bus_.directory() + "/start-geoclue.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nexport G_MESSAGES_DEBUG=all\nexec " << findOnPath("unshare")
        << " -m -n /bin/sh -c \"" << command() << "\" >>'" << log_ << "' 2>&1\n";
  }
  std::ofstream service(bus_.serviceDirectory() + "/" + kGeoClueName + ".service");
  service << "[D-BUS Service]\nName=" << kGeoClueName << "\nExec=/bin/sh " << script
          << "\nUser=root\n";
  // Flushes the file before the bus is told to read its configuration again.
  service.close();
  bus_.reloadConfig();
}

bool GeoClueService::running() const {
  return bus_.nameHasOwner(kGeoClueName);
}

std::string GeoClueService::log() const {
  // Empty until start() or makeActivatable() has chosen a log file.
  return log_.empty() ? std::string() : readFileText(log_);
}

}  // namespace zelmora::test
