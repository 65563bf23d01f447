// Captures the library's log lines for the life of a test scope, and restores the sink that
// was installed before.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zelmora/platform/log.h"

namespace zelmora::test {

class LogCapture {
 public:
  LogCapture()
      : previous_(zelmora::platform::setLogSink(
            [this](std::string_view line) { lines_.emplace_back(line); })) {}
  ~LogCapture() { zelmora::platform::setLogSink(std::move(previous_)); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const noexcept { return lines_; }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
  zelmora::platform::LogSink previous_;
};

}  // namespace zelmora::test
