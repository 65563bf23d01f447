#include "zelmora/positioning/location_manager.h"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend_support.h"
#include "platform/asio_types.h"
#include "platform/run_loop_impl.h"
#include "zelmora/platform/atomic_shared.h"
#include "zelmora/positioning/last_fix_file.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

const char* const kLocationErrorDomain = "zelmora.location";

LocationManagerDelegate::~LocationManagerDelegate() = default;
void LocationManagerDelegate::didOpenService(const std::shared_ptr<LocationManager>&,
                                             const std::string&) {}
void LocationManagerDelegate::willRetryAfterError(const std::shared_ptr<LocationManager>&,
                                                  const std::shared_ptr<const Error>&,
                                                  std::chrono::milliseconds) {}
LocationBackend::~LocationBackend() = default;
void LocationManagerDelegate::didUpdateSky(const std::shared_ptr<LocationManager>&,
                                           const std::shared_ptr<const Sky>&) {}
void LocationBackendListener::backendDidUpdateSky(std::shared_ptr<const Sky>) {}

// ---------------------------------------------------------------------------------------------
// Requests

struct FixRequest::State {
  RunLoop* loop = nullptr;
  FixRequestOptions options;
  // Held while the callback runs, so that a cancel from another thread waits for its end.
  std::mutex calling;
  std::atomic<bool> done{false};
  FixRequestCallback callback;  // moved out when called
  // On the loop's thread only: the timeout's timer and the hold on the loop while it waits.
  std::unique_ptr<SteadyTimer> timer;
  RunLoop::Activity hold;
  // Takes the request out of its manager's list, on the loop's thread; set by the manager.
  std::function<void(const std::shared_ptr<State>&)> detach;

  // The one call of the callback, unless the request was withdrawn first.
  void answer(std::shared_ptr<const Fix> fix, std::shared_ptr<const Error> error) {
    std::unique_lock lock(calling);
    if (done.exchange(true)) return;
    FixRequestCallback call = std::move(callback);
    if (call) call(std::move(fix), std::move(error));
  }

  // On the loop's thread: the timer and the hold go.
  void release() {
    if (timer) timer->cancel();
    timer.reset();
    hold.release();
  }
};

FixRequest::FixRequest() noexcept = default;
FixRequest::FixRequest(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
FixRequest::~FixRequest() {
  cancel();
}
FixRequest::FixRequest(FixRequest&& other) noexcept : state_(std::move(other.state_)) {}
FixRequest& FixRequest::operator=(FixRequest&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void FixRequest::cancel() noexcept {
  auto state = std::move(state_);
  if (!state) return;
  RunLoop& loop = *state->loop;
  if (loop.isCurrentThread()) {
    // On the loop's thread the callback cannot be running elsewhere; from within it, the
    // request is answered already.
    if (state->done.exchange(true)) return;
    if (state->detach) state->detach(state);
    return;
  }
  {
    std::lock_guard lock(state->calling);  // waits for a call that has begun
    if (state->done.exchange(true)) return;
  }
  try {
    loop.post([state] {
      if (state->detach) state->detach(state);
    });
  } catch (...) {  // out of memory: the request stays in its manager's list, never answered
  }
}

bool FixRequest::isPending() const noexcept {
  return state_ && !state_->done;
}

Fix::Clock::duration fixAge(const Fix& fix, Fix::Clock::time_point now) {
  const auto age = now - fix.timestamp();
  return age < Fix::Clock::duration::zero() ? Fix::Clock::duration::zero() : age;
}

bool isNoLocationServiceError(const Error& error) {
  // The automatic choice's words (automatic.cpp); the console's test of its status 4 holds
  // the two together.
  constexpr std::string_view kWords = "no location service found";
  return error.domain() == kLocationErrorDomain && error.code() == kLocationUnknown &&
         error.localizedDescription().view().substr(0, kWords.size()) == kWords;
}

namespace {

// The failures after which a backend gives nothing more until it is started again.
bool endsRequests(const Error& error) {
  return error.domain() == kLocationErrorDomain &&
         (error.code() == kLocationDenied || error.code() == kLocationBadSetting ||
          error.code() == kLocationReplayUnreadable);
}

constexpr std::chrono::seconds kFileWriteSpacing{5};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The manager

struct __attribute__((visibility("hidden"))) LocationManager::Core final
    : LocationBackendListener,
      std::enable_shared_from_this<Core> {
  Core(std::unique_ptr<LocationBackend> b, RunLoop& l)
      : loop(l), backend(std::move(b)), name(backend->name()) {}

  RunLoop& loop;
  std::unique_ptr<LocationBackend> backend;  // touched on the loop's thread only
  const std::string name;
  std::weak_ptr<LocationManager> owner;
  // The delegate and the latest fix share one lock, so that a fix is stored and its delegate
  // found in one step. Nothing is destroyed under it: what is replaced is released after.
  mutable SpinLock mutex;
  std::weak_ptr<LocationManagerDelegate> delegate;
  std::shared_ptr<const Fix> location;
  // The last known fix while location is null (after a loss, or the last-fix file's before
  // any fix); null while location holds one, which is then the last known too. A fix so
  // stored once, not twice, costs one reference count fewer each way.
  std::shared_ptr<const Fix> lastKnown;
  // Set by start, cleared by stop at once on the calling thread, so that no report that
  // was already on its way is delivered after a stop.
  std::atomic<bool> updating{false};

  // Thinning, set from any thread.
  std::atomic<long long> minimumIntervalMs{0};
  std::atomic<double> minimumDistance{0.0};

  // On the loop's thread only: the last fix the delegate was given (none at a start and
  // after a loss, so that the next is given at once) and the requests that wait. While that
  // fix is the location, as it is in a stream that nothing thins, deliveredIsLocation says so
  // and lastDelivered is null: the fix is not held a second time for each one that comes.
  std::shared_ptr<const Fix> lastDelivered;
  bool deliveredIsLocation = false;
  std::vector<std::shared_ptr<FixRequest::State>> requests;

  // The last-fix file: the latest fix not yet written, and when the file was last written.
  std::mutex fileMutex;
  std::optional<LastFixFile> file;
  std::shared_ptr<const Fix> unwritten;
  std::optional<std::chrono::steady_clock::time_point> lastWrite;
  // Whether file holds one, written under fileMutex and read without it, so that a manager
  // without a file takes no lock for each fix. A fix that crosses setLastFixFile() on another
  // thread is noted or not, as if it had come just after or just before.
  std::atomic<bool> fileKept{false};

  std::shared_ptr<LocationManagerDelegate> currentDelegate() const {
    std::lock_guard lock(mutex);
    return delegate.lock();
  }

  std::shared_ptr<const Fix> currentLocation() const {
    std::lock_guard lock(mutex);
    return location;
  }

  std::shared_ptr<const Fix> currentLastKnown() const {
    std::lock_guard lock(mutex);
    return location ? location : lastKnown;
  }

  // --- On the loop's thread ---

  void startBackend() { backend->start(loop, *this); }

  // The backend runs for the delegate or for the requests; with neither it stops.
  void stopIfUnneeded() {
    if (updating || !requests.empty()) return;
    backend->stop();
    flushFile();
  }

  void forgetDelivered() noexcept {
    lastDelivered.reset();
    deliveredIsLocation = false;
  }

  // Whether fix goes to the delegate after `delivered`, the last fix it was given (if any).
  bool passesThinning(const Fix& fix, const Fix* delivered) const {
    if (!delivered) return true;
    const std::chrono::milliseconds interval{minimumIntervalMs.load()};
    if (interval > std::chrono::milliseconds::zero()) {
      const auto since = fix.timestamp() - delivered->timestamp();
      if (since >= Fix::Clock::duration::zero() && since < interval) return false;
    }
    const double metres = minimumDistance.load();
    if (metres > 0.0) {
      double moved = 0.0;
      GeographicLib::Geodesic::WGS84().Inverse(
          delivered->coordinate().latitude, delivered->coordinate().longitude,
          fix.coordinate().latitude, fix.coordinate().longitude, moved);
      if (!(moved >= metres)) return false;
    }
    return true;
  }

  // Takes every waiting request out of the list and answers it; a callback that asks again
  // adds to a fresh list.
  void answerAll(const std::shared_ptr<const Fix>& fix, const std::shared_ptr<const Error>& error) {
    if (requests.empty()) return;
    auto waiting = std::move(requests);
    requests.clear();
    for (auto& request : waiting) {
      request->release();
      request->answer(fix, error);
    }
    stopIfUnneeded();
  }

  void answerOne(const std::shared_ptr<FixRequest::State>& request, std::shared_ptr<const Fix> fix,
                 std::shared_ptr<const Error> error) {
    detach(request);
    request->answer(std::move(fix), std::move(error));
  }

  void detach(const std::shared_ptr<FixRequest::State>& request) {
    request->release();
    const auto found = std::find(requests.begin(), requests.end(), request);
    if (found == requests.end()) return;
    requests.erase(found);
    stopIfUnneeded();
  }

  void backendDidUpdate(std::shared_ptr<const Fix> fix) override {
    if (!fix || (!updating && requests.empty())) return;
    const auto self = shared_from_this();  // a delegate may let its manager go
    // Released after the lock: the fix replaced, and one kept as last known since a loss.
    std::shared_ptr<const Fix> replaced = fix, replacedKnown;
    std::shared_ptr<LocationManagerDelegate> target;
    {
      std::lock_guard lock(mutex);
      location.swap(replaced);
      lastKnown.swap(replacedKnown);
      target = delegate.lock();
    }
    noteForFile(fix);
    std::shared_ptr<const Fix>& delivered = deliveredIsLocation ? replaced : lastDelivered;
    if (updating && passesThinning(*fix, delivered.get())) {
      const std::shared_ptr<const Fix> old = std::move(delivered);
      deliveredIsLocation = true;  // before the call, which may start again and forget it
      auto manager = owner.lock();
      if (manager && target) target->didUpdateToLocation(manager, fix, old);
    } else if (deliveredIsLocation) {
      lastDelivered = std::move(replaced);  // the location moves on without it
      deliveredIsLocation = false;
    }
    answerAll(fix, nullptr);
  }

  void backendDidUpdateSky(std::shared_ptr<const Sky> sky) override {
    if (!updating || !sky) return;
    auto manager = owner.lock();
    auto target = currentDelegate();
    if (manager && target) target->didUpdateSky(manager, sky);
  }

  void backendDidFail(std::shared_ptr<const Error> error) override {
    if (!error || (!updating && requests.empty())) return;
    const auto self = shared_from_this();  // a delegate may let its manager go
    if (error->code() == kLocationUnknown && error->domain() == kLocationErrorDomain) {
      forgetDelivered();  // the next fix is news at once
      flushFile();
      std::shared_ptr<const Fix> forgotten;  // released here, outside the lock
      std::lock_guard lock(mutex);
      if (location) {
        lastKnown.swap(forgotten);
        lastKnown.swap(location);
      }
    }
    if (updating) {
      auto manager = owner.lock();
      auto target = currentDelegate();
      if (manager && target) target->didFailWithError(manager, error);
    }
    if (endsRequests(*error)) answerAll(nullptr, error);
  }

  void beginRequest(const std::shared_ptr<FixRequest::State>& request) {
    if (request->done) return;  // withdrawn before it reached the loop
    const auto& options = request->options;
    if (options.maximumAge) {
      auto known = currentLastKnown();
      if (known && fixAge(*known) <= *options.maximumAge) {
        request->release();
        request->answer(std::move(known), nullptr);
        return;
      }
    }
    if (options.timeout && *options.timeout <= std::chrono::milliseconds::zero()) {
      request->release();
      request->answer(nullptr, timedOut(*options.timeout));
      return;
    }
    requests.push_back(request);
    if (options.timeout) {
      request->timer = std::make_unique<SteadyTimer>(ioContextOf(loop));
      request->timer->expires_after(*options.timeout);
      request->timer->async_wait([weakCore = weak_from_this(),
                                  weak = std::weak_ptr<FixRequest::State>(request),
                                  timeout = *options.timeout](const std::error_code& e) {
        if (e) return;
        auto core = weakCore.lock();
        auto self = weak.lock();
        if (core && self) core->answerOne(self, nullptr, timedOut(timeout));
      });
    }
    startBackend();  // does nothing while it runs
  }

  static std::shared_ptr<const Error> timedOut(std::chrono::milliseconds timeout) {
    return makeLocationError(kLocationTimedOut,
                             fmt::format("no fix within {} ms", timeout.count()));
  }

  // --- The last-fix file, from any thread ---

  void noteForFile(const std::shared_ptr<const Fix>& fix) {
    if (!fileKept.load(std::memory_order_acquire)) return;
    std::lock_guard lock(fileMutex);
    if (!file) return;
    unwritten = fix;
    const auto now = std::chrono::steady_clock::now();
    if (!lastWrite || now - *lastWrite >= kFileWriteSpacing) writeFileLocked(now);
  }

  void flushFile() {
    std::lock_guard lock(fileMutex);
    if (file && unwritten) writeFileLocked(std::chrono::steady_clock::now());
  }

  void writeFileLocked(std::chrono::steady_clock::time_point now) {
    const auto fix = std::move(unwritten);
    unwritten.reset();
    lastWrite = now;
    if (!file->write(*fix)) {
      file.reset();  // said once in the log; tried no more
      fileKept.store(false, std::memory_order_release);
    }
  }

  void backendDidOpen(const std::string& description) override {
    if (!updating) return;
    auto manager = owner.lock();
    auto target = currentDelegate();
    if (manager && target) target->didOpenService(manager, description);
  }

  void backendWillRetry(std::shared_ptr<const Error> error,
                        std::chrono::milliseconds delay) override {
    if (!updating || !error) return;
    auto manager = owner.lock();
    auto target = currentDelegate();
    if (manager && target) target->willRetryAfterError(manager, error, delay);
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
  // Requests still waiting are not answered: their manager is gone.
  auto stop = [core = core_] {
    for (auto& request : core->requests) request->release();
    core->requests.clear();
    core->backend->stop();
  };
  if (core_->loop.isCurrentThread()) {
    stop();
  } else {
    core_->loop.post(std::move(stop));  // the backend is the loop's; it ends there
  }
  core_->flushFile();
}

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
  std::weak_ptr<LocationManagerDelegate> replaced = std::move(delegate);  // released after
  std::lock_guard lock(core_->mutex);
  core_->delegate.swap(replaced);
}

std::shared_ptr<LocationManagerDelegate> LocationManager::delegate() const {
  return core_->currentDelegate();
}

std::shared_ptr<const Fix> LocationManager::location() const {
  return core_->currentLocation();
}

void LocationManager::startUpdatingLocation() {
  core_->updating = true;
  auto start = [core = core_] {
    if (!core->updating) return;
    core->forgetDelivered();  // the first fix of a start is given at once
    core->startBackend();
  };
  if (core_->loop.isCurrentThread()) {
    start();
  } else {
    core_->loop.post(std::move(start));
  }
}

void LocationManager::stopUpdatingLocation() {
  core_->updating = false;
  auto stop = [core = core_] { core->stopIfUnneeded(); };
  if (core_->loop.isCurrentThread()) {
    stop();
  } else {
    core_->loop.post(std::move(stop));
  }
}

void LocationManager::setMinimumInterval(std::chrono::milliseconds interval) {
  core_->minimumIntervalMs = std::max<long long>(interval.count(), 0);
}

std::chrono::milliseconds LocationManager::minimumInterval() const {
  return std::chrono::milliseconds(core_->minimumIntervalMs.load());
}

void LocationManager::setMinimumDistance(double metres) {
  core_->minimumDistance = metres > 0.0 ? metres : 0.0;  // NaN too
}

double LocationManager::minimumDistance() const {
  return core_->minimumDistance.load();
}

std::shared_ptr<const Fix> LocationManager::lastKnownLocation() const {
  return core_->currentLastKnown();
}

void LocationManager::setLastFixFile(std::string path) {
  std::shared_ptr<const Fix> kept;
  {
    std::lock_guard lock(core_->fileMutex);
    core_->unwritten.reset();
    core_->lastWrite.reset();
    if (path.empty()) {
      core_->file.reset();
      core_->fileKept.store(false, std::memory_order_release);
      return;
    }
    core_->file.emplace(std::move(path));
    core_->fileKept.store(true, std::memory_order_release);
    kept = core_->file->read();
  }
  if (!kept) return;
  std::lock_guard lock(core_->mutex);
  if (!core_->location && !core_->lastKnown) core_->lastKnown = std::move(kept);
}

FixRequest LocationManager::requestLocation(FixRequestOptions options,
                                            FixRequestCallback callback) {
  auto request = std::make_shared<FixRequest::State>();
  request->loop = &core_->loop;
  request->options = options;
  request->callback = std::move(callback);
  // Held from now, so that the loop cannot return before the request reaches it.
  if (options.timeout) request->hold = core_->loop.hold();
  request->detach =
      [weak = std::weak_ptr<Core>(core_)](const std::shared_ptr<FixRequest::State>& self) {
        if (auto core = weak.lock()) {
          core->detach(self);
        } else {
          self->release();
        }
      };
  // Always queued, so that the callback never runs inside this call.
  core_->loop.post([core = core_, request] { core->beginRequest(request); });
  return FixRequest(request);
}

std::string LocationManager::description() const {
  return fmt::format("{} {}", Object::description(), core_->name);
}

}  // namespace zelmora::positioning
