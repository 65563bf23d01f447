// nmea+tcp://HOST:PORT and nmea+udp://[ADDRESS]:PORT, each [?timeout=SECONDS]: NMEA 0183 from
// a peer on the network (a phone's NMEA export, a marine multiplexer, a survey receiver's
// port), read into epochs as a local receiver's are (nmea_receiver.cpp): an epoch is delivered
// once both its GGA and its RMC have come, at the next time stamp, or when the peer has said
// nothing more for 200 ms. The two transports share one file because all but the socket is
// the same: the lines, the epochs, their timers, the failures and the setting's address.
//
// TCP: a client that connects asynchronously, bounded in time, and connects again by itself
// when the peer closes or fails, backing off from 100 ms to 2 s as the gpsd backend does. The
// outage, reported once as kLocationServiceFailed, and the back-off end only when a connection
// has brought a well-formed sentence or stayed up for 2 s, so a peer that accepts and closes
// at once is redialled no faster than one that refuses. A line cut by the close is dropped.
//
// UDP: listens on ADDRESS (all of the machine's, IPv4 and IPv6, by default) for datagrams from
// anyone. One datagram may hold several sentences, and its last one is complete at its end,
// line end or not: a sentence never spans datagrams. A socket that cannot be bound (the port
// taken, the address not the machine's yet) is reported once and bound again with the same
// back-off.
//
// Both: no epoch for SECONDS (default 5) while connected or listening is "location unknown",
// as epochs without a fix are, once for each stretch. A peer is not trusted: a line longer
// than kNmeaMaxLineLength is dropped as it arrives, damaged lines are skipped and logged as a
// log's are (the first ten, then a count), and each turn of the loop reads at most 64 KiB and
// handles at most 4096 lines (and 64 datagrams), so no peer, however fast, holds the loop.
// A host name is looked up with the system's resolver, which can wait: a numeric address
// avoids that.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include "backend_support.h"
#include "nmea.h"
#include "nmea_lines.h"
#include "platform/asio_types.h"
#include "platform/run_loop_impl.h"
#include "zelmora/platform/log.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;
using TcpSocket = asio::basic_stream_socket<asio::ip::tcp, LoopExecutor>;
using UdpSocket = asio::basic_datagram_socket<asio::ip::udp, LoopExecutor>;

// An epoch whose peer has been quiet this long is complete (as a local receiver's).
constexpr Ms kQuiet = 200ms;
constexpr Ms kDefaultSilence = 5s;
// How long a connection may take to be answered: a host that drops packets would otherwise
// leave the connect hanging for the kernel's two minutes.
constexpr Ms kDialBound = 3s;
// A connection that lasted this long was a working one, whatever it brought.
constexpr Ms kStayedUp = 2s;
// One turn of the run loop reads this much at most, and handles this many lines and datagrams.
constexpr std::size_t kBytesPerTurn = NmeaLineSplitter::kBlockSize;
constexpr int kLinesPerTurn = 4096;
constexpr int kDatagramsPerTurn = 64;

// What a network setting says. `host` is empty for a UDP listener on every address.
struct NetworkSetting {
  std::string host, port;
  Ms silence = kDefaultSilence;
};

// A peer that vanishes without closing (its power cut, its network gone) would leave the
// connection open for ever, silent: keep-alive probes find that out within about 25 s, and the
// read then fails like any lost connection. A peer that is merely quiet answers them.
void keepAlive(int fd) {
  const int on = 1, idle = 10, interval = 5, count = 3;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// "127.0.0.1:10110", "[::1]:10110", ":10110"
std::string addressText(const std::string& host, const std::string& port) {
  return host.find(':') == std::string::npos ? host + ":" + port : "[" + host + "]:" + port;
}

// The lines of one peer read into epochs and reported, whatever carries them; a transport
// derives from it, feeds it lines and tells it when the peer comes and goes.
class NmeaNetworkState : public std::enable_shared_from_this<NmeaNetworkState> {
 public:
  NmeaNetworkState(std::string scheme, NetworkSetting setting)
      : setting_(std::move(setting)),
        where_(scheme + "://" + addressText(setting_.host, setting_.port)),
        skips_(where_),
        reporter_(fmt::format("the NMEA peer at {} reports no position fix", where_)) {}
  virtual ~NmeaNetworkState() = default;

  void start(RunLoop& loop, LocationBackendListener& listener) {
    if (run_.isActive()) return;
    const unsigned long r = run_.begin(loop, listener);
    io_ = &ioContextOf(loop);
    quietTimer_.emplace(*io_);
    silenceTimer_.emplace(*io_);
    retryTimer_.emplace(*io_);
    skips_.clear();
    reporter_.clear();
    noFixSaid_ = false;
    failures_.clear();
    backoff_.reset();
    outage_ = false;
    loop.post([weak = weak_from_this(), r] {
      if (auto self = weak.lock(); self && self->run_.isCurrent(r)) self->begin();
    });
  }

  void end() {
    if (run_.isActive()) skips_.summarize();
    run_.end();
    closeTransport();
    if (retryTimer_) retryTimer_->cancel();
  }

 protected:
  // Opens the transport (connects, binds) and begins to read; on failure calls lost().
  virtual void begin() = 0;
  // Closes the transport; nothing of it is called back any more.
  virtual void closeSocket() noexcept = 0;

  const std::string& where() const noexcept { return where_; }
  asio::io_context& io() const noexcept { return *io_; }
  unsigned long runNumber() const noexcept { return run_.number(); }

  bool isCurrent(unsigned long r, unsigned long a) const {
    return run_.isCurrent(r) && a == attempt_;
  }

  // The transport is open: a new stream of lines begins. Answers its attempt number.
  unsigned long opened() {
    const unsigned long a = ++attempt_;
    input_.clear();
    assembler_ = NmeaEpochAssembler();
    lineNumber_ = 0;
    closedTime_ = -1;
    pending_ = sawGga_ = sawRmc_ = false;
    openedAt_ = Steady::now();
    armSilence();
    return a;
  }

  NmeaLineSplitter& input() noexcept { return input_; }

  enum class Lines { Drained, TurnOver, Stopped };
  // Hands every whole line in the input to the epochs, and then, when `atEnd`, the unfinished
  // last one, counting them in `lines` against the turn's bound.
  Lines takeLines(int& lines, bool atEnd, unsigned long r, unsigned long a) {
    for (;;) {
      std::optional<NmeaLineSplitter::Line> line = input_.next();
      if (!line && atEnd) line = input_.finish();
      if (!line) return Lines::Drained;
      handle(*line);
      if (!isCurrent(r, a)) return Lines::Stopped;
      if (++lines == kLinesPerTurn) return Lines::TurnOver;
    }
  }

  // The transport works (a connection has brought a sentence, a socket is bound): the
  // outage, if any, is over, and so is the back-off.
  void works() {
    if (working_) return;
    working_ = true;
    backoff_.reset();
    if (outage_) {
      outage_ = false;
      failures_.clear();
      log("nmea: %s: reading again", where_);
    }
  }

  // The transport failed or the peer went away: what it said is delivered, the loss reported
  // once for the outage, and the transport opened again after the back-off.
  void lost(const std::string& why) {
    const bool hadEpoch = pending_;
    const bool stayedUp = streamOpen_ && Steady::now() - openedAt_ >= kStayedUp;
    closeTransport();
    const unsigned long r = run_.number();
    if (hadEpoch) {
      if (auto epoch = assembler_.finish()) deliver(*epoch);
      if (!run_.isCurrent(r)) return;
    }
    if (stayedUp) backoff_.reset();
    if (!outage_) {
      outage_ = true;
      reporter_.clear();  // a position still missing when it is back is worth saying again
      noFixSaid_ = false;
      if (!failures_.report(run_, kLocationServiceFailed, why)) return;
    }
    retryTimer_->expires_after(backoff_.next());
    retryTimer_->async_wait([weak = weak_from_this(), r](const std::error_code& e) {
      auto self = weak.lock();
      if (e || !self || !self->run_.isCurrent(r)) return;
      self->begin();
    });
  }

  const NetworkSetting setting_;
  // Bumped whenever a transport opens or closes, so that a callback of an earlier one, already
  // queued, recognises itself and does nothing.
  unsigned long attempt_ = 0;
  // Whether a stream is open now (a connection made, a socket bound).
  bool streamOpen_ = false;

 private:
  void closeTransport() noexcept {
    ++attempt_;
    closeSocket();
    streamOpen_ = false;
    working_ = false;
    pending_ = sawGga_ = sawRmc_ = false;
    ++quietArm_;
    quietArmed_ = false;
    if (quietTimer_) quietTimer_->cancel();
    if (silenceTimer_) silenceTimer_->cancel();
  }

  void handle(const NmeaLineSplitter::Line& line) {
    ++lineNumber_;
    const bool taken = readNmeaLine(line, lineNumber_, skips_, sentence_, memo_);
    // A checked sentence, of any type, is what only a working peer sends.
    if (!line.tooLong && sentence_.kind != NmeaSentence::Kind::Invalid &&
        sentence_.kind != NmeaSentence::Kind::Blank) {
      works();
    }
    if (!taken) return;
    const unsigned long r = run_.number();
    const Steady::time_point now = Steady::now();
    if (!pending_ && closedTime_ >= 0 && sentence_.timeOfDayMs == closedTime_ &&
        now - closedAt_ < kQuiet) {
      return;  // the rest of a cycle already delivered
    }
    if (auto done = assembler_.add(sentence_)) {
      deliver(*done);  // the new time stamp ends the epoch before
      if (!run_.isCurrent(r)) return;
      sawGga_ = sawRmc_ = false;
    }
    pending_ = true;
    lastSentenceAt_ = now;
    if (sentence_.kind == NmeaSentence::Kind::GGA) sawGga_ = true;
    if (sentence_.kind == NmeaSentence::Kind::RMC) sawRmc_ = true;
    if (sawGga_ && sawRmc_) {
      closedTime_ = sentence_.timeOfDayMs;
      closedAt_ = now;
      closeEpoch();
      return;
    }
    armQuiet();
  }

  void closeEpoch() {
    pending_ = sawGga_ = sawRmc_ = false;
    if (auto epoch = assembler_.finish()) deliver(*epoch);
  }

  void deliver(const NmeaEpoch& epoch) {
    if (epoch.hasFix) {
      failures_.clear();
      noFixSaid_ = false;
    } else {
      noFixSaid_ = true;
    }
    if (streamOpen_) armSilence();
    reporter_.report(epoch, run_.listener());
  }

  void armQuiet() {
    if (quietArmed_) return;
    quietArmed_ = true;
    quietTimer_->expires_at(lastSentenceAt_ + kQuiet);
    quietTimer_->async_wait(
        [weak = weak_from_this(), arm = ++quietArm_](const std::error_code& ec) {
          auto self = weak.lock();
          if (ec || !self || arm != self->quietArm_ || !self->run_.isActive()) return;
          self->quietArmed_ = false;
          if (!self->pending_) return;
          if (Steady::now() - self->lastSentenceAt_ >= kQuiet) {
            self->closeEpoch();
          } else {
            self->armQuiet();
          }
        });
  }

  // A peer that stays connected and says nothing (or nothing of use) gives no epoch at all:
  // the bound is ours to keep. Epochs without a fix have said "location unknown" already.
  void armSilence() {
    silenceTimer_->expires_after(setting_.silence);
    silenceTimer_->async_wait(
        [weak = weak_from_this(), r = run_.number(), a = attempt_](const std::error_code& e) {
          auto self = weak.lock();
          if (e || !self || !self->isCurrent(r, a) || self->noFixSaid_) return;
          self->failures_.report(
              self->run_, kLocationUnknown,
              fmt::format("{}: no position for {:g} s", self->where_,
                          std::chrono::duration<double>(self->setting_.silence).count()));
        });
  }

  const std::string where_;
  BackendRun run_;
  asio::io_context* io_ = nullptr;
  std::optional<SteadyTimer> quietTimer_, silenceTimer_, retryTimer_;

  NmeaLineSplitter input_;
  NmeaSkipLog skips_;
  NmeaSentence sentence_;  // of the line just read
  NmeaPositionMemo memo_;  // of the last position read
  NmeaEpochAssembler assembler_;
  NmeaEpochReporter reporter_;
  bool noFixSaid_ = false;  // the reporter has said "no fix" in this stretch
  long lineNumber_ = 0;

  FailureOnce failures_;
  BackOff backoff_{100ms, 2, 2s};
  bool outage_ = false;
  bool working_ = false;  // the open stream has brought a well-formed sentence
  Steady::time_point openedAt_;

  // The epoch in progress.
  bool pending_ = false;
  bool sawGga_ = false;
  bool sawRmc_ = false;
  Steady::time_point lastSentenceAt_;
  unsigned long quietArm_ = 0;  // counts the quiet timer's waits; only the latest counts
  bool quietArmed_ = false;
  // The time stamp of the last epoch closed by its GGA and RMC, and when: the cycle's other
  // sentences that follow belong to it and do not open another epoch.
  int closedTime_ = -1;
  Steady::time_point closedAt_;
};

// --- TCP ---

class NmeaTcpState final : public NmeaNetworkState {
 public:
  using NmeaNetworkState::NmeaNetworkState;

 private:
  void begin() override {
    const unsigned long r = runNumber(), a = ++attempt_;
    std::error_code ec;
    asio::ip::basic_resolver<asio::ip::tcp, LoopExecutor> resolver(io());
    auto endpoints = resolver.resolve(setting_.host, setting_.port,
                                      asio::ip::resolver_base::numeric_service, ec);
    if (ec) {
      lost(fmt::format("{}: cannot find the host: {}", where(), ec.message()));
      return;
    }
    socket_.emplace(io());
    dialTimer_.emplace(io());
    dialTimedOut_ = false;
    dialTimer_->expires_after(kDialBound);
    dialTimer_->async_wait([weak = weakTcp(), r, a](const std::error_code& e) {
      auto self = weak.lock();
      if (e || !self || !self->isCurrent(r, a) || !self->socket_) return;
      self->dialTimedOut_ = true;
      std::error_code ignored;
      self->socket_->close(ignored);
    });
    asio::async_connect(
        *socket_, endpoints,
        [weak = weakTcp(), r, a](const std::error_code& e, const asio::ip::tcp::endpoint&) {
          auto self = weak.lock();
          if (!self || !self->isCurrent(r, a)) return;
          self->dialed(e);
        });
  }

  std::weak_ptr<NmeaTcpState> weakTcp() {
    return std::static_pointer_cast<NmeaTcpState>(shared_from_this());
  }

  void dialed(std::error_code ec) {
    dialTimer_->cancel();
    // Nothing is ever written: a socket watched for writability too would wake the loop twice
    // for each read.
    if (!ec) ec = watchForReadingOnly(*socket_);
    if (ec) {
      lost(fmt::format("{}: cannot connect: {}", where(),
                       dialTimedOut_ ? "no answer within 3 s" : ec.message()));
      return;
    }
    keepAlive(socket_->native_handle());
    const unsigned long a = opened();
    streamOpen_ = true;
    wait(runNumber(), a);
  }

  void wait(unsigned long r, unsigned long a) {
    socket_->async_wait(TcpSocket::wait_read, [weak = weakTcp(), r, a](const std::error_code& e) {
      auto self = weak.lock();
      if (!self || !self->isCurrent(r, a)) return;
      if (e) {
        self->lost(fmt::format("{}: the peer went away: {}", self->where(), e.message()));
        return;
      }
      self->readSlice(r, a);
    });
  }

  void readSlice(unsigned long r, unsigned long a) {
    std::size_t bytes = 0;
    int lines = 0;
    for (;;) {
      switch (takeLines(lines, false, r, a)) {
        case Lines::Stopped:
          return;
        case Lines::TurnOver:
          return continueLater(r, a);
        case Lines::Drained:
          break;
      }
      if (bytes >= kBytesPerTurn) return continueLater(r, a);
      const ssize_t n = input().readFrom(socket_->native_handle());
      if (n > 0) {
        bytes += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) {
        return lost(fmt::format("{}: the peer went away: connection closed", where()));
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) return wait(r, a);
      return lost(fmt::format("{}: the peer went away: {}", where(), std::strerror(errno)));
    }
  }

  void continueLater(unsigned long r, unsigned long a) {
    asio::post(io(), [weak = weakTcp(), r, a] {
      if (auto self = weak.lock(); self && self->isCurrent(r, a)) self->readSlice(r, a);
    });
  }

  void closeSocket() noexcept override {
    if (dialTimer_) dialTimer_->cancel();
    if (socket_) {
      std::error_code ignored;
      socket_->close(ignored);
    }
    socket_.reset();
  }

  std::optional<TcpSocket> socket_;
  std::optional<SteadyTimer> dialTimer_;
  bool dialTimedOut_ = false;
};

// --- UDP ---

class NmeaUdpState final : public NmeaNetworkState {
 public:
  using NmeaNetworkState::NmeaNetworkState;

 private:
  void begin() override {
    std::error_code ec;
    socket_.emplace(io());
    const auto port = static_cast<unsigned short>(std::stoi(setting_.port));
    if (setting_.host.empty()) {
      // Every address of both families on one socket; a machine without IPv6 has IPv4's.
      socket_->open(asio::ip::udp::v6(), ec);
      if (!ec) socket_->set_option(asio::ip::v6_only(false), ec);
      if (!ec) socket_->bind({asio::ip::address_v6::any(), port}, ec);
      if (ec == asio::error::address_family_not_supported) {
        std::error_code ignored;
        socket_->close(ignored);
        ec.clear();
        socket_->open(asio::ip::udp::v4(), ec);
        if (!ec) socket_->bind({asio::ip::address_v4::any(), port}, ec);
      }
    } else {
      const asio::ip::udp::endpoint at{asio::ip::make_address(setting_.host), port};
      socket_->open(at.protocol(), ec);
      if (!ec) socket_->bind(at, ec);
    }
    if (!ec) socket_->non_blocking(true, ec);
    if (ec) {
      lost(fmt::format("{}: cannot listen: {}", where(), ec.message()));
      return;
    }
    const unsigned long a = opened();
    streamOpen_ = true;
    works();  // for a listener, being bound is all it takes
    wait(runNumber(), a);
  }

  std::weak_ptr<NmeaUdpState> weakUdp() {
    return std::static_pointer_cast<NmeaUdpState>(shared_from_this());
  }

  void wait(unsigned long r, unsigned long a) {
    socket_->async_wait(UdpSocket::wait_read, [weak = weakUdp(), r, a](const std::error_code& e) {
      auto self = weak.lock();
      if (!self || !self->isCurrent(r, a)) return;
      if (e) {
        self->lost(fmt::format("{}: cannot receive: {}", self->where(), e.message()));
        return;
      }
      self->readSlice(r, a);
    });
  }

  // A datagram is read whole into the splitter, whose buffer holds the largest there is, and
  // its lines handed on, the last one at the datagram's end, before the next is read.
  void readSlice(unsigned long r, unsigned long a) {
    std::size_t bytes = 0;
    int lines = 0, datagrams = 0;
    for (;;) {
      switch (takeLines(lines, true, r, a)) {
        case Lines::Stopped:
          return;
        case Lines::TurnOver:
          return continueLater(r, a);
        case Lines::Drained:
          break;
      }
      if (bytes >= kBytesPerTurn || datagrams == kDatagramsPerTurn) return continueLater(r, a);
      const ssize_t n = input().readFrom(socket_->native_handle());
      if (n >= 0) {  // an empty datagram is one without sentences
        bytes += static_cast<std::size_t>(n);
        ++datagrams;
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) return wait(r, a);
      // An ICMP error of some earlier exchange is the socket's news, not the listener's end.
      if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
      return lost(fmt::format("{}: cannot receive: {}", where(), std::strerror(errno)));
    }
  }

  void continueLater(unsigned long r, unsigned long a) {
    asio::post(io(), [weak = weakUdp(), r, a] {
      if (auto self = weak.lock(); self && self->isCurrent(r, a)) self->readSlice(r, a);
    });
  }

  void closeSocket() noexcept override {
    if (socket_) {
      std::error_code ignored;
      socket_->close(ignored);
    }
    socket_.reset();
  }

  std::optional<UdpSocket> socket_;
};

class NmeaNetworkBackend final : public LocationBackend {
 public:
  NmeaNetworkBackend(std::shared_ptr<NmeaNetworkState> state, std::string name)
      : state_(std::move(state)), name_(std::move(name)) {}
  ~NmeaNetworkBackend() override { state_->end(); }

  void start(RunLoop& loop, LocationBackendListener& listener) override {
    state_->start(loop, listener);
  }
  void stop() override { state_->end(); }
  std::string name() const override { return name_; }

 private:
  std::shared_ptr<NmeaNetworkState> state_;
  std::string name_;
};

// Reads "//HOST:PORT" (TCP) or "//[ADDRESS]:PORT" (UDP, where ADDRESS may be left out and
// must be numeric), and the query.
NetworkSetting parseNetworkSetting(const LocationSetting& setting, bool listening) {
  const std::string usage = listening ? "expected nmea+udp://[ADDRESS]:PORT[?timeout=SECONDS]"
                                      : "expected nmea+tcp://HOST:PORT[?timeout=SECONDS]";
  std::string_view authority = setting.body;
  if (!authority.starts_with("//")) throw BadLocationSetting(usage);
  authority.remove_prefix(2);
  std::string_view hostPart, portPart;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) throw BadLocationSetting(usage);
    hostPart = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.starts_with(':')) throw BadLocationSetting("the port is missing: " + usage);
    portPart = rest.substr(1);
  } else {
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
      throw BadLocationSetting("the port is missing: " + usage);
    }
    hostPart = authority.substr(0, colon);
    portPart = authority.substr(colon + 1);
    if (hostPart.find(':') != std::string_view::npos) {
      throw BadLocationSetting(
          fmt::format("an IPv6 address goes in brackets: {}://[::1]:10110", setting.scheme));
    }
  }
  if (portPart.empty()) throw BadLocationSetting("the port is missing: " + usage);
  if (hostPart.empty() && !listening) throw BadLocationSetting("the host is missing: " + usage);
  for (char c : hostPart) {
    if (c == '/' || c == '@' || c == '[' || c == ']' || static_cast<unsigned char>(c) <= ' ') {
      throw BadLocationSetting(fmt::format("\"{}\" is not a host name", hostPart));
    }
  }
  NetworkSetting parsed;
  if (listening && !hostPart.empty()) {
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(std::string(hostPart), ec);
    if (ec) {
      throw BadLocationSetting(
          fmt::format("\"{}\" is not an IP address of this machine to listen on", hostPart));
    }
    parsed.host = address.to_string();
  } else {
    parsed.host = std::string(hostPart);
  }
  parsed.port = parseSettingPort(portPart);
  setting.allowOnly({"timeout"});
  if (auto text = setting.parameter("timeout")) parsed.silence = parseSettingSilence(*text);
  return parsed;
}

}  // namespace

std::unique_ptr<LocationBackend> makeNmeaTcpBackend(const LocationSetting& setting) {
  auto state = std::make_shared<NmeaTcpState>("nmea+tcp", parseNetworkSetting(setting, false));
  return std::make_unique<NmeaNetworkBackend>(std::move(state), std::string(setting.text));
}

std::unique_ptr<LocationBackend> makeNmeaUdpBackend(const LocationSetting& setting) {
  auto state = std::make_shared<NmeaUdpState>("nmea+udp", parseNetworkSetting(setting, true));
  return std::make_unique<NmeaNetworkBackend>(std::move(state), std::string(setting.text));
}

}  // namespace zelmora::positioning
