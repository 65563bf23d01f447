// Captures the library's log lines for the life of a test scope, and restores the sink that
// was installed before. Lines may arrive from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zelmora/platform/log.h"

namespace zelmora::test {

class LogCapture {
 public:
  LogCapture()
      : previous_(zelmora::platform::setLogSink([this](std::string_view line) {
          std::lock_guard lock(mutex_);
          lines_.emplace_back(line);
        })) {}
  ~LogCapture() { zelmora::platform::setLogSink(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  zelmora::platform::LogSink previous_;
};

}  // namespace zelmora::test
