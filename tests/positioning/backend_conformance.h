// The contract every location backend keeps with the manager, as one parameterised suite.
// Each backend family instantiates BackendConformance with its own cases, in its own file:
//   INSTANTIATE_TEST_SUITE_P(Gpsd, BackendConformance, ::testing::Values(BackendCase{...}),
//                            BackendCaseName());
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/location_manager.h"

namespace zelmora::test {

// One backend set up for a test: the service or file it reads is ready while this lives.
class BackendUnderTest {
 public:
  virtual ~BackendUnderTest() = default;
  // A new backend, not started.
  virtual std::unique_ptr<positioning::LocationBackend> make() = 0;
  // Called once the backend has been asked to start: a live source begins to speak (a feed
  // that keeps sending until this object goes away).
  virtual void startFeeding() {}
  // Whether the backend lets the run loop go by itself once it has said all it has (a replay,
  // a fixed position, a failure); a live source speaks until it is stopped.
  virtual bool endsByItself() const = 0;
};

struct BackendCase {
  std::string name;  // a test-name fragment: letters, digits and underscores
  std::function<std::unique_ptr<BackendUnderTest>()> setUp;
};

inline void PrintTo(const BackendCase& c, std::ostream* os) {
  *os << c.name;
}

struct BackendCaseName {
  std::string operator()(const ::testing::TestParamInfo<BackendCase>& info) const {
    return info.param.name;
  }
};

// What a backend said, and whether it said it on the loop's thread.
struct Report {
  bool fix = false;
  long code = -1;  // for a failure
  bool onLoopThread = false;
};

struct RecordingListener : positioning::LocationBackendListener {
  platform::RunLoop* loop = nullptr;
  std::vector<Report> reports;
  std::function<void()> afterReport;

  void backendDidUpdate(std::shared_ptr<const positioning::Fix> fix) override {
    reports.push_back({fix != nullptr, -1, loop->isCurrentThread()});
    if (afterReport) afterReport();
  }
  void backendDidFail(std::shared_ptr<const platform::Error> error) override {
    reports.push_back({false, error ? error->code() : -2, loop->isCurrentThread()});
    if (afterReport) afterReport();
  }
};

// Keeps the loop alive for a while after a stop, so that a late report would be seen.
inline void lingerAfter(platform::RunLoop& loop, std::chrono::milliseconds how) {
  auto hold = std::make_shared<platform::RunLoop::Activity>(loop.hold());
  std::thread([&loop, hold, how] {
    std::this_thread::sleep_for(how);
    loop.post([hold] { hold->release(); });
  }).detach();
}

class BackendConformance : public ::testing::TestWithParam<BackendCase> {
 protected:
  void SetUp() override {
    under_ = GetParam().setUp();
    if (IsSkipped()) return;  // a service the case needs is missing
    ASSERT_NE(under_, nullptr);
    listener_.loop = &loop_;
  }

  // Starts the backend from inside the loop, as the manager does.
  void startOnLoop(positioning::LocationBackend& backend) {
    loop_.post([this, &backend] { backend.start(loop_, listener_); });
    under_->startFeeding();
  }

  platform::RunLoop loop_;
  RecordingListener listener_;
  std::unique_ptr<BackendUnderTest> under_;
};

// A backend made by makeLocationBackend from a setting, with nothing else to prepare.
class SettingBackend : public BackendUnderTest {
 public:
  SettingBackend(std::string setting, bool endsByItself)
      : setting_(std::move(setting)), ends_(endsByItself) {}
  std::unique_ptr<positioning::LocationBackend> make() override {
    return positioning::makeLocationBackend(setting_);
  }
  bool endsByItself() const override { return ends_; }

 private:
  std::string setting_;
  bool ends_;
};

}  // namespace zelmora::test
