// nmea:PATH[?speed=FACTOR] on a regular file: replays an NMEA log, handing each epoch to the
// listener when its time has come, at FACTOR times the pace of the log's own time stamps;
// speed=max hands each epoch on as soon as it is read, with no clock or timer at all (a
// conversion of the log).
//
// The log is read in blocks, a slice of it per turn of the run loop, so that a stop or a
// signal is honoured at once whatever the log holds (a file of one endless line included).
// An epoch that is already due is delivered at once; the timer is armed only for an epoch
// that has to wait.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <asio/post.hpp>

#include "backend_support.h"
#include "nmea.h"
#include "nmea_lines.h"
#include "platform/asio_types.h"
#include "platform/run_loop_impl.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

namespace {

using Steady = std::chrono::steady_clock;

constexpr long kMsPerDay = 24L * 60 * 60 * 1000;
// Lines read in one turn of the run loop at most, besides one block of bytes at most.
constexpr int kLinesPerTurn = 4096;
// The furthest ahead an epoch is scheduled: a slow factor and a long log saturate here
// instead of overflowing the clock's count.
constexpr double kFurthestAheadMs = 100.0 * 365.25 * kMsPerDay;
// speed=max: no pace at all.
constexpr double kAsFastAsRead = std::numeric_limits<double>::infinity();

class NmeaReplayBackend final : public LocationBackend {
 public:
  NmeaReplayBackend(std::string path, double speed, std::string name)
      : state_(std::make_shared<State>(std::move(path), speed)), name_(std::move(name)) {}
  ~NmeaReplayBackend() override { state_->end(); }

  void start(RunLoop& loop, LocationBackendListener& listener) override {
    State& s = *state_;
    if (s.run.isActive()) return;
    const unsigned long run = s.run.begin(loop, listener);
    if (!s.timer) s.timer.emplace(ioContextOf(loop));
    loop.post([weak = std::weak_ptr<State>(state_), run] {
      if (auto self = weak.lock(); self && self->run.isCurrent(run)) self->open(run);
    });
  }

  void stop() override { state_->end(); }
  std::string name() const override { return name_; }

 private:
  struct State : std::enable_shared_from_this<State> {
    State(std::string p, double s) : path(std::move(p)), speed(s), skips(path) {}

    const std::string path;
    const double speed;
    BackendRun run;
    std::optional<SteadyTimer> timer;

    int fd = -1;
    NmeaLineSplitter input;
    NmeaSkipLog skips;
    NmeaSentence sentence;  // of the line just read
    NmeaPositionMemo memo;  // of the last position read
    NmeaEpochAssembler assembler;
    NmeaEpochReporter reporter{"the NMEA log reports no position fix", "nmea:" + path};
    long lineNumber = 0;
    bool atEnd = false;  // the whole file is read; what the assembler holds is the last epoch
    std::optional<NmeaEpoch> waiting;  // the epoch the timer waits for

    // The pace: the log's time since its first epoch, divided by the speed factor, is the
    // time since the first delivery.
    bool first = true;
    Steady::time_point startedAt;
    Steady::time_point lastNow;  // a clock reading no later than now
    double logElapsedMs = 0.0;
    int previousTime = -1;

    void end() {
      if (run.isActive()) skips.summarize();
      run.end();
      if (timer) timer->cancel();
      if (fd >= 0) ::close(fd);
      fd = -1;
      waiting.reset();
    }

    void fail(long code, std::string why) {
      const unsigned long r = run.number();
      run.listener().backendDidFail(makeLocationError(code, std::move(why)));
      if (run.isCurrent(r)) end();
    }

    void failToRead(int error) {
      fail(kLocationReplayUnreadable,
           fmt::format("cannot read the NMEA log {}: {}", path, std::strerror(error)));
    }

    void open(unsigned long r) {
      // Non-blocking, so that a FIFO put in the file's place cannot hold the loop in open().
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) {
        failToRead(errno);
        return;
      }
      input.clear();
      skips.clear();
      assembler = NmeaEpochAssembler();
      reporter.clear();
      lineNumber = 0;
      atEnd = false;
      first = true;
      logElapsedMs = 0.0;
      previousTime = -1;
      pump(r);
    }

    // Reads on, delivering every epoch that is due, until an epoch has to wait (the timer
    // takes over), this turn's slice is read (the rest is posted), or the log is told.
    void pump(unsigned long r) {
      int lines = 0;
      bool readThisTurn = false;
      while (run.isCurrent(r)) {
        if (atEnd) {
          if (auto epoch = assembler.finish()) {
            if (!dispatch(*epoch, r)) return;
            continue;
          }
          end();  // the whole log is told: nothing is left to wait for
          return;
        }
        auto line = input.next();
        if (!line) {
          if (readThisTurn) return continueLater(r);
          readThisTurn = true;
          const ssize_t n = input.readFrom(fd);
          if (n < 0) return failToRead(errno);
          if (n > 0) continue;
          atEnd = true;
          line = input.finish();
          if (!line) continue;
        }
        ++lineNumber;
        if (readNmeaLine(*line, lineNumber, skips, sentence, memo)) {
          // A GSA gives the sky its satellites in use and the fix its mode and dilutions.
          const bool sky = isSkySentence(sentence);
          if (sky) reporter.gatherSky(sentence);
          if (!sky || sentence.kind == NmeaSentence::Kind::GSA) {
            if (auto epoch = assembler.add(sentence); epoch && !dispatch(*epoch, r)) return;
          }
        }
        if (++lines == kLinesPerTurn) return continueLater(r);
      }
    }

    void continueLater(unsigned long r) {
      asio::post(ioContextOf(run.loop()), [weak = weak_from_this(), r] {
        if (auto self = weak.lock(); self && self->run.isCurrent(r)) self->pump(r);
      });
    }

    // Delivers the epoch when it is due and answers whether to read on; otherwise leaves it to
    // the timer and answers false.
    bool dispatch(const NmeaEpoch& epoch, unsigned long r) {
      if (speed == kAsFastAsRead) {
        report(epoch, r);
        return run.isCurrent(r);
      }
      const Steady::time_point due = dueTime(epoch);
      if (due > lastNow) lastNow = Steady::now();
      if (due <= lastNow) {
        report(epoch, r);
        return run.isCurrent(r);
      }
      waiting = epoch;
      timer->expires_at(due);
      timer->async_wait([weak = weak_from_this(), r](const std::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || !self->run.isCurrent(r) || !self->waiting) return;
        const NmeaEpoch epoch = *self->waiting;
        self->waiting.reset();
        self->report(epoch, r);
        if (self->run.isCurrent(r)) self->pump(r);
      });
      return false;
    }

    // The epoch, then the sky of its cycle: what was read before the sentence that ended it.
    void report(const NmeaEpoch& epoch, unsigned long r) {
      reporter.report(epoch, run.listener());
      if (run.isCurrent(r)) reporter.reportSky(run.listener());
    }

    Steady::time_point dueTime(const NmeaEpoch& epoch) {
      if (first) {
        first = false;
        startedAt = lastNow = Steady::now();
      } else if (epoch.timeOfDayMs >= 0 && previousTime >= 0) {
        long delta = epoch.timeOfDayMs - previousTime;
        if (delta < -kMsPerDay / 2) delta += kMsPerDay;             // past midnight
        if (delta > 0) logElapsedMs += static_cast<double>(delta);  // back in time: at once
      }
      if (epoch.timeOfDayMs >= 0) previousTime = epoch.timeOfDayMs;
      const double aheadMs = std::min(logElapsedMs / speed, kFurthestAheadMs);
      return startedAt + std::chrono::duration_cast<Steady::duration>(
                             std::chrono::duration<double, std::milli>(aheadMs));
    }
  };

  std::shared_ptr<State> state_;
  std::string name_;
};

}  // namespace

std::unique_ptr<LocationBackend> makeNmeaReplayBackend(const LocationSetting& setting) {
  setting.allowOnly({"speed"});
  double speed = 1.0;
  if (auto text = setting.parameter("speed"); text && *text == "max") {
    speed = kAsFastAsRead;
  } else if (text) {
    auto value = parseSettingNumber(*text);
    // Slower than a millionth of the log's pace, a replay would never get anywhere.
    if (!value || *value < 1e-6) {
      throw BadLocationSetting("the speed factor must be a number of at least 1e-6, or max");
    }
    speed = *value;
  }
  if (setting.body.empty()) throw BadLocationSetting("expected nmea:PATH[?speed=FACTOR|max]");
  return std::make_unique<NmeaReplayBackend>(std::string(setting.body), speed,
                                             std::string(setting.text));
}

}  // namespace zelmora::positioning
