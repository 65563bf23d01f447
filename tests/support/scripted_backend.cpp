/*
 * Drives a listener through a fixed script: start() holds the run loop and next() posts one
 * callback per step, each delivering its step and then asking for the following one. When the
 * steps run out, the hold is released and the backend turns inactive, unless holdAfterScript keeps
 * both until stop(). A restart replays from the first step.
 */
#include "support/scripted_backend.h"

namespace zelmora::test {

using platform::RunLoop;
using positioning::LocationBackendListener;

struct ScriptedLocationBackend::State : std::enable_shared_from_this<State> {
  std::vector<Step> steps;
  bool holdAfterScript = false;
  RunLoop* loop = nullptr;
  LocationBackendListener* listener = nullptr;
  RunLoop::Activity activity;
  unsigned long run = 0;  // each start() begins a run; callbacks of an older run are dropped
  bool active = false;

  void next(unsigned long forRun, std::size_t index) {
    if (!active || forRun != run) return;
    if (index >= steps.size()) {
      if (!holdAfterScript) {
        active = false;
        activity.release();
      }
      return;
    }
    // The callback holds only a weak reference, so one still queued when the backend is destroyed
    // finds no state and does nothing. The run number covers a stop() and start() in between, when
    // active is true again.
    loop->post([weak = weak_from_this(), forRun, index] {
      auto self = weak.lock();
      if (!self || !self->active || forRun != self->run) return;
      const Step& step = self->steps[index];
      if (step.location) {
        self->listener->backendDidUpdate(step.location);
      } else if (step.error) {
        self->listener->backendDidFail(step.error);
      }
      // The listener may have called stop() during the step; next() checks again before posting
      // more.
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

}  // namespace zelmora::test
