// Captures the library's log lines for the life of the object and restores the sink after.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "zelmora/platform/log.h"

namespace zelmora::testing {

class LogCapture {
 public:
  LogCapture() {
    previous_ = platform::setLogSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { platform::setLogSink(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  platform::LogSink previous_;
};

}  // namespace zelmora::testing
