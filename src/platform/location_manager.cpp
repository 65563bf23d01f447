/*
 * Builds a location backend from a setting and passes its reports to a manager's delegate.
 * makeLocationBackend picks by the setting's prefix; a bad setting gives a backend that reports
 * the error when started. The failing and the fixed backend both run as short scripts on the run
 * loop. The manager's Core is the listener: it stores the last fix and calls the delegate.
 * Starting and stopping change the updating flag on the calling thread first, then reach the
 * backend on the loop's thread.
 */
#include "zelmora/platform/location_manager.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "location_backends.h"
#include "zelmora/platform/atomic_shared.h"

namespace zelmora::platform {

const char* const kLocationErrorDomain = "zelmora.location";

LocationManagerDelegate::~LocationManagerDelegate() = default;
LocationBackend::~LocationBackend() = default;

std::shared_ptr<const Error> makeLocationError(long code, std::string description) {
  return std::make_shared<const Error>(kLocationErrorDomain, code, std::move(description));
}

// ---------------------------------------------------------------------------------------------
// Scripted and failing backends: they only post callbacks to the loop.

struct ScriptedLocationBackend::State : std::enable_shared_from_this<State> {
  std::vector<Step> steps;
  bool holdAfterScript = false;
  RunLoop* loop = nullptr;
  LocationBackendListener* listener = nullptr;
  RunLoop::Activity activity;
  // After start, stop, start the counter is 2: a callback posted by the first run carries 1 and is
  // dropped, although active is true again.
  unsigned long run = 0;  // each start() begins a run; callbacks of an older run are dropped
  bool active = false;

  // Posts one step, and that step posts the one after it once it is delivered, so a run has at
  // most one callback waiting and a stop takes effect between two steps.
  void next(unsigned long forRun, std::size_t index) {
    if (!active || forRun != run) return;
    if (index >= steps.size()) {
      // With holdAfterScript the backend stays active after its last step, and start() does
      // nothing until stop() is called.
      if (!holdAfterScript) {
        active = false;
        activity.release();
      }
      return;
    }
    // The weak pointer lets the state go while a callback waits. Once locked, self keeps the state
    // and the step alive even when the listener destroys the backend during the call.
    loop->post([weak = weak_from_this(), forRun, index] {
      auto self = weak.lock();
      if (!self || !self->active || forRun != self->run) return;
      const Step& step = self->steps[index];
      if (step.location) {
        self->listener->backendDidUpdate(step.location);
      } else if (step.error) {
        self->listener->backendDidFail(step.error);
      }
      self->next(forRun, index + 1);
    });
  }
};

ScriptedLocationBackend::ScriptedLocationBackend(std::vector<Step> steps, bool holdAfterScript)
    : state_(std::make_shared<State>()) {
  state_->steps = std::move(steps);
  state_->holdAfterScript = holdAfterScript;
}

ScriptedLocationBackend::~ScriptedLocationBackend() {
  stop();
}

void ScriptedLocationBackend::start(RunLoop& loop, LocationBackendListener& listener) {
  if (state_->active) return;
  state_->active = true;
  state_->loop = &loop;
  state_->listener = &listener;
  state_->activity = loop.hold();
  state_->next(++state_->run, 0);
}

bool ScriptedLocationBackend::isActive() const noexcept {
  return state_->active;
}

void ScriptedLocationBackend::stop() {
  state_->active = false;
  state_->activity.release();
}

namespace {

class FailingBackend final : public LocationBackend {
 public:
  FailingBackend(long code, std::string description, std::string name)
      : script_({{nullptr, makeLocationError(code, std::move(description))}}),
        name_(std::move(name)) {}
  void start(RunLoop& loop, LocationBackendListener& listener) override {
    // The script is over after its one step, so a later start reports the error again.
    script_.start(loop, listener);
  }
  void stop() override { script_.stop(); }
  std::string name() const override { return name_; }

 private:
  ScriptedLocationBackend script_;
  std::string name_;
};

// One fix, delivered on every start.
class FixedBackend final : public LocationBackend {
 public:
  FixedBackend(LocationCoordinate where, double altitude, double accuracy, std::string name)
      : where_(where), altitude_(altitude), accuracy_(accuracy), name_(std::move(name)) {}
  void start(RunLoop& loop, LocationBackendListener& listener) override {
    if (script_ && script_->isActive()) return;
    // Made anew for each run, so that the fix carries the time of its start. The setting has no
    // vertical accuracy, hence the -1.0.
    auto fix = std::make_shared<const Location>(where_, altitude_, accuracy_, -1.0,
                                                Location::Clock::now());
    script_ = std::make_unique<ScriptedLocationBackend>(
        std::vector<ScriptedLocationBackend::Step>{{fix, nullptr}});
    script_->start(loop, listener);
  }
  void stop() override { script_.reset(); }
  std::string name() const override { return name_; }

 private:
  LocationCoordinate where_;
  double altitude_, accuracy_;
  std::string name_;
  std::unique_ptr<ScriptedLocationBackend> script_;
};

// Takes a number only when it fills the whole text: "12.5m" fails at the m. from_chars does read
// "inf" and "nan", which isfinite turns away; a NaN would slip through the range checks in
// makeFixed.
std::optional<double> parseNumber(std::string_view s) {
  double value = 0.0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::unique_ptr<LocationBackend> badSetting(std::string_view setting, std::string_view why) {
  return makeFailingBackend(kLocationBadSetting,
                            fmt::format("ZELMORA_LOCATION={}: {}", setting, why),
                            std::string(setting));
}

std::unique_ptr<LocationBackend> makeFixed(std::string_view setting) {
  std::vector<double> values;
  std::string_view rest = setting.substr(6);
  // For "fixed:52.5,13.4" this collects 52.5 and 13.4. A comma at the end leaves an empty rest,
  // which parseNumber refuses.
  while (true) {
    const std::size_t comma = rest.find(',');
    auto value = parseNumber(rest.substr(0, comma));
    if (!value) return badSetting(setting, "expected fixed:LAT,LON[,ALT[,ACC]] with numbers");
    values.push_back(*value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (values.size() < 2 || values.size() > 4) {
    return badSetting(setting, "expected fixed:LAT,LON[,ALT[,ACC]]");
  }
  if (std::fabs(values[0]) > 90.0 || std::fabs(values[1]) > 180.0) {
    return badSetting(setting, "latitude or longitude out of range");
  }
  values.resize(4, 0.0);
  if (values[3] < 0.0) return badSetting(setting, "negative accuracy");
  return std::make_unique<FixedBackend>(LocationCoordinate{values[0], values[1]}, values[2],
                                        values[3], std::string(setting));
}

std::unique_ptr<LocationBackend> makeNmea(std::string_view setting) {
  std::string_view path = setting.substr(5);
  double speed = 1.0;
  // The last "?speed=" counts, so a path may contain that text itself: "nmea:a?speed=b?speed=2"
  // replays "a?speed=b" at 2.0.
  if (const std::size_t q = path.rfind("?speed="); q != std::string_view::npos) {
    auto value = parseNumber(path.substr(q + 7));
    if (!value || *value <= 0.0) {
      return badSetting(setting, "the speed factor must be a number above 0");
    }
    speed = *value;
    path = path.substr(0, q);
  }
  if (path.empty()) return badSetting(setting, "expected nmea:PATH[?speed=FACTOR]");
  return makeNmeaReplayBackend(std::string(path), speed, std::string(setting));
}

}  // namespace

std::unique_ptr<LocationBackend> makeFailingBackend(long code, std::string description,
                                                    std::string name) {
  return std::make_unique<FailingBackend>(code, std::move(description), std::move(name));
}

std::unique_ptr<LocationBackend> makeLocationBackend(std::string_view setting) {
  // Unlike a bad setting, an empty one fails with kLocationUnknown, the code on which the manager
  // also forgets its last fix.
  if (setting.empty()) {
    return makeFailingBackend(kLocationUnknown, "no location service found", "none");
  }
  if (setting.starts_with("nmea:")) return makeNmea(setting);
  if (setting.starts_with("fixed:")) return makeFixed(setting);
  return badSetting(setting, "unknown location backend (expected nmea:PATH or fixed:LAT,LON)");
}

// ---------------------------------------------------------------------------------------------
// The manager

struct LocationManager::Core final : LocationBackendListener {
  Core(std::unique_ptr<LocationBackend> b, RunLoop& l)
      : loop(l), backend(std::move(b)), name(backend->name()) {}

  RunLoop& loop;
  // Has to stay declared before name, whose initializer calls the backend: members are initialized
  // in the order of declaration.
  std::unique_ptr<LocationBackend> backend;  // touched on the loop's thread only
  const std::string name;
  // Weak, as the manager owns the core and a strong pointer would keep both alive for ever. Once
  // the manager's destruction has begun it no longer locks.
  std::weak_ptr<LocationManager> owner;
  mutable std::mutex delegateMutex;
  std::weak_ptr<LocationManagerDelegate> delegate;
  AtomicShared<const Location> location;
  // Set by start, cleared by stop at once on the calling thread, so that no report that
  // was already on its way is delivered after a stop.
  std::atomic<bool> updating{false};

  // The strong pointer keeps the delegate alive through the callback. The lock ends here, before
  // the delegate is called, so the delegate may call setDelegate from its callback without a
  // deadlock.
  std::shared_ptr<LocationManagerDelegate> currentDelegate() const {
    std::lock_guard lock(delegateMutex);
    return delegate.lock();
  }

  void backendDidUpdate(std::shared_ptr<const Location> fix) override {
    if (!updating || !fix) return;
    // Stored before the delegate is called and even when there is none, so location() already
    // answers the new fix inside the callback.
    auto old = location.exchange(fix);
    auto manager = owner.lock();
    auto target = currentDelegate();
    if (manager && target) target->didUpdateToLocation(manager, fix, old);
  }

  void backendDidFail(std::shared_ptr<const Error> error) override {
    if (!updating || !error) return;
    // Only this error takes back the last fix; after others location() goes on answering it. The
    // domain is compared too, since another domain may use the same number.
    if (error->code() == kLocationUnknown && error->domain() == kLocationErrorDomain) {
      location.store(nullptr);
    }
    auto manager = owner.lock();
    auto target = currentDelegate();
    if (manager && target) target->didFailWithError(manager, error);
  }
};

LocationManager::LocationManager(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::shared_ptr<LocationManager> LocationManager::create() {
  const char* setting = std::getenv("ZELMORA_LOCATION");
  return create(makeLocationBackend(setting ? setting : ""));
}

std::shared_ptr<LocationManager> LocationManager::create(std::unique_ptr<LocationBackend> backend,
                                                         RunLoop& loop) {
  if (!backend) throw std::invalid_argument("LocationManager::create: null backend");
  auto core = std::make_shared<Core>(std::move(backend), loop);
  std::shared_ptr<LocationManager> manager(new LocationManager(core));
  core->owner = manager;
  return manager;
}

LocationManager::~LocationManager() {
  core_->updating = false;
  // The copied pointer keeps the core and its backend alive until a posted stop has run, even when
  // the manager itself is gone by then.
  auto stop = [core = core_] { core->backend->stop(); };
  if (core_->loop.isCurrentThread()) {
    stop();
  } else {
    core_->loop.post(std::move(stop));  // the backend is the loop's; it ends there
  }
}

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
  std::lock_guard lock(core_->delegateMutex);
  core_->delegate = std::move(delegate);
}

std::shared_ptr<LocationManagerDelegate> LocationManager::delegate() const {
  return core_->currentDelegate();
}

std::shared_ptr<const Location> LocationManager::location() const {
  return core_->location.load();
}

void LocationManager::startUpdatingLocation() {
  core_->updating = true;
  auto start = [core = core_] {
    // Read again when a posted call runs: a stop made in the meantime cancels the start.
    if (core->updating) core->backend->start(core->loop, *core);
  };
  if (core_->loop.isCurrentThread()) {
    start();
  } else {
    core_->loop.post(std::move(start));
  }
}

void LocationManager::stopUpdatingLocation() {
  core_->updating = false;
  auto stop = [core = core_] { core->backend->stop(); };
  if (core_->loop.isCurrentThread()) {
    stop();
  } else {
    core_->loop.post(std::move(stop));
  }
}

std::string LocationManager::description() const {
  // The name was copied when the core was made, so this does not touch the backend from a foreign
  // thread.
  return fmt::format("{} {}", Object::description(), core_->name);
}

}  // namespace zelmora::platform
