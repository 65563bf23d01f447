// nmea:PATH[?baud=N] on a character device or a FIFO: a live NMEA receiver (a USB or serial
// GPS, a modem's NMEA port, a program writing into a FIFO), read as its data arrives.
//
// An epoch is delivered as soon as it is complete: when both its GGA and its RMC have come,
// when the next time stamp arrives, or when the receiver has said nothing more for 200 ms.
// A terminal device is put in raw mode at N baud, and put back as it was found whenever the
// backend lets it go: on stop, on destruction, and when it fails. A receiver that goes away
// (unplugged, hung up, the FIFO's writer gone) is reported once as kLocationServiceFailed and
// opened again every second while its path names a device of the kind first opened (a USB
// receiver plugged back in). A pseudo-terminal is the exception: once it has gone, or if it was
// not there when the run began, its number may already be another program's terminal, so the
// run reports its failure once and ends. Input is read in slices, giving the run loop back
// between them, so that even a device that never stops talking cannot hold it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <asio/error.hpp>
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
using Steady = std::chrono::steady_clock;

// An epoch whose receiver has been quiet this long is complete.
constexpr auto kQuiet = 200ms;
// A receiver plugged back in is read within a second; a path that names nothing costs only a
// stat to look at again, so the delay does not grow.
constexpr BackOff kReopen{1s, 1, 1s};
// A device that cannot be waited on (it is always ready) and yet has nothing to read is asked
// again after this long.
constexpr auto kUnpollableRetry = 10ms;
// One turn of the run loop reads this much at most, and handles this many lines at most.
constexpr std::size_t kBytesPerTurn = NmeaLineSplitter::kBlockSize;
constexpr int kLinesPerTurn = 4096;

struct Baud {
  long rate;
  speed_t code;
};
constexpr Baud kBauds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},
                           {9600, B9600},     {19200, B19200},   {38400, B38400},
                           {57600, B57600},   {115200, B115200}, {230400, B230400},
                           {460800, B460800}, {921600, B921600}};
constexpr long kDefaultBaud = 4800;  // what the NMEA 0183 standard prescribes

// What a receiver's path names, told by its type and, for a character device, by its major
// number: Unix 98 pseudo-terminal slaves (/dev/pts/N) have the majors 136 to 143, the legacy
// BSD ones (/dev/ttyp0…) the major 3, whatever name or link leads to them.
enum class DeviceKind { Fifo, CharacterDevice, PseudoTerminal, Other };

DeviceKind kindOf(const struct stat& st) {
  if (S_ISFIFO(st.st_mode)) return DeviceKind::Fifo;
  if (!S_ISCHR(st.st_mode)) return DeviceKind::Other;
  const unsigned int number = major(st.st_rdev);
  if ((number >= 136 && number <= 143) || number == 3) return DeviceKind::PseudoTerminal;
  return DeviceKind::CharacterDevice;
}

bool sameDevice(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

class NmeaReceiverBackend final : public LocationBackend {
 public:
  NmeaReceiverBackend(std::string path, speed_t baud, bool baudGiven, std::string name)
      : state_(std::make_shared<State>(std::move(path), baud, baudGiven)), name_(std::move(name)) {}
  ~NmeaReceiverBackend() override { state_->end(); }

  void start(RunLoop& loop, LocationBackendListener& listener) override {
    State& s = *state_;
    if (s.run.isActive()) return;
    const unsigned long run = s.run.begin(loop, listener);
    asio::io_context& io = ioContextOf(loop);
    s.device.emplace(io);
    s.quietTimer.emplace(io);
    s.reopenTimer.emplace(io);
    s.skips.clear();
    s.reporter.clear();
    s.skyCycleMs = -1;
    s.failures.clear();
    s.reopenDelay.reset();
    s.attempted = false;
    s.opened.reset();
    s.metPseudoTerminal = false;
    loop.post([weak = std::weak_ptr<State>(state_), run] {
      if (auto self = weak.lock(); self && self->run.isCurrent(run)) self->open(run);
    });
  }

  void stop() override { state_->end(); }
  std::string name() const override { return name_; }

 private:
  struct State : std::enable_shared_from_this<State> {
    State(std::string p, speed_t b, bool given)
        : path(std::move(p)), baud(b), baudGiven(given), skips(path) {}

    const std::string path;
    const speed_t baud;
    const bool baudGiven;  // a rate asked for: a device that has none is not what was meant
    BackendRun run;
    std::optional<StreamDescriptor> device;
    std::optional<SteadyTimer> quietTimer;
    std::optional<SteadyTimer> reopenTimer;
    // Counts the openings of the device: a callback of an earlier one is dropped.
    unsigned long opening = 0;
    bool pollable = true;
    std::optional<termios> savedTerminal;  // the settings of a terminal before it was opened

    NmeaLineSplitter input;
    NmeaSkipLog skips;
    NmeaSentence sentence;  // of the line just read
    NmeaPositionMemo memo;  // of the last position read
    NmeaEpochAssembler assembler;
    NmeaEpochReporter reporter{"the NMEA receiver reports no position fix", "nmea:" + path};
    long lineNumber = 0;
    int skyCycleMs = -1;  // the time stamp of the cycle whose GSV and GSA are being gathered
    // A failure is reported once until an epoch comes again; opening again waits this long.
    FailureOnce failures;
    BackOff reopenDelay = kReopen;
    // Of this run: whether the path was tried already, what it named when it was first opened,
    // and whether it ever named a pseudo-terminal (which is then never opened again).
    bool attempted = false;
    std::optional<DeviceKind> opened;
    bool metPseudoTerminal = false;

    // The epoch in progress.
    bool pending = false;
    bool sawGga = false;
    bool sawRmc = false;
    Steady::time_point lastSentenceAt;
    unsigned long quietArm = 0;  // counts the quiet timer's waits; only the latest counts
    bool quietArmed = false;
    // The time stamp of the last epoch closed by its GGA and RMC, and when: the cycle's other
    // sentences that follow belong to it and do not open another epoch.
    int closedTime = -1;
    Steady::time_point closedAt;

    bool isCurrent(unsigned long r, unsigned long g) const {
      return run.isCurrent(r) && g == opening;
    }

    void end() {
      if (run.isActive()) skips.summarize();
      run.end();
      closeDevice();
      if (reopenTimer) reopenTimer->cancel();
    }

    void closeDevice() {
      ++opening;
      if (device && device->is_open()) {
        // A terminal is left as it was found (it may be the user's own, as /dev/tty).
        if (savedTerminal) ::tcsetattr(device->native_handle(), TCSANOW, &*savedTerminal);
        std::error_code ignored;
        device->close(ignored);
      }
      savedTerminal.reset();
      cancelQuiet();
      pending = sawGga = sawRmc = false;
    }

    void cancelQuiet() {
      ++quietArm;
      quietArmed = false;
      if (quietTimer) quietTimer->cancel();
    }

    void open(unsigned long r) {
      const bool firstAttempt = !attempted;
      attempted = true;
      struct stat named {};
      if (::stat(path.c_str(), &named) != 0) {
        return failed(
            r, fmt::format("cannot open the NMEA receiver {}: {}", path, std::strerror(errno)));
      }
      const DeviceKind kind = kindOf(named);
      if (kind == DeviceKind::PseudoTerminal) metPseudoTerminal = true;
      if (!firstAttempt && kind == DeviceKind::PseudoTerminal) {
        return failed(r, fmt::format("the NMEA receiver {} is a pseudo-terminal that was not "
                                     "there when reading began: it is not opened",
                                     path));
      }
      if ((!firstAttempt && kind == DeviceKind::Other) || (opened && kind != *opened)) {
        return failed(r, fmt::format("the NMEA receiver {} names another kind of file now: it "
                                     "is not opened",
                                     path));
      }
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        return failed(
            r, fmt::format("cannot open the NMEA receiver {}: {}", path, std::strerror(errno)));
      }
      // The name may have been pointed elsewhere between the look and the opening.
      struct stat got {};
      if (::fstat(fd, &got) != 0 || !sameDevice(named, got)) {
        ::close(fd);
        return failed(r, fmt::format("the NMEA receiver {} changed while it was opened", path));
      }
      std::optional<termios> saved;
      if (baudGiven || ::isatty(fd)) {
        saved.emplace();
        if (::tcgetattr(fd, &*saved) != 0 || !configureTerminal(fd, *saved)) {
          const int error = errno;
          ::close(fd);  // unchanged: tcsetattr either applied the settings or failed
          return failed(
              r, fmt::format("cannot set up the serial port {}: {}", path, std::strerror(error)));
        }
      }
      std::error_code ec;
      device->assign(fd, ec);
      if (ec) {
        if (saved) ::tcsetattr(fd, TCSANOW, &*saved);
        ::close(fd);
        return failed(r,
                      fmt::format("cannot wait on the NMEA receiver {}: {}", path, ec.message()));
      }
      opened = kind;
      savedTerminal = saved;
      const unsigned long g = ++opening;
      pollable = true;
      input.clear();
      assembler = NmeaEpochAssembler();
      lineNumber = 0;
      closedTime = -1;
      run.listener().backendDidOpen(fmt::format("the NMEA receiver {}", path));
      if (!isCurrent(r, g)) return;
      // A FIFO without a writer reads as ended: wait until it speaks before reading.
      wait(r, g);
    }

    bool configureTerminal(int fd, termios t) const {
      ::cfmakeraw(&t);
      t.c_cflag |= CLOCAL | CREAD;  // no modem lines: a receiver has none
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      if (::cfsetispeed(&t, baud) != 0 || ::cfsetospeed(&t, baud) != 0) return false;
      return ::tcsetattr(fd, TCSANOW, &t) == 0;
    }

    void wait(unsigned long r, unsigned long g) {
      device->async_wait(
          StreamDescriptor::wait_read, [weak = weak_from_this(), r, g](const std::error_code& ec) {
            auto self = weak.lock();
            if (!self || !self->isCurrent(r, g)) return;
            if (ec == asio::error::operation_not_supported) {
              self->pollable = false;  // /dev/zero and the like: always ready
            } else if (ec) {
              return self->failed(
                  r, fmt::format("the NMEA receiver {} went away: {}", self->path, ec.message()));
            }
            self->readSlice(r, g);
          });
    }

    void continueLater(unsigned long r, unsigned long g) {
      asio::post(ioContextOf(run.loop()), [weak = weak_from_this(), r, g] {
        if (auto self = weak.lock(); self && self->isCurrent(r, g)) self->readSlice(r, g);
      });
    }

    void readSlice(unsigned long r, unsigned long g) {
      std::size_t bytes = 0;
      int lines = 0;
      for (;;) {
        while (auto line = input.next()) {
          handle(*line, r);
          if (!isCurrent(r, g)) return;
          if (++lines == kLinesPerTurn) return continueLater(r, g);
        }
        if (bytes >= kBytesPerTurn) return continueLater(r, g);
        const ssize_t n = input.readFrom(device->native_handle());
        if (n > 0) {
          bytes += static_cast<std::size_t>(n);
          continue;
        }
        if (n == 0) {
          return failed(r, fmt::format("the NMEA receiver {} went away: its input ended", path));
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          return failed(
              r, fmt::format("the NMEA receiver {} went away: {}", path, std::strerror(errno)));
        }
        if (pollable) return wait(r, g);
        reopenTimer->expires_after(kUnpollableRetry);
        reopenTimer->async_wait([weak = weak_from_this(), r, g](const std::error_code& ec) {
          if (auto self = weak.lock(); !ec && self && self->isCurrent(r, g)) self->readSlice(r, g);
        });
        return;
      }
    }

    void handle(const NmeaLineSplitter::Line& line, unsigned long r) {
      ++lineNumber;
      if (!readNmeaLine(line, lineNumber, skips, sentence, memo)) return;
      const Steady::time_point now = Steady::now();
      if (isSkySentence(sentence)) {
        // Told once the next cycle begins or the receiver falls quiet, whichever comes first.
        reporter.gatherSky(sentence);
        lastSentenceAt = now;
        armQuiet();
        // A GSA also gives the fix its mode and dilutions; a GSV gives the fix nothing.
        if (sentence.kind != NmeaSentence::Kind::GSA) return;
      } else if (sentence.timeOfDayMs >= 0) {
        if (reporter.skyGathered() &&
            (skyCycleMs < 0 || !nmeaTimesOfOneCycle(sentence.timeOfDayMs, skyCycleMs))) {
          reporter.reportSky(run.listener());  // the cycle before is over, its sky with it
          if (!run.isCurrent(r)) return;
        }
        skyCycleMs = sentence.timeOfDayMs;
      }
      // The rest of a cycle already delivered, its time stamps a few milliseconds apart or not.
      if (!pending && closedTime >= 0 && sentence.timeOfDayMs >= 0 &&
          nmeaTimesOfOneCycle(sentence.timeOfDayMs, closedTime) && now - closedAt < kQuiet) {
        return;
      }
      if (auto done = assembler.add(sentence)) {
        deliver(*done);  // the new time stamp ends the epoch before
        if (!run.isCurrent(r)) return;
        sawGga = sawRmc = false;
      }
      if (!assembler.inProgress()) return;  // a GSA or VTG kept for the next cycle
      pending = true;
      lastSentenceAt = now;
      if (sentence.kind == NmeaSentence::Kind::GGA) sawGga = true;
      if (sentence.kind == NmeaSentence::Kind::RMC) sawRmc = true;
      if (sawGga && sawRmc) {
        closedTime = sentence.timeOfDayMs;
        closedAt = now;
        closeEpoch();
        return;
      }
      armQuiet();
    }

    void closeEpoch() {
      pending = sawGga = sawRmc = false;
      if (auto epoch = assembler.finish()) deliver(*epoch);
    }

    void deliver(const NmeaEpoch& epoch) {
      reopenDelay.reset();
      if (failures.last().has_value()) {
        failures.clear();
        log("nmea: %s: the receiver is back", path);
      }
      // The sky waits: a cycle delivered at its GGA and RMC may have GSV still to come.
      reporter.report(epoch, run.listener());
    }

    void armQuiet() {
      if (quietArmed) return;
      quietArmed = true;
      quietTimer->expires_at(lastSentenceAt + kQuiet);
      quietTimer->async_wait(
          [weak = weak_from_this(), arm = ++quietArm](const std::error_code& ec) {
            auto self = weak.lock();
            if (ec || !self || arm != self->quietArm || !self->run.isActive()) return;
            self->quietArmed = false;
            if (!self->pending && !self->reporter.skyGathered()) return;
            if (Steady::now() - self->lastSentenceAt >= kQuiet) {
              self->closeEpoch();
              if (self->run.isActive()) self->reporter.reportSky(self->run.listener());
            } else {
              self->armQuiet();
            }
          });
    }

    // The device failed or went away: what it said is delivered and the loss is reported
    // once. A device is opened again after a while; a pseudo-terminal never is, so the run
    // ends there.
    void failed(unsigned long r, std::string why) {
      const bool hadEpoch = pending;
      closeDevice();
      if (hadEpoch) {
        if (auto epoch = assembler.finish()) deliver(*epoch);
        if (!run.isCurrent(r)) return;
      }
      if (!failures.last().has_value()) {
        reporter.clear();  // a position still missing when it is back is worth saying again
        if (!failures.report(run, kLocationServiceFailed, why)) return;
      } else if (metPseudoTerminal) {
        log("nmea: %s", why);  // the stretch began for another reason; this one ends the run
      }
      if (metPseudoTerminal) {
        log("nmea: %s: not opened again: a pseudo-terminal's number may by now be another "
            "program's terminal",
            path);
        end();
        return;
      }
      const auto delay = reopenDelay.next();
      run.listener().backendWillRetry(makeLocationError(kLocationServiceFailed, why), delay);
      if (!run.isCurrent(r)) return;
      reopenTimer->expires_after(delay);
      reopenTimer->async_wait([weak = weak_from_this(), r](const std::error_code& ec) {
        if (auto self = weak.lock(); !ec && self && self->run.isCurrent(r)) self->open(r);
      });
    }
  };

  std::shared_ptr<State> state_;
  std::string name_;
};

}  // namespace

std::unique_ptr<LocationBackend> makeNmeaReceiverBackend(const LocationSetting& setting) {
  setting.allowOnly({"baud"});
  long rate = kDefaultBaud;
  if (auto text = setting.parameter("baud")) {
    auto value = parseSettingNumber(*text);
    if (!value || *value < 0.0 || *value > 1e9 || *value != std::floor(*value)) {
      throw BadLocationSetting("the baud rate must be a whole number");
    }
    rate = static_cast<long>(*value);
  }
  const Baud* baud = nullptr;
  for (const Baud& b : kBauds) {
    if (b.rate == rate) baud = &b;
  }
  if (!baud) {
    std::string known;
    for (const Baud& b : kBauds) known += (known.empty() ? "" : ", ") + std::to_string(b.rate);
    throw BadLocationSetting(fmt::format("unsupported baud rate {} (one of {})", rate, known));
  }
  if (setting.body.empty()) throw BadLocationSetting("expected nmea:PATH[?baud=N]");
  return std::make_unique<NmeaReceiverBackend>(std::string(setting.body), baud->code,
                                               setting.parameter("baud").has_value(),
                                               std::string(setting.text));
}

}  // namespace zelmora::positioning
