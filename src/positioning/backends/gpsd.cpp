// gpsd[://HOST[:PORT]][?timeout=SECONDS]: positions from a gpsd daemon, read from its socket
// by our own reader of its JSON protocol (gpsd_protocol.h), with the socket waiting in the run
// loop beside everything else: no thread, no polling.
//
// gpsd streams one JSON line per report. A TPV of mode 2 or 3 that carries a time is a fix;
// until gpsd has learnt which sentence ends its receiver's cycle (at its start, and again
// after a stretch without fix) it sends a TPV per sentence, the first without a time and
// later ones with a time it has sent already, so those are skipped and each time stamp gives
// one fix. Mode 1, no usable TPV for the silence bound, or a gpsd without receiver are
// "location unknown", once for each stretch. A gpsd that is not there or goes away is
// "service failed", once for each outage, and the backend connects again by itself, backing
// off from 100 ms to 2 s; the outage, and the back-off, end only when a connection has brought
// a report that only a working gpsd sends (its DEVICES or a TPV), or stayed up for 2 s, so a
// peer that accepts and closes at once is redialled no faster than one that refuses.
//
// gpsd is a peer: a line it sends that is not a report, or whose fields have the wrong type or
// range, is skipped, and the first of a stretch logged with its reason; a line longer than the
// bound is dropped. Each turn of the loop handles a bounded number of lines and bytes, so no
// stream, however fast or odd, holds the loop.
//
// Connecting never waits in the loop for an answer from the network: the connection is made
// asynchronously, bounded in time. A host name is looked up with the system's resolver, which
// can wait: a numeric address avoids that.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include "backend_support.h"
#include "backends/gpsd.h"
#include "gpsd_protocol.h"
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
constexpr const char* kDefaultPort = "2947";
constexpr Ms kDefaultSilence = 5s;
// How long the connection may take to be answered: a host that drops packets would otherwise
// leave the connect hanging for the kernel's two minutes.
constexpr Ms kDialBound = 3s;
// A connection that lasted this long was a working one, whatever it brought: the next failure
// is waited for from the first delay again.
constexpr Ms kStayedUp = 2s;
// Lines handled per wake-up before the loop gets a turn; the rest follows in a posted callback.
constexpr int kLinesPerTurn = 64;
// Receives per wake-up: a stream of over-long lines, all dropped, gives no line to count.
constexpr int kReceivesPerTurn = 8;

// gpsd's own words for the failures of a connection, as its clients print them.
constexpr const char* kNoHost = "can't get host entry";
constexpr const char* kNoConnect = "can't connect to host/port pair";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// "127.0.0.1:2947", "[::1]:2947"
std::string addressText(const std::string& host, const std::string& port) {
  return host.find(':') == std::string::npos ? host + ":" + port : "[" + host + "]:" + port;
}

// One connection to gpsd: our socket, the lines it has brought and the reader of its reports.
class GpsdStream {
 public:
  explicit GpsdStream(asio::io_context& io) : socket_(io) {}

  TcpSocket& socket() noexcept { return socket_; }
  GpsdReportReader& reader() noexcept { return reader_; }
  GpsdLineSplitter& lines() noexcept { return lines_; }

  // Writes a command without waiting. A fresh connection's send buffer takes the few bytes of
  // a command at once; one that does not is as good as gone. Asio sends with MSG_NOSIGNAL, so
  // a gpsd that has just closed raises no SIGPIPE.
  std::error_code send(std::string_view command) {
    std::error_code ec;
    socket_.non_blocking(true, ec);
    if (ec) return ec;
    const std::size_t sent = socket_.send(asio::buffer(command.data(), command.size()), 0, ec);
    if (!ec && sent != command.size()) ec = asio::error::would_block;
    return ec;
  }

  // Commands are written without waiting (send()), so the socket is watched for reading only;
  // what drain() reads must never wait.
  std::error_code forgetWritability() { return watchForReadingOnly(socket_); }

  // disableWatch: tell gpsd first that we stop listening (it would notice the close anyway).
  void close(bool disableWatch) noexcept {
    if (!socket_.is_open()) return;
    if (disableWatch) (void)send(kGpsdUnwatchCommand);
    std::error_code ignored;
    socket_.close(ignored);
  }

  enum class Turn { Waiting, MoreToDo, Closed, Done };

  // Hands whole lines, each read as a report, to `handle` (which answers false to stop), at
  // most kLinesPerTurn of them, receiving more as it goes without waiting. Answers Waiting when
  // nothing more has arrived, MoreToDo when the turn's bound is reached, Closed (with the
  // reason in `why`) when gpsd went away, Done when `handle` stopped.
  //
  // The receive that finds nothing comes after the lines before it were handed on, so it is not
  // on a fix's way to the program. Stopping at a short receive instead would save it, but a
  // close that came with the last report would then be noticed only because each wait re-arms
  // the descriptor in Asio's edge-triggered reactor, which Asio does but does not document.
  template <class Handle, class Dropped>
  Turn drain(Handle&& handle, Dropped&& dropped, std::error_code& why) {
    int lines = 0, receives = 0;
    while (lines < kLinesPerTurn) {
      std::optional<std::string_view> line = lines_.next();
      if (const std::size_t n = lines_.takeDropped()) dropped(n);
      if (!line) {
        if (receives++ == kReceivesPerTurn) return Turn::MoreToDo;
        const std::span<char> room = lines_.space();
        const std::size_t got = socket_.read_some(asio::buffer(room.data(), room.size()), why);
        if (why == asio::error::would_block || why == asio::error::try_again) {
          why.clear();
          return Turn::Waiting;
        }
        if (why) return Turn::Closed;
        lines_.received(got);
        continue;
      }
      ++lines;
      if (!handle(reader_.read(*line))) return Turn::Done;
    }
    return Turn::MoreToDo;
  }

 private:
  TcpSocket socket_;
  GpsdLineSplitter lines_;
  GpsdReportReader reader_;
};

// Resolves host and port; for a numeric host this asks no one.
asio::ip::basic_resolver_results<asio::ip::tcp> resolve(asio::io_context& io,
                                                        const std::string& host,
                                                        const std::string& port,
                                                        std::error_code& ec) {
  asio::ip::basic_resolver<asio::ip::tcp, LoopExecutor> resolver(io);
  return resolver.resolve(host, port, asio::ip::resolver_base::numeric_service, ec);
}

std::string closedText(const std::error_code& ec) {
  return ec == asio::error::eof ? "connection closed" : ec.message();
}

class GpsdBackend final : public LocationBackend {
 public:
  GpsdBackend(std::string host, std::string port, Ms silence, std::string name)
      : state_(std::make_shared<State>()), name_(std::move(name)) {
    state_->host = std::move(host);
    state_->port = std::move(port);
    state_->silence = silence;
    state_->where = "gpsd at " + addressText(state_->host, state_->port);
    state_->source = std::make_shared<const std::string>(state_->where);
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
    s.backoff.reset();
    s.failures.clear();
    s.outage = false;
    s.haveFixTime = false;
    s.refused = 0;
    s.quietWaiting = false;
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
    std::optional<GpsdStream> gpsd;
    // Bumped whenever a connection attempt begins or a connection ends, so that a callback of
    // an earlier one, already queued, recognises itself and does nothing.
    unsigned long attempt = 0;
    BackOff backoff{100ms, 2, 2s};
    FailureOnce failures;
    bool outage = false;
    bool dialTimedOut = false;
    bool connected = false;  // the connection made it past the dial
    bool working = false;    // the connection brought what only a working gpsd sends
    bool saidError = false;  // gpsd's ERROR logged for this connection
    std::chrono::steady_clock::time_point connectedAt;
    // The silence bound: the time by which a report must come, and the timer's wait for it (only
    // the latest wait counts; one cancelled may still complete).
    std::chrono::steady_clock::time_point quietUntil;
    bool quietWaiting = false;
    unsigned long quietWait = 0;
    bool haveFixTime = false;
    Fix::Clock::time_point lastFixTime;
    // gpsd writes a SKY after each talker's list of satellites, each holding those so far: the
    // latest is held, and is the cycle's whole sky once the next cycle's TPV comes.
    std::optional<GpsdSky> heldSky;
    std::optional<Fix::Clock::time_point> skyCycle;  // the time of the TPV before it
    std::optional<Fix::Clock::time_point> lastTpvTime;
    // Reports refused in this stretch (since the last fix, or the connection's start).
    std::size_t refused = 0;
    // gpsd reports a cycle's GST as it reads the sentence, before the cycle's TPV: the TPV of
    // its time takes it. One that comes after its TPV is of no fix.
    std::optional<GpsdGst> lastGst;
    std::shared_ptr<const std::string> source;

    bool isCurrent(unsigned long r, unsigned long a) const {
      return run.isCurrent(r) && attempt == a;
    }

    void end() noexcept {
      const bool wasActive = run.isActive();
      run.end();
      ++attempt;
      if (retry) retry->cancel();
      cancelQuiet();
      if (dialTimer) dialTimer->cancel();
      if (gpsd) gpsd->close(connected);
      gpsd.reset();
      connected = false;
      if (wasActive) endRefusals();
    }

    // Reports a failure unless it is the one reported last; answers whether the run goes on.
    bool fail(long code, const std::string& text) { return failures.report(run, code, text); }

    // The first refusal of a stretch is logged with its reason, the rest counted.
    void refuse(const std::string& why, std::size_t count = 1) {
      if (refused == 0) {
        log("%s: a report skipped: %s", where, why);
      }
      refused += count;
    }
    void endRefusals() {
      if (refused > 1) log("%s: %zu reports skipped in all", where, refused);
      refused = 0;
    }

    void dial() {
      const unsigned long r = run.number(), a = ++attempt;
      std::error_code ec;
      auto endpoints = resolve(*io, host, port, ec);
      if (ec) {
        lost(fmt::format("{}: {} ({})", where, kNoHost, ec.message()));
        return;
      }
      gpsd.emplace(*io);
      connected = false;
      dialTimedOut = false;
      dialTimer->expires_after(kDialBound);
      dialTimer->async_wait([weak = weak_from_this(), r, a](const std::error_code& e) {
        auto self = weak.lock();
        if (e || !self || !self->isCurrent(r, a) || !self->gpsd) return;
        self->dialTimedOut = true;
        std::error_code ignored;
        self->gpsd->socket().close(ignored);
      });
      asio::async_connect(gpsd->socket(), endpoints,
                          [weak = weak_from_this(), r, a](const std::error_code& e,
                                                          const asio::ip::tcp::endpoint&) {
                            auto self = weak.lock();
                            if (!self || !self->isCurrent(r, a)) return;
                            self->dialed(e);
                          });
    }

    void dialed(const std::error_code& ec) {
      dialTimer->cancel();
      if (ec) {
        lost(fmt::format("{}: {} ({})", where, kNoConnect,
                         dialTimedOut ? "no answer within 3 s" : ec.message()));
        return;
      }
      if (const std::error_code error = gpsd->send(kGpsdWatchCommand)) {
        lost(fmt::format("{}: cannot ask for reports: {}", where, error.message()));
        return;
      }
      if (const std::error_code error = gpsd->forgetWritability()) {
        lost(fmt::format("{}: cannot wait for reports: {}", where, error.message()));
        return;
      }
      const unsigned long r = run.number(), a = ++attempt;
      connected = true;
      working = false;
      saidError = false;
      connectedAt = std::chrono::steady_clock::now();
      haveFixTime = false;
      heldSky.reset();  // what a connection that went away was holding is no whole sky
      lastTpvTime.reset();
      armQuiet();
      wait(r, a);
    }

    // The connection has shown a working gpsd: an outage is over, and so is the back-off.
    // Answers whether the run goes on (the listener may stop the backend).
    bool works() {
      if (working) return true;
      working = true;
      backoff.reset();
      if (outage) log("%s: connected again", where);
      outage = false;
      const unsigned long r = run.number(), a = attempt;
      run.listener().backendDidOpen(where);
      return isCurrent(r, a);
    }

    // gpsd is not there or has gone: say so once for this outage and try again later.
    void lost(const std::string& why) {
      ++attempt;
      if (connected && std::chrono::steady_clock::now() - connectedAt >= kStayedUp) {
        backoff.reset();
      }
      if (gpsd) gpsd->close(false);
      gpsd.reset();
      connected = false;
      cancelQuiet();
      endRefusals();
      const unsigned long r = run.number();
      if (!outage) {
        outage = true;
        if (!fail(kLocationServiceFailed, why)) return;
      }
      if (!run.isCurrent(r)) return;
      const Ms delay = backoff.next();
      run.listener().backendWillRetry(makeLocationError(kLocationServiceFailed, why), delay);
      if (!run.isCurrent(r)) return;
      const unsigned long a = attempt;
      retry->expires_after(delay);
      retry->async_wait([weak = weak_from_this(), r, a](const std::error_code& e) {
        auto self = weak.lock();
        if (e || !self || !self->isCurrent(r, a)) return;
        self->dial();
      });
    }

    void wait(unsigned long r, unsigned long a) {
      gpsd->socket().async_wait(TcpSocket::wait_read,
                                [weak = weak_from_this(), r, a](const std::error_code& e) {
                                  auto self = weak.lock();
                                  if (e || !self || !self->isCurrent(r, a)) return;
                                  self->drain(r, a);
                                });
    }

    void drain(unsigned long r, unsigned long a) {
      std::error_code why;
      const GpsdStream::Turn turn = gpsd->drain(
          [&](const GpsdReport& report) {
            handle(report);
            return isCurrent(r, a);  // stopped, or gone, while reporting
          },
          [&](std::size_t n) {
            refuse(fmt::format("a line longer than {} bytes", kGpsdMaxLine), n);
          },
          why);
      switch (turn) {
        case GpsdStream::Turn::Waiting:
          wait(r, a);
          return;
        case GpsdStream::Turn::Closed:
          lost(fmt::format("{} went away: {}", where, closedText(why)));
          return;
        case GpsdStream::Turn::Done:
          return;
        case GpsdStream::Turn::MoreToDo:
          asio::post(*io, [weak = weak_from_this(), r, a] {
            auto self = weak.lock();
            if (self && self->isCurrent(r, a)) self->drain(r, a);
          });
          return;
      }
    }

    void handle(const GpsdReport& report) {
      std::visit(Overloaded{[&](const GpsdRefused& refusal) { refuse(refusal.why); },
                            [&](const GpsdTpv& tpv) {
                              if (works()) this->tpv(tpv);
                            },
                            [&](const GpsdSky& sky) { this->sky(sky); },
                            [&](const GpsdDevices& devices) {
                              if (works() && devices.count == 0)
                                fail(kLocationUnknown, where + " has no receiver");
                            },
                            [&](const GpsdGst& gst) { lastGst = gst; },
                            [&](const GpsdError& error) {
                              if (!saidError) log("%s says: %s", where, error.message);
                              saidError = true;
                            },
                            [](const auto&) {}},
                 report);
    }

    void tpv(const GpsdTpv& f) {
      if (f.time) {
        if (heldSky && skyCycle != f.time) {
          const unsigned long r = run.number();
          deliverSky();
          if (!run.isCurrent(r)) return;
        }
        lastTpvTime = f.time;
      }
      if (f.mode == 1) {
        armQuiet();
        fail(kLocationUnknown, where + ": the receiver has no fix");
        return;
      }
      // A TPV without a time is one of those gpsd sends before it knows the receiver's cycle.
      if (f.mode < 2 || !f.time || !f.latitude || !f.longitude) return;
      if (haveFixTime && *f.time == lastFixTime) return;
      haveFixTime = true;
      lastFixTime = *f.time;
      failures.clear();
      endRefusals();
      armQuiet();
      const bool hasAltitude = f.altitudeMsl.has_value();
      FixDetails details = detailsOf(f);
      double horizontal = f.eph.value_or(-1.0),
             vertical = hasAltitude ? f.epv.value_or(-1.0) : -1.0;
      if (lastGst && lastGst->time && *lastGst->time - *f.time < 20ms &&
          *f.time - *lastGst->time < 20ms) {
        details.latitudeError = lastGst->latitudeError;
        details.longitudeError = lastGst->longitudeError;
        details.altitudeError = lastGst->altitudeError;
        if (details.latitudeError && details.longitudeError) {
          horizontal = std::hypot(*details.latitudeError, *details.longitudeError);
        }
        if (hasAltitude && details.altitudeError) vertical = *details.altitudeError;
      }
      run.listener().backendDidUpdate(std::make_shared<const Fix>(
          FixCoordinate{*f.latitude, *f.longitude}, f.altitudeMsl.value_or(0.0), horizontal,
          vertical, *f.time, f.speed.value_or(-1.0), f.track.value_or(-1.0), std::move(details)));
    }

    // What a TPV tells beyond position and velocity. gpsd's DOPs and satellites come in its
    // SKY, not here.
    FixDetails detailsOf(const GpsdTpv& f) const {
      FixDetails details;
      details.source = source;
      details.climb = f.climb;
      details.mode = f.mode == 3 ? FixMode::ThreeD : FixMode::TwoD;
      switch (f.status.value_or(1)) {
        case 2:
          details.quality = FixQuality::Dgps;
          break;
        case 3:
          details.quality = FixQuality::RtkFixed;
          break;
        case 4:
          details.quality = FixQuality::RtkFloat;
          break;
        case 5:
        case 6:
          details.quality = FixQuality::Estimated;
          break;
        case 7:
          details.quality = FixQuality::Manual;
          break;
        case 8:
          details.quality = FixQuality::Simulated;
          break;
        case 9:
          details.quality = FixQuality::Pps;
          break;
        case 1:
          details.quality = FixQuality::Autonomous;
          break;
        default:  // 0: gpsd does not know
          break;
      }
      return details;
    }

    // A SKY that lists its satellites is the sky of gpsd's cycle; one of DOPs alone is none.
    void sky(const GpsdSky& report) {
      if (!report.listed) return;
      heldSky = report;
      skyCycle = lastTpvTime;
    }

    void deliverSky() {
      const GpsdSky report = std::move(*heldSky);
      heldSky.reset();
      const auto when = report.time ? *report.time : skyCycle ? *skyCycle : Fix::Clock::now();
      run.listener().backendDidUpdateSky(std::make_shared<const Sky>(
          when, report.list, report.hdop.value_or(-1.0), report.usedKnown));
    }

    // gpsd sends nothing at all when its receiver falls silent: the bound is ours to keep.
    // Each report only moves the deadline on; the timer is set again when it ends early. Setting
    // it for every report would cost a system call (the loop's timer descriptor) and a cancelled
    // wait on the way to each fix, paid in full when the loop wakes from idle between fixes.
    void armQuiet() {
      quietUntil = std::chrono::steady_clock::now() + silence;
      if (!quietWaiting) waitQuiet();
    }

    void waitQuiet() {
      const unsigned long r = run.number(), a = attempt, w = ++quietWait;
      quietWaiting = true;
      quiet->expires_at(quietUntil);
      quiet->async_wait([weak = weak_from_this(), r, a, w](const std::error_code& e) {
        auto self = weak.lock();
        if (e || !self || !self->isCurrent(r, a) || w != self->quietWait) return;
        self->quietWaiting = false;
        if (std::chrono::steady_clock::now() < self->quietUntil) {
          self->waitQuiet();  // a report came meanwhile
          return;
        }
        self->fail(kLocationUnknown,
                   fmt::format("{}: no position for {:g} s", self->where,
                               std::chrono::duration<double>(self->silence).count()));
      });
    }

    void cancelQuiet() {
      quietWaiting = false;
      if (quiet) quiet->cancel();
    }
  };

  std::shared_ptr<State> state_;
  std::string name_;
};

// The probe's own connection: answers at the first DEVICES report, or when the bound is over.
struct Probe : std::enable_shared_from_this<Probe> {
  Probe(asio::io_context& context, RunLoop& loop, std::function<void(ProbeAnswer)> f)
      : io(context), hold(loop.hold()), timer(io), gpsd(io), answer(std::move(f)) {}

  asio::io_context& io;
  RunLoop::Activity hold;
  SteadyTimer timer;
  GpsdStream gpsd;
  std::function<void(ProbeAnswer)> answer;
  bool connected = false;

  void finish(ProbeAnswer a) {
    if (!answer) return;
    timer.cancel();
    gpsd.close(connected);
    auto f = std::move(answer);
    answer = nullptr;
    hold.release();
    f(a);
  }

  void read() {
    gpsd.socket().async_wait(TcpSocket::wait_read,
                             [self = shared_from_this()](const std::error_code& e) {
                               if (!e && self->answer) self->step();
                             });
  }

  void step() {
    std::optional<ProbeAnswer> found;
    std::error_code why;
    const GpsdStream::Turn turn = gpsd.drain(
        [&](const GpsdReport& report) {
          if (const auto* devices = std::get_if<GpsdDevices>(&report)) {
            found = devices->count > 0 ? ProbeAnswer::Positions : ProbeAnswer::Present;
            return false;
          }
          return true;
        },
        [](std::size_t) {}, why);
    if (found) {
      finish(*found);
    } else if (turn == GpsdStream::Turn::Closed) {
      finish(ProbeAnswer::Absent);
    } else if (turn == GpsdStream::Turn::MoreToDo) {
      // The turn's bound is reached with lines still buffered: the socket may not wake us.
      asio::post(io, [self = shared_from_this()] {
        if (self->answer) self->step();
      });
    } else {
      read();
    }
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
  if (auto text = setting.parameter("timeout")) parsed.silence = parseSettingSilence(*text);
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
  if (!portPart.empty()) parsed.port = parseSettingPort(portPart);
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
  asio::async_connect(probe->gpsd.socket(), endpoints,
                      [probe](const std::error_code& e, const asio::ip::tcp::endpoint&) {
                        if (!probe->answer) return;
                        if (e || probe->gpsd.send(kGpsdWatchCommand)) {
                          probe->finish(ProbeAnswer::Absent);
                          return;
                        }
                        probe->connected = true;
                        probe->read();
                      });
}

std::unique_ptr<LocationBackend> makeGpsdBackend(const LocationSetting& setting) {
  GpsdSetting parsed = parseGpsdSetting(setting);
  return std::make_unique<GpsdBackend>(std::move(parsed.host), std::move(parsed.port),
                                       parsed.silence, std::string(setting.text));
}

}  // namespace zelmora::positioning
