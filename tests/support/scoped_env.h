// Changes to process-wide state that a test undoes on every way out of its scope, a failed
// assertion or an exception included: an environment variable, the shared application.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "zelmora/platform/application.h"

namespace zelmora::test {

// Sets (or, with nullopt, unsets) an environment variable for the life of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    set(value);
  }
  ~ScopedEnv() { set(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Installs a shared application for the life of the scope.
class ScopedApplication {
 public:
  explicit ScopedApplication(std::shared_ptr<platform::Application> app)
      : previous_(platform::Application::setShared(std::move(app))) {}
  ~ScopedApplication() { platform::Application::setShared(previous_); }
  ScopedApplication(const ScopedApplication&) = delete;
  ScopedApplication& operator=(const ScopedApplication&) = delete;

 private:
  std::shared_ptr<platform::Application> previous_;
};

}  // namespace zelmora::test
