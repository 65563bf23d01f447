/// \file
/// FixRequest: one question to a location manager, "a fix, within this long, no older than
/// this", answered once on the manager's run loop with the fix or with an error. The handle
/// is the request's owner: destroying it (or cancel()) withdraws the request, and its callback
/// is never called after that. See LocationManager::requestLocation.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "zelmora/platform/error.h"
#include "zelmora/platform/export.h"
#include "zelmora/positioning/fix.h"

namespace zelmora::positioning {

/// What a request asks for.
struct FixRequestOptions {
  /// How long to wait for a fix before the answer is kLocationTimedOut; nullopt waits as long
  /// as the manager lives. Zero answers at once: from the last known fix when it qualifies,
  /// else with kLocationTimedOut.
  std::optional<std::chrono::milliseconds> timeout;
  /// The oldest last known fix (LocationManager::lastKnownLocation, judged by fixAge) that
  /// may answer at once; nullopt never answers from it, so only a fix that arrives after the
  /// request does. Fixes that arrive after the request answer it whatever their age: they
  /// are the service's current position.
  std::optional<std::chrono::milliseconds> maximumAge;
};

/// The answer: exactly one of the two is set. The error is of kLocationErrorDomain:
/// kLocationTimedOut, or a failure after which the backend gives nothing more for this
/// request (kLocationDenied, kLocationBadSetting, kLocationReplayUnreadable).
using FixRequestCallback = std::function<void(std::shared_ptr<const Fix> fix,
                                              std::shared_ptr<const platform::Error> error)>;

/// The owner's handle of one request; see the file's description. Movable, not copyable; a
/// default-made handle holds no request.
class ZELMORA_EXPORT FixRequest {
 public:
  /// A handle that holds no request.
  FixRequest() noexcept;
  /// Withdraws the request, as cancel() does.
  ~FixRequest();
  /// Takes over other's request; other then holds none.
  FixRequest(FixRequest&& other) noexcept;
  /// Withdraws this handle's request, then takes over other's.
  FixRequest& operator=(FixRequest&& other) noexcept;
  FixRequest(const FixRequest&) = delete;
  FixRequest& operator=(const FixRequest&) = delete;

  /// Withdraws the request: its callback is not called once this returns, not even when a
  /// call of it had begun on the run loop's thread while this was called on another (this
  /// then waits for that call to end). Called from within the callback itself, it returns at
  /// once. Harmless on an answered request or an empty handle. Safe from any thread.
  void cancel() noexcept;
  /// Whether the request is neither answered nor withdrawn. Safe from any thread.
  bool isPending() const noexcept;

  /// The manager's side of the request; not for programs.
  struct State;

 private:
  friend class LocationManager;
  explicit FixRequest(std::shared_ptr<State> state) noexcept;
  std::shared_ptr<State> state_;
};

/// How old a fix is at `now`: now less its timestamp, never negative (a fix stamped ahead of
/// this machine's clock is taken as new).
ZELMORA_EXPORT Fix::Clock::duration fixAge(const Fix& fix,
                                           Fix::Clock::time_point now = Fix::Clock::now());

}  // namespace zelmora::positioning
