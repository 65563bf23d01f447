// gpsd[://HOST[:PORT]][?timeout=SECONDS]: positions from a gpsd daemon, through libgps, with
// its socket waiting in the run loop beside everything else: no thread, no polling.
//
// gpsd streams one JSON line per report. A TPV of mode 2 or 3 that carries a time is a fix;
// until gpsd has learnt which sentence ends its receiver's cycle (at its start, and again
// after a stretch without fix) it sends a TPV per sentence, the first without a time and
// later ones with a time it has sent already, so those are skipped and each time stamp gives
// one fix. Mode 1, no usable TPV for the silence bound, or a gpsd without receiver are
// "location unknown", once for each stretch. A gpsd that is not there or goes away is
// "service failed", once for each outage, and the backend connects again by itself, backing
// off from 100 ms to 2 s.
//
// Connecting never waits in the loop for an answer from the network: a connection of our own
// is made asynchronously first, bounded in time, and only once the host has answered does
// libgps connect (its connect blocks) to the address that answered, at once. A host name is
// looked up with the system's resolver, which can wait: a numeric address avoids that.
#include <gps.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include "backend_support.h"
#include "platform/asio_types.h"
#include "platform/run_loop_impl.h"
#include "registry.h"
#include "zelmora/platform/log.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

namespace {

using TcpSocket = asio::basic_stream_socket<asio::ip::tcp, LoopExecutor>;

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

constexpr const char* kDefaultHost = "127.0.0.1";
constexpr const char* kDefaultPort = DEFAULT_GPSD_PORT;  // "2947"
constexpr Ms kDefaultSilence = 5s;
constexpr Ms kFirstRetry = 100ms;
constexpr Ms kLastRetry = 2s;
// How long our own connection may take to be answered: a host that drops packets would
// otherwise leave the connect hanging for the kernel's two minutes.
constexpr Ms kDialBound = 3s;
// Lines handled per wake-up before the loop gets a turn; the rest follows in a posted callback,
// since lines that libgps has already buffered make the socket no longer readable.
constexpr int kLinesPerTurn = 64;
// Long enough for the class of any line gpsd sends; libgps keeps the whole line itself.
constexpr int kLineBuffer = 4096;

// libgps writes its commands with write(), which raises SIGPIPE when gpsd has just gone away;
// a library must not kill its program for that. SIGPIPE is blocked on this thread for the
// call and a SIGPIPE it raised is taken back before the mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeGuard() {
    if (!alreadyPending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{}, previous_{};
  bool alreadyPending_ = false;
};

int watch(gps_data_t& gps, unsigned flags) {
  SigpipeGuard guard;
  return gps_stream(&gps, flags, nullptr);
}

// "127.0.0.1:2947", "[::1]:2947"
std::string addressText(const std::string& host, const std::string& port) {
  return host.find(':') == std::string::npos ? host + ":" + port : "[" + host + "]:" + port;
}

bool isClass(const char* line, const char* name) {
  return std::strstr(line, fmt::format("\"class\":\"{}\"", name).c_str()) != nullptr;
}

double orUnknown(double value) {
  return std::isfinite(value) ? value : -1.0;
}

Fix::Clock::time_point timeOf(const timespec& t) {
  using namespace std::chrono;
  return time_point_cast<Fix::Clock::duration>(sys_seconds(seconds(t.tv_sec)) +
                                               nanoseconds(t.tv_nsec));
}

// One gpsd connection made by libgps, its socket waiting in an io_context. Closing gives the
// descriptor back to libgps (Asio would close it too) before libgps closes it.
class GpsdConnection {
 public:
  GpsdConnection() = default;
  ~GpsdConnection() { close(false); }
  GpsdConnection(const GpsdConnection&) = delete;
  GpsdConnection& operator=(const GpsdConnection&) = delete;

  bool isOpen() const noexcept { return socket_.has_value(); }
  gps_data_t& data() noexcept { return gps_; }
  StreamDescriptor& socket() { return *socket_; }

  // Connects libgps to an address that has just answered, and asks for the JSON stream.
  // On failure answers gpsd's own words and leaves nothing open.
  std::optional<std::string> open(asio::io_context& io, const std::string& address,
                                  const std::string& port) {
    close(false);
    gps_ = gps_data_t{};
    errno = 0;
    if (gps_open(address.c_str(), port.c_str(), &gps_) != 0) {
      return std::string(gps_errstr(errno));
    }
    if (watch(gps_, WATCH_ENABLE | WATCH_JSON) != 0) {
      const int error = errno;
      gps_close(&gps_);
      return fmt::format("cannot ask for reports: {}", std::strerror(error));
    }
    socket_.emplace(io, gps_.gps_fd);
    return std::nullopt;
  }

  // disableWatch: tell gpsd first that we stop listening (it would notice the close anyway).
  void close(bool disableWatch) noexcept {
    if (!socket_) return;
    if (disableWatch) watch(gps_, WATCH_DISABLE);
    std::error_code ignored;
    socket_->cancel(ignored);
    socket_->release();
    socket_.reset();
    gps_close(&gps_);
  }

 private:
  gps_data_t gps_{};
  std::optional<StreamDescriptor> socket_;
};

// Resolves host and port; for a numeric host this asks no one.
asio::ip::basic_resolver_results<asio::ip::tcp> resolve(asio::io_context& io,
                                                        const std::string& host,
                                                        const std::string& port,
                                                        std::error_code& ec) {
  asio::ip::basic_resolver<asio::ip::tcp, LoopExecutor> resolver(io);
  return resolver.resolve(host, port, asio::ip::resolver_base::numeric_service, ec);
}

class GpsdBackend final : public LocationBackend {
 public:
  GpsdBackend(std::string host, std::string port, Ms silence, std::string name)
      : state_(std::make_shared<State>()), name_(std::move(name)) {
    state_->host = std::move(host);
    state_->port = std::move(port);
    state_->silence = silence;
    state_->where = "gpsd at " + addressText(state_->host, state_->port);
  }
  ~GpsdBackend() override { state_->end(); }

  void start(RunLoop& loop, LocationBackendListener& listener) override {
    State& s = *state_;
    if (s.run.isActive()) return;
    const unsigned long run = s.run.begin(loop, listener);
    asio::io_context& io = ioContextOf(loop);
    s.io = &io;
    s.retry.emplace(io);
    s.quiet.emplace(io);
    s.dialTimer.emplace(io);
    s.backoff = kFirstRetry;
    s.lastFailure = -1;
    s.outage = false;
    s.haveFixTime = false;
    loop.post([weak = std::weak_ptr<State>(state_), run] {
      if (auto self = weak.lock(); self && self->run.isCurrent(run)) self->dial();
    });
  }

  void stop() override { state_->end(); }
  std::string name() const override { return name_; }

 private:
  struct State : std::enable_shared_from_this<State> {
    std::string host, port, where;
    Ms silence = kDefaultSilence;
    BackendRun run;
    asio::io_context* io = nullptr;
    std::optional<SteadyTimer> retry, quiet, dialTimer;
    std::optional<TcpSocket> dialer;
    GpsdConnection gpsd;
    // Bumped whenever a connection attempt begins or a connection ends, so that a callback of
    // an earlier one, already queued, recognises itself and does nothing.
    unsigned long attempt = 0;
    Ms backoff = kFirstRetry;
    long lastFailure = -1;  // the code reported last, -1 after a fix
    bool outage = false;
    bool dialTimedOut = false;
    bool haveFixTime = false;
    timespec lastFixTime{};

    bool isCurrent(unsigned long r, unsigned long a) const {
      return run.isCurrent(r) && attempt == a;
    }

    void end() noexcept {
      run.end();
      ++attempt;
      if (retry) retry->cancel();
      if (quiet) quiet->cancel();
      if (dialTimer) dialTimer->cancel();
      if (dialer) {
        std::error_code ignored;
        dialer->close(ignored);
      }
      dialer.reset();
      gpsd.close(true);
    }

    // Reports a failure unless it is the one reported last; answers whether the run goes on.
    bool fail(long code, const std::string& text) {
      const unsigned long r = run.number();
      if (lastFailure == code) return true;
      lastFailure = code;
      // "Location unknown" reaches a program only as "no position": the reason is logged here.
      if (code == kLocationUnknown) log("%s", text);
      run.listener().backendDidFail(makeLocationError(code, text));
      return run.isCurrent(r);
    }

    void dial() {
      const unsigned long r = run.number(), a = ++attempt;
      std::error_code ec;
      auto endpoints = resolve(*io, host, port, ec);
      if (ec) {
        lost(fmt::format("{}: {} ({})", where, gps_errstr(NL_NOHOST), ec.message()));
        return;
      }
      dialer.emplace(*io);
      dialTimedOut = false;
      dialTimer->expires_after(kDialBound);
      dialTimer->async_wait([weak = weak_from_this(), r, a](const std::error_code& e) {
        auto self = weak.lock();
        if (e || !self || !self->isCurrent(r, a) || !self->dialer) return;
        self->dialTimedOut = true;
        std::error_code ignored;
        self->dialer->close(ignored);
      });
      asio::async_connect(*dialer, endpoints,
                          [weak = weak_from_this(), r, a](const std::error_code& e,
                                                          const asio::ip::tcp::endpoint& answered) {
                            auto self = weak.lock();
                            if (!self || !self->isCurrent(r, a)) return;
                            self->dialed(e, answered);
                          });
    }

    void dialed(const std::error_code& ec, const asio::ip::tcp::endpoint& answered) {
      dialTimer->cancel();
      std::error_code ignored;
      dialer->close(ignored);
      dialer.reset();
      if (ec) {
        lost(fmt::format("{}: {} ({})", where, gps_errstr(NL_NOCONNECT),
                         dialTimedOut ? "no answer within 3 s" : ec.message()));
        return;
      }
      if (auto error = gpsd.open(*io, answered.address().to_string(), port)) {
        lost(fmt::format("{}: {}", where, *error));
        return;
      }
      const unsigned long r = run.number(), a = ++attempt;
      backoff = kFirstRetry;
      if (outage) log("%s: connected again", where);
      outage = false;
      haveFixTime = false;
      armQuiet();
      wait(r, a);
    }

    // gpsd is not there or has gone: say so once for this outage and try again later.
    void lost(const std::string& why) {
      ++attempt;
      gpsd.close(false);
      quiet->cancel();
      const unsigned long r = run.number();
      if (!outage) {
        outage = true;
        if (!fail(kLocationServiceFailed, why)) return;
      }
      if (!run.isCurrent(r)) return;
      const unsigned long a = attempt;
      retry->expires_after(backoff);
      backoff = std::min(backoff * 2, kLastRetry);
      retry->async_wait([weak = weak_from_this(), r, a](const std::error_code& e) {
        auto self = weak.lock();
        if (e || !self || !self->isCurrent(r, a)) return;
        self->dial();
      });
    }

    void wait(unsigned long r, unsigned long a) {
      gpsd.socket().async_wait(StreamDescriptor::wait_read,
                               [weak = weak_from_this(), r, a](const std::error_code& e) {
                                 auto self = weak.lock();
                                 if (e || !self || !self->isCurrent(r, a)) return;
                                 self->drain(r, a);
                               });
    }

    // Hands every whole line to handle(), until libgps has none left (0) or gpsd went away (-1).
    void drain(unsigned long r, unsigned long a) {
      char line[kLineBuffer];
      for (int n = 0; n < kLinesPerTurn; ++n) {
        const int got = gps_read(&gpsd.data(), line, sizeof line);
        if (got == 0) {
          wait(r, a);
          return;
        }
        if (got < 0) {
          const int error = errno;
          lost(fmt::format("{} went away: {}", where,
                           error == 0 ? "connection closed" : std::strerror(error)));
          return;
        }
        handle(line);
        if (!isCurrent(r, a)) return;  // stopped, or gone, while reporting
      }
      asio::post(*io, [weak = weak_from_this(), r, a] {
        auto self = weak.lock();
        if (self && self->isCurrent(r, a)) self->drain(r, a);
      });
    }

    void handle(const char* line) {
      const gps_data_t& g = gpsd.data();
      if (isClass(line, "TPV")) {
        tpv(g);
      } else if (isClass(line, "DEVICES") && g.devices.ndevices == 0) {
        fail(kLocationUnknown, where + " has no receiver");
      }
    }

    void tpv(const gps_data_t& g) {
      const gps_fix_t& f = g.fix;
      if (f.mode == MODE_NO_FIX) {
        armQuiet();
        fail(kLocationUnknown, where + ": the receiver has no fix");
        return;
      }
      if (f.mode < MODE_2D || !(g.set & TIME_SET)) return;
      if (!std::isfinite(f.latitude) || !std::isfinite(f.longitude)) return;
      if (haveFixTime && f.time.tv_sec == lastFixTime.tv_sec &&
          f.time.tv_nsec == lastFixTime.tv_nsec) {
        return;
      }
      haveFixTime = true;
      lastFixTime = f.time;
      lastFailure = -1;
      armQuiet();
      const bool hasAltitude = std::isfinite(f.altMSL);
      run.listener().backendDidUpdate(std::make_shared<const Fix>(
          FixCoordinate{f.latitude, f.longitude}, hasAltitude ? f.altMSL : 0.0, orUnknown(f.eph),
          hasAltitude ? orUnknown(f.epv) : -1.0, timeOf(f.time), orUnknown(f.speed),
          orUnknown(f.track)));
    }

    // gpsd sends nothing at all when its receiver falls silent: the bound is ours to keep.
    void armQuiet() {
      const unsigned long r = run.number(), a = attempt;
      quiet->expires_after(silence);
      quiet->async_wait([weak = weak_from_this(), r, a](const std::error_code& e) {
        auto self = weak.lock();
        if (e || !self || !self->isCurrent(r, a)) return;
        self->fail(kLocationUnknown,
                   fmt::format("{}: no position for {:g} s", self->where,
                               std::chrono::duration<double>(self->silence).count()));
      });
    }
  };

  std::shared_ptr<State> state_;
  std::string name_;
};

// The probe's own connection: answers at the first DEVICES line, or when the bound is over.
struct Probe : std::enable_shared_from_this<Probe> {
  Probe(asio::io_context& context, RunLoop& loop, std::function<void(ProbeAnswer)> f)
      : io(context), hold(loop.hold()), timer(io), dialer(io), answer(std::move(f)) {}

  asio::io_context& io;
  RunLoop::Activity hold;
  SteadyTimer timer;
  TcpSocket dialer;
  GpsdConnection gpsd;
  std::function<void(ProbeAnswer)> answer;
  bool connected = false;

  void finish(ProbeAnswer a) {
    if (!answer) return;
    timer.cancel();
    std::error_code ignored;
    dialer.close(ignored);
    gpsd.close(true);
    auto f = std::move(answer);
    answer = nullptr;
    hold.release();
    f(a);
  }

  void read() {
    gpsd.socket().async_wait(
        StreamDescriptor::wait_read, [self = shared_from_this()](const std::error_code& e) {
          if (e || !self->answer) return;
          char line[kLineBuffer];
          int got;
          while ((got = gps_read(&self->gpsd.data(), line, sizeof line)) > 0) {
            if (isClass(line, "DEVICES")) {
              self->finish(self->gpsd.data().devices.ndevices > 0 ? ProbeAnswer::Positions
                                                                  : ProbeAnswer::Present);
              return;
            }
          }
          if (got < 0) {
            self->finish(ProbeAnswer::Absent);
          } else {
            self->read();
          }
        });
  }
};

// What a gpsd setting says: where gpsd is, and how long a silence counts as no position.
struct GpsdSetting {
  std::string host = kDefaultHost, port = kDefaultPort;
  Ms silence = kDefaultSilence;
};

constexpr const char* kUsage = "expected gpsd[://HOST[:PORT]][?timeout=SECONDS]";

void parseAddress(const LocationSetting& setting, GpsdSetting& parsed);

GpsdSetting parseGpsdSetting(const LocationSetting& setting) {
  GpsdSetting parsed;
  // "gpsd" and "gpsd?timeout=…" name the usual address; anything else after the scheme is one.
  if (setting.text.size() > setting.scheme.size() && setting.text[setting.scheme.size()] != '?') {
    parseAddress(setting, parsed);
  }
  setting.allowOnly({"timeout"});
  if (auto text = setting.parameter("timeout")) {
    auto seconds = parseSettingNumber(*text);
    if (!seconds || *seconds <= 0.0 || *seconds > 86400.0) {
      throw BadLocationSetting("the timeout must be a number of seconds above 0");
    }
    parsed.silence =
        std::max(Ms(1), std::chrono::duration_cast<Ms>(std::chrono::duration<double>(*seconds)));
  }
  return parsed;
}

void parseAddress(const LocationSetting& setting, GpsdSetting& parsed) {
  std::string_view authority = setting.body;
  if (!authority.starts_with("//") || authority.size() == 2) throw BadLocationSetting(kUsage);
  authority.remove_prefix(2);
  std::string_view hostPart = authority, portPart;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) throw BadLocationSetting(kUsage);
    hostPart = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) throw BadLocationSetting(kUsage);
      portPart = rest.substr(1);
      if (portPart.empty()) throw BadLocationSetting("the port is missing after ':'");
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    if (authority.find(':', colon + 1) != std::string_view::npos) {
      throw BadLocationSetting("an IPv6 address goes in brackets: gpsd://[::1]:2947");
    }
    hostPart = authority.substr(0, colon);
    portPart = authority.substr(colon + 1);
    if (portPart.empty()) throw BadLocationSetting("the port is missing after ':'");
  }
  if (hostPart.empty()) throw BadLocationSetting(kUsage);
  for (char c : hostPart) {
    if (c == '/' || c == '@' || c == '[' || c == ']' || static_cast<unsigned char>(c) <= ' ') {
      throw BadLocationSetting(fmt::format("\"{}\" is not a host name", hostPart));
    }
  }
  parsed.host = std::string(hostPart);
  if (!portPart.empty()) {
    long number = 0;
    for (char c : portPart) {
      if (c < '0' || c > '9' || number > 65535) {
        throw BadLocationSetting("the port must be a number from 1 to 65535");
      }
      number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535) {
      throw BadLocationSetting("the port must be a number from 1 to 65535");
    }
    parsed.port = std::to_string(number);
  }
}

}  // namespace

// Whether the gpsd that the setting names answers, and whether it has a receiver: it answers
// WATCH with the list of its devices at once. A setting that cannot be used names no gpsd.
void probeGpsd(RunLoop& loop, const LocationSetting& setting, Ms bound,
               std::function<void(ProbeAnswer)> answer) {
  asio::io_context& io = ioContextOf(loop);
  auto probe = std::make_shared<Probe>(io, loop, std::move(answer));
  probe->timer.expires_after(bound);
  probe->timer.async_wait([probe](const std::error_code& e) {
    if (!e) probe->finish(probe->connected ? ProbeAnswer::Present : ProbeAnswer::Absent);
  });
  GpsdSetting where;
  std::error_code ec;
  asio::ip::basic_resolver_results<asio::ip::tcp> endpoints;
  try {
    where = parseGpsdSetting(setting);
    endpoints = resolve(io, where.host, where.port, ec);
  } catch (const BadLocationSetting&) {
    ec = asio::error::invalid_argument;
  }
  if (ec) {
    asio::post(io, [probe] { probe->finish(ProbeAnswer::Absent); });
    return;
  }
  asio::async_connect(probe->dialer, endpoints,
                      [probe, port = where.port](const std::error_code& e,
                                                 const asio::ip::tcp::endpoint& answered) {
                        if (!probe->answer) return;
                        std::error_code ignored;
                        probe->dialer.close(ignored);
                        if (e) {
                          probe->finish(ProbeAnswer::Absent);
                          return;
                        }
                        probe->connected = true;
                        if (probe->gpsd.open(probe->io, answered.address().to_string(), port)) {
                          probe->finish(ProbeAnswer::Absent);
                          return;
                        }
                        probe->read();
                      });
}

std::unique_ptr<LocationBackend> makeGpsdBackend(const LocationSetting& setting) {
  GpsdSetting parsed = parseGpsdSetting(setting);
  return std::make_unique<GpsdBackend>(std::move(parsed.host), std::move(parsed.port),
                                       parsed.silence, std::string(setting.text));
}

}  // namespace zelmora::positioning
