// A location backend for tests: replays its steps, one run-loop callback each, every time it
// starts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zelmora/positioning/location_manager.h"

namespace zelmora::test {

class ScriptedLocationBackend final : public positioning::LocationBackend {
 public:
  struct Step {
    std::shared_ptr<const positioning::Fix> location;  // reported as a fix when set
    std::shared_ptr<const platform::Error> error;      // else reported as a failure
  };
  // holdAfterScript: keep the run loop held after the last step, until stop().
  explicit ScriptedLocationBackend(std::vector<Step> steps, bool holdAfterScript = false);
  ~ScriptedLocationBackend() override;

  void start(platform::RunLoop& loop, positioning::LocationBackendListener& listener) override;
  void stop() override;
  std::string name() const override { return "scripted"; }
  // Between start() and the end of the script (or stop()).
  bool isActive() const noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zelmora::test
