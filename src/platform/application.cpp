/*
 * Holds the process's installed application in an atomic shared pointer and passes errors to it.
 * setShared() hands back the application it replaced.
 */
#include "zelmora/platform/application.h"

#include "zelmora/platform/atomic_shared.h"

namespace zelmora::platform {

namespace {
AtomicShared<Application>& installed() {
  static auto* app = new AtomicShared<Application>;
  return *app;
}
}  // namespace

Application::~Application() = default;

std::shared_ptr<Application> Application::shared() {
  return installed().load();
}

std::shared_ptr<Application> Application::setShared(std::shared_ptr<Application> application) {
  return installed().exchange(std::move(application));
}

bool presentError(const std::shared_ptr<const Error>& error) {
  auto app = Application::shared();
  // False can also mean that no application is installed. The local pointer keeps the application
  // alive through the call, even if another thread replaces it.
  return app ? app->presentError(error) : false;
}

}  // namespace zelmora::platform
