// The backend of a setting that cannot be used: it reports its one failure on every start and
// then lets the run loop go.
#include <memory>

#include "registry.h"

namespace zelmora::positioning {

// The platform layer is this subsystem's foundation; its names read unqualified here.
using namespace zelmora::platform;

namespace {

class FailingBackend final : public LocationBackend {
 public:
  FailingBackend(std::shared_ptr<const Error> error, std::string name)
      : state_(std::make_shared<State>()), name_(std::move(name)) {
    state_->error = std::move(error);
  }
  ~FailingBackend() override { state_->run.end(); }

  void start(RunLoop& loop, LocationBackendListener& listener) override {
    if (state_->run.isActive()) return;
    const unsigned long run = state_->run.begin(loop, listener);
    loop.post([weak = std::weak_ptr<State>(state_), run] {
      auto self = weak.lock();
      if (!self || !self->run.isCurrent(run)) return;
      self->run.listener().backendDidFail(self->error);
      if (self->run.isCurrent(run)) self->run.end();
    });
  }
  void stop() override { state_->run.end(); }
  std::string name() const override { return name_; }

 private:
  struct State {
    std::shared_ptr<const Error> error;
    BackendRun run;
  };
  std::shared_ptr<State> state_;
  std::string name_;
};

}  // namespace

std::unique_ptr<LocationBackend> makeFailingBackend(long code, std::string description,
                                                    std::string name) {
  return std::make_unique<FailingBackend>(makeLocationError(code, std::move(description)),
                                          std::move(name));
}

}  // namespace zelmora::positioning
