#include "zelmora/platform/run_loop.h"

#include <signal.h>

#include <asio/post.hpp>

#include "descriptors.h"
#include "run_loop_impl.h"

namespace zelmora::platform {

RunLoop& RunLoop::main() {
  static auto* loop = new RunLoop;  // never destroyed: holds and callbacks may outlive main()
  return *loop;
}

RunLoop::RunLoop() : impl_((reserveStandardDescriptors(), std::make_unique<Impl>())) {}
RunLoop::~RunLoop() = default;

void RunLoop::Impl::armSignals() {
  if (!signals || signalsArmed) return;
  signalsArmed = true;
  // A wait that was cancelled (at the end of an earlier run(), or because the loop fell idle
  // and was then held again) completes late; only the latest wait may change the state.
  signals->async_wait(
      [this, run = runNumber, arm = ++armNumber](const std::error_code& ec, int number) {
        if (run != runNumber || arm != armNumber) return;
        signalsArmed = false;
        if (!ec) {
          stopSignal = number;
          io.stop();
        }
      });
}

void RunLoop::Impl::checkIdle() {
  if (holds.load() == 0 && signals && signalsArmed) {
    signalsArmed = false;
    std::error_code ignored;
    signals->cancel(ignored);
  }
}

void RunLoop::run() {
  Impl& d = *impl_;
  d.io.restart();
  ++d.runNumber;
  d.stopSignal = 0;
  SignalSet signals(d.io, SIGINT, SIGTERM, SIGHUP);
  // Whatever way run() is left, an exception from a callback included, the loop no longer
  // counts as running on this thread and its signal wait is gone.
  struct Restore {
    Impl& d;
    SignalSet& signals;
    ~Restore() {
      d.runner = std::thread::id();
      d.signals = nullptr;
      d.signalsArmed = false;
      std::error_code ignored;
      signals.cancel(ignored);
    }
  } restore{d, signals};
  d.signals = &signals;
  d.runner = std::this_thread::get_id();
  d.armSignals();
  asio::post(d.io, [&d] { d.checkIdle(); });
  d.io.run();
}

void RunLoop::stop() {
  impl_->io.stop();
}

void RunLoop::post(std::function<void()> callback) {
  asio::post(impl_->io, std::move(callback));
}

RunLoop::Activity RunLoop::hold() {
  Impl* d = impl_.get();
  if (d->holds.fetch_add(1) == 0) {
    // A hold taken after the loop let go of its signal wait brings the wait back.
    asio::post(d->io, [d] { d->armSignals(); });
  }
  return Activity(std::shared_ptr<void>(static_cast<void*>(d), [](void* p) {
    auto* impl = static_cast<Impl*>(p);
    if (impl->holds.fetch_sub(1) == 1) asio::post(impl->io, [impl] { impl->checkIdle(); });
  }));
}

int RunLoop::stopSignal() const noexcept {
  return impl_->stopSignal.load();
}

bool RunLoop::isCurrentThread() const noexcept {
  return impl_->runner.load() == std::this_thread::get_id();
}

}  // namespace zelmora::platform
