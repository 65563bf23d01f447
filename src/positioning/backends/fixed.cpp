// fixed:LAT,LON[,ALT[,ACC]]: one fix at a given place on every start, then the run loop is let
// go. For demos, tests and machines that do not move.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "backend_support.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

namespace {

// The work happens in one task that start posts to the loop: it reports the opening, then the fix,
// then ends the run. The state sits behind a shared pointer so that the task can hold it weakly
// and find out that the backend is gone.
class FixedBackend final : public LocationBackend {
 public:
  FixedBackend(FixCoordinate where, double altitude, double accuracy, std::string name)
      : state_(std::make_shared<State>()), name_(std::move(name)) {
    state_->where = where;
    state_->altitude = altitude;
    state_->accuracy = accuracy;
    state_->source = std::make_shared<const std::string>(name_);
  }
  ~FixedBackend() override { state_->run.end(); }

  void start(RunLoop& loop, LocationBackendListener& listener) override {
    if (state_->run.isActive()) return;
    // The number ties the task to this start. After start, stop, start, two tasks may be queued,
    // and only the one with the current number acts.
    const unsigned long run = state_->run.begin(loop, listener);
    loop.post([weak = std::weak_ptr<State>(state_), run] {
      // Holding the state from here keeps it alive even if a listener call destroys the backend.
      auto self = weak.lock();
      if (!self || !self->run.isCurrent(run)) return;
      self->run.listener().backendDidOpen(
          fmt::format("the fixed position {},{}", self->where.latitude, self->where.longitude));
      // The listener may have stopped the backend during the call above; then no fix may follow.
      if (!self->run.isCurrent(run)) return;
      // A position given by hand is what receivers call a manual fix.
      FixDetails details;
      details.quality = FixQuality::Manual;
      details.source = self->source;
      // The three -1.0 are vertical accuracy, speed and heading, which the setting does not give.
      // The time is that of delivery.
      self->run.listener().backendDidUpdate(
          std::make_shared<const Fix>(self->where, self->altitude, self->accuracy, -1.0,
                                      Fix::Clock::now(), -1.0, -1.0, std::move(details)));
      // The listener may have stopped and started again during the update; ending without this
      // check would end the new run.
      if (self->run.isCurrent(run)) self->run.end();
    });
  }
  void stop() override { state_->run.end(); }
  std::string name() const override { return name_; }

 private:
  struct State {
    FixCoordinate where;
    double altitude = 0.0, accuracy = 0.0;
    std::shared_ptr<const std::string> source;
    BackendRun run;
  };
  std::shared_ptr<State> state_;
  std::string name_;
};

}  // namespace

std::unique_ptr<LocationBackend> makeFixedBackend(const LocationSetting& setting) {
  std::vector<double> values;
  std::string_view rest = setting.text;
  // Drops the scheme and its colon: "fixed:48.5,9" leaves "48.5,9". The min keeps a bare "fixed"
  // from removing more than there is.
  rest.remove_prefix(std::min(rest.size(), setting.scheme.size() + 1));
  while (true) {
    const std::size_t comma = rest.find(',');
    auto value = parseSettingNumber(rest.substr(0, comma));
    if (!value) throw BadLocationSetting("expected fixed:LAT,LON[,ALT[,ACC]] with numbers");
    values.push_back(*value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (values.size() < 2 || values.size() > 4) {
    throw BadLocationSetting("expected fixed:LAT,LON[,ALT[,ACC]]");
  }
  if (std::fabs(values[0]) > 90.0 || std::fabs(values[1]) > 180.0) {
    throw BadLocationSetting("latitude or longitude out of range");
  }
  // Must follow the count check, which it would otherwise defeat. "48.5,9" becomes 48.5, 9, 0, 0,
  // so the indexes 2 and 3 below exist.
  values.resize(4, 0.0);
  if (values[3] < 0.0) throw BadLocationSetting("negative accuracy");
  return std::make_unique<FixedBackend>(FixCoordinate{values[0], values[1]}, values[2], values[3],
                                        std::string(setting.text));
}

}  // namespace zelmora::positioning
