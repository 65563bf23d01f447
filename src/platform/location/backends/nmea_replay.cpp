// The NMEA replay backend: reads a log one epoch ahead and hands each epoch to the listener
// when its time has come, at `speed` times the pace of the log's own time stamps.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include <fmt/format.h>
#include <asio/steady_timer.hpp>

#include "location/backend_support.h"
#include "location/nmea.h"
#include "run_loop_impl.h"
#include "zelmora/platform/log.h"

namespace zelmora::platform {

namespace {

constexpr long kMsPerDay = 24L * 60 * 60 * 1000;

class NmeaReplayBackend final : public LocationBackend {
 public:
  NmeaReplayBackend(std::string path, double speed, std::string name)
      : state_(std::make_shared<State>()), name_(std::move(name)) {
    state_->path = std::move(path);
    state_->speed = speed;
  }
  ~NmeaReplayBackend() override { state_->end(); }

  void start(RunLoop& loop, LocationBackendListener& listener) override {
    State& s = *state_;
    if (s.active) return;
    s.active = true;
    s.loop = &loop;
    s.listener = &listener;
    s.activity = loop.hold();
    s.timer.emplace(ioContextOf(loop));
    const unsigned long run = ++s.run;
    loop.post([weak = std::weak_ptr<State>(state_), run] {
      if (auto self = weak.lock(); self && self->isRun(run)) self->open();
    });
  }

  void stop() override { state_->end(); }
  std::string name() const override { return name_; }

 private:
  struct State : std::enable_shared_from_this<State> {
    std::string path;
    double speed = 1.0;
    RunLoop* loop = nullptr;
    LocationBackendListener* listener = nullptr;
    RunLoop::Activity activity;
    std::optional<asio::steady_timer> timer;
    bool active = false;
    unsigned long run = 0;

    std::FILE* file = nullptr;
    long lineNumber = 0;
    NmeaEpochAssembler assembler;
    std::set<std::string, std::less<>> unsupportedSeen;
    bool lost = false;
    bool first = true;
    std::chrono::steady_clock::time_point startedAt;
    double logElapsedMs = 0.0;
    int previousTime = -1;

    bool isRun(unsigned long r) const { return active && run == r; }

    void end() {
      active = false;
      if (timer) timer->cancel();
      if (file) std::fclose(file);
      file = nullptr;
      activity.release();
    }

    void fail(long code, std::string why) {
      auto error = makeLocationError(code, std::move(why));
      const unsigned long r = run;
      listener->backendDidFail(error);
      if (isRun(r)) end();
    }

    void open() {
      file = std::fopen(path.c_str(), "re");
      if (!file) {
        fail(kLocationReplayUnreadable,
             fmt::format("cannot read the NMEA log {}: {}", path, std::strerror(errno)));
        return;
      }
      lineNumber = 0;
      assembler = NmeaEpochAssembler();
      unsupportedSeen.clear();
      lost = false;
      first = true;
      logElapsedMs = 0.0;
      previousTime = -1;
      readAhead();
    }

    // Reads one line of at most kNmeaMaxLineLength bytes (the rest of a longer line is
    // dropped, so that a hostile log cannot make the reader hold a huge line). False at the
    // end of the file.
    bool readLine(std::string& line, bool& tooLong) {
      line.clear();
      tooLong = false;
      int c;
      bool any = false;
      while ((c = std::getc(file)) != EOF) {
        any = true;
        if (c == '\n') return true;
        if (line.size() <= kNmeaMaxLineLength) {
          line.push_back(static_cast<char>(c));
        } else {
          tooLong = true;
        }
      }
      return any;
    }

    void skip(std::string_view why) {
      log("nmea: %s:%ld: sentence skipped: %s", path, lineNumber, std::string(why));
    }

    // Reads until the next epoch is whole and schedules it; at the end of the log, lets go.
    void readAhead() {
      std::string line;
      bool tooLong = false;
      std::optional<NmeaEpoch> epoch;
      while (!epoch) {
        if (!readLine(line, tooLong)) {
          if (std::ferror(file)) {
            fail(kLocationReplayUnreadable,
                 fmt::format("cannot read the NMEA log {}: {}", path, std::strerror(errno)));
            return;
          }
          epoch = assembler.finish();
          if (!epoch) {
            end();  // the whole log is told: nothing is left to wait for
            return;
          }
          break;
        }
        ++lineNumber;
        if (tooLong) {
          skip("line too long");
          continue;
        }
        NmeaSentence sentence = parseNmeaSentence(line);
        switch (sentence.kind) {
          case NmeaSentence::Kind::Blank:
            break;
          case NmeaSentence::Kind::Invalid:
            skip(sentence.problem);
            break;
          case NmeaSentence::Kind::Unsupported:
            // A log full of other sentence types says so once per type.
            if (const std::string_view type = sentence.type; !unsupportedSeen.contains(type)) {
              unsupportedSeen.emplace(type);
              log("nmea: %s:%ld: %s sentences are not read and are skipped", path, lineNumber,
                  sentence.type);
            }
            break;
          default:
            epoch = assembler.add(sentence);
        }
      }
      schedule(*epoch);
    }

    void schedule(const NmeaEpoch& epoch) {
      const auto now = std::chrono::steady_clock::now();
      if (first) {
        first = false;
        startedAt = now;
      } else if (epoch.timeOfDayMs >= 0 && previousTime >= 0) {
        long delta = epoch.timeOfDayMs - previousTime;
        if (delta < -kMsPerDay / 2) delta += kMsPerDay;             // past midnight
        if (delta > 0) logElapsedMs += static_cast<double>(delta);  // back in time: at once
      }
      if (epoch.timeOfDayMs >= 0) previousTime = epoch.timeOfDayMs;
      const auto due =
          startedAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double, std::milli>(logElapsedMs / speed));
      timer->expires_at(due);
      timer->async_wait([weak = weak_from_this(), r = run, epoch](const std::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || !self->isRun(r)) return;
        self->deliver(epoch);
        if (self->isRun(r)) self->readAhead();
      });
    }

    void deliver(const NmeaEpoch& epoch) {
      if (!epoch.hasFix) {
        if (!lost) {  // once for each stretch without a fix
          lost = true;
          listener->backendDidFail(
              makeLocationError(kLocationUnknown, "the NMEA log reports no position fix"));
        }
        return;
      }
      lost = false;
      const double accuracy = epoch.horizontalAccuracy();
      // GGA gives no vertical figure; GPS errors in height run about 1.5 times those across.
      const double vertical = !epoch.altitudeMsl ? -1.0 : accuracy < 0 ? -1.0 : accuracy * 1.5;
      listener->backendDidUpdate(std::make_shared<const Location>(
          LocationCoordinate{epoch.latitude, epoch.longitude}, epoch.altitudeMsl.value_or(0.0),
          accuracy, vertical, timestampOf(epoch), epoch.speedMps.value_or(-1.0),
          epoch.courseDeg.value_or(-1.0)));
    }

    static Location::Clock::time_point timestampOf(const NmeaEpoch& epoch) {
      using namespace std::chrono;
      const auto now = Location::Clock::now();
      if (epoch.timeOfDayMs < 0) return now;
      sys_days day = floor<days>(now);  // a log without dates is taken to be of today
      if (epoch.date.isKnown()) {
        day = year_month_day{year(epoch.date.year), month(static_cast<unsigned>(epoch.date.month)),
                             std::chrono::day(static_cast<unsigned>(epoch.date.day))};
      }
      return time_point_cast<Location::Clock::duration>(day + milliseconds(epoch.timeOfDayMs));
    }
  };

  std::shared_ptr<State> state_;
  std::string name_;
};

}  // namespace

std::unique_ptr<LocationBackend> makeNmeaBackend(const LocationSetting& setting) {
  setting.allowOnly({"speed"});
  double speed = 1.0;
  if (auto text = setting.parameter("speed")) {
    auto value = parseSettingNumber(*text);
    if (!value || *value <= 0.0) {
      throw BadLocationSetting("the speed factor must be a number above 0");
    }
    speed = *value;
  }
  if (setting.body.empty()) throw BadLocationSetting("expected nmea:PATH[?speed=FACTOR]");
  return std::make_unique<NmeaReplayBackend>(std::string(setting.body), speed,
                                             std::string(setting.text));
}

}  // namespace zelmora::platform
