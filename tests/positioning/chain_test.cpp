// A list of backends used as one (SETTING,SETTING,...): the order it falls through, a member
// that fails or says nothing, the better one coming back, and settings whose parts are bad.
// Each member gives fixes at a place of its own, so the latitude tells who delivered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "backends/chain.h"
#include "support/fake_gpsd.h"
#include "support/scripted_backend.h"
#include "support/watchdog.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/location_manager.h"

namespace zelmora::test {
namespace {

using namespace std::chrono_literals;
using platform::RunLoop;
using positioning::Fix;
using positioning::kLocationErrorDomain;
using positioning::LocationBackend;
using Step = ScriptedLocationBackend::Step;

std::shared_ptr<const Fix> fixAt(double latitude) {
  return std::make_shared<const Fix>(positioning::FixCoordinate{latitude, 2.0}, 0.0, 5.0, -1.0,
                                     Fix::Clock::now());
}

Step fixStep(double latitude) {
  return {fixAt(latitude), nullptr};
}

Step failStep(long code) {
  return {nullptr, std::make_shared<const platform::Error>(kLocationErrorDomain, code, "scripted")};
}

// Records what reaches the program, one word each ("fix 3", "fail 2", "open gpsd at …",
// "retry 2"), and stops the backend once `done` says so.
struct Recorder final : positioning::LocationBackendListener {
  LocationBackend* backend = nullptr;
  std::function<bool(const Recorder&)> done;
  std::vector<std::string> events;
  std::vector<std::string> failures;  // their texts

  void add(std::string event) {
    events.push_back(std::move(event));
    if (done && done(*this)) backend->stop();
  }
  void backendDidUpdate(std::shared_ptr<const Fix> fix) override {
    add(fmt::format("fix {:g}", fix->coordinate().latitude));
  }
  void backendDidFail(std::shared_ptr<const platform::Error> error) override {
    failures.push_back(error->localizedDescription().str());
    add(fmt::format("fail {}", error->code()));
  }
  void backendDidOpen(const std::string& description) override { add("open " + description); }
  void backendWillRetry(std::shared_ptr<const platform::Error> error,
                        std::chrono::milliseconds) override {
    add(fmt::format("retry {}", error->code()));
  }
  std::size_t count(const std::string& event) const {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
  }
};

// Each test's loop, which outlives the backends the test makes.
class Chain : public ::testing::Test {
 protected:
  // Runs the backend until it lets the loop go (by itself, or once the recorder's `done` has
  // stopped it).
  void runToEnd(LocationBackend& backend, Recorder& recorder, const std::string& what,
                std::chrono::milliseconds bound = 5s) {
    recorder.backend = &backend;
    backend.start(loop, recorder);
    runWithin(loop, bound, what);
  }

  RunLoop loop;
};

std::unique_ptr<LocationBackend> chainOf(std::vector<std::unique_ptr<LocationBackend>> members,
                                         std::chrono::milliseconds silence = 10s) {
  return positioning::makeChainBackend(std::move(members), "test chain", silence);
}

std::unique_ptr<LocationBackend> scripted(std::vector<Step> steps, bool hold = false) {
  return std::make_unique<ScriptedLocationBackend>(std::move(steps), hold);
}

TEST_F(Chain, FallsThroughInOrderAndStartsNoMoreThanItNeeds) {
  auto fourth = std::make_unique<ScriptedLocationBackend>(std::vector<Step>{fixStep(4)}, true);
  ScriptedLocationBackend* last = fourth.get();
  std::vector<std::unique_ptr<LocationBackend>> members;
  members.push_back(scripted({failStep(positioning::kLocationServiceFailed)}));
  members.push_back(scripted({failStep(positioning::kLocationUnknown)}));
  members.push_back(scripted({fixStep(3)}, true));
  members.push_back(std::move(fourth));
  auto chain = chainOf(std::move(members));
  Recorder recorder;
  bool lastStarted = true;
  recorder.done = [&](const Recorder& r) {
    lastStarted = last->isActive();
    return r.count("fix 3") == 1;
  };
  runToEnd(*chain, recorder, "the third member's fix");
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"fix 3"}));
  EXPECT_FALSE(lastStarted) << "a member after the one that gives fixes was started";
}

TEST_F(Chain, AFailureReachesTheProgramOnlyOnceEveryMemberIsPassedOver) {
  std::vector<std::unique_ptr<LocationBackend>> members;
  members.push_back(scripted({failStep(positioning::kLocationServiceFailed)}));
  members.push_back(scripted({failStep(positioning::kLocationDenied)}));
  auto chain = chainOf(std::move(members));
  Recorder recorder;
  // Both members end after their failure, and so does the list: the loop returns by itself.
  runToEnd(*chain, recorder, "the list to let the loop go");
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"fail 1"}));
}

TEST_F(Chain, AMemberSilentSinceItsStartIsPassedOverAfterTheBound) {
  std::vector<std::unique_ptr<LocationBackend>> members;
  members.push_back(scripted({}, true));  // says nothing, ever
  members.push_back(scripted({fixStep(2)}, true));
  auto chain = chainOf(std::move(members), 200ms);
  Recorder recorder;
  recorder.done = [](const Recorder& r) { return r.count("fix 2") == 1; };
  const auto began = std::chrono::steady_clock::now();
  runToEnd(*chain, recorder, "the second member's fix");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"fix 2"}));
}

TEST_F(Chain, AMemberStillAfterItsFixIsNotPassedOver) {
  // A service that tells a position only when it changes (GeoClue) keeps it.
  std::vector<std::unique_ptr<LocationBackend>> members;
  members.push_back(scripted({fixStep(1)}, true));
  members.push_back(scripted({fixStep(2)}, true));
  auto chain = chainOf(std::move(members), 50ms);
  Recorder recorder;
  recorder.backend = chain.get();
  chain->start(loop, recorder);
  std::thread later([&] {
    std::this_thread::sleep_for(400ms);  // many times the bound
    loop.post([&] { chain->stop(); });
  });
  runWithin(loop, 5s, "the list to be stopped");
  later.join();
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"fix 1"}));
}

// A gpsd TPV of a 3D fix at `latitude`, `second` seconds into a minute.
std::string tpvAt(double latitude, int second) {
  return fmt::format(
      "{{\"class\":\"TPV\",\"device\":\"/dev/ttyACM0\",\"mode\":3,"
      "\"time\":\"2026-12-22T16:30:{:02}.000Z\",\"lat\":{},\"lon\":2.0,\"altMSL\":1.0,"
      "\"eph\":5.0}}\r\n",
      second, latitude);
}

TEST_F(Chain, TheBetterOneTakesOverAgainEachTimeItIsBack) {
  // gpsd gives 1, goes away; gives 3, goes away; gives 4 and stays. In between the fixed
  // position (2) is given, the second time from what the list kept of it.
  FakeGpsd gpsd([&](int index, int fd) {
    const double latitudes[] = {1, 3, 4};
    if (index > 2) return true;
    gpsd.write(fd, kGpsdGreeting + tpvAt(latitudes[index], index));
    if (index == 1) std::this_thread::sleep_for(200ms);  // a fix in charge for a while
    return index == 2;
  });
  auto chain = positioning::makeLocationBackend(gpsd.setting() + ",fixed:2,2");
  Recorder recorder;
  recorder.done = [](const Recorder& r) { return r.count("fix 4") == 1; };
  runToEnd(*chain, recorder, "gpsd's third fix");
  const std::string atGpsd = "open gpsd at 127.0.0.1:" + std::to_string(gpsd.port());
  // Only the first retry is told: after it, the fixed position is there to give.
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{atGpsd, "fix 1", "retry 2", "open the fixed position 2,2",
                                      "fix 2", atGpsd, "fix 3", "open the fixed position 2,2",
                                      "fix 2", atGpsd, "fix 4"}));
}

TEST_F(Chain, AGpsdSilentForItsTimeoutHandsOverToTheNext) {
  FakeGpsd gpsd([&](int index, int fd) {
    if (index == 0) gpsd.write(fd, kGpsdGreeting + tpvAt(1, 0));
    return true;  // and then nothing
  });
  auto chain = positioning::makeLocationBackend(gpsd.setting() + "?timeout=0.3,fixed:2,2");
  Recorder recorder;
  recorder.done = [](const Recorder& r) { return r.count("fix 2") == 1; };
  runToEnd(*chain, recorder, "the fixed position after gpsd's silence");
  EXPECT_EQ(recorder.count("fix 1"), 1u);
  EXPECT_EQ(recorder.events.back(), "fix 2");
  EXPECT_EQ(recorder.count("fail 0"), 0u) << "the list had a position to give";
}

struct SplitCase {
  const char* setting;
  std::vector<std::string> parts;
};

TEST_F(Chain, ASettingIsSplitOnlyWhereASchemeFollowsItsComma) {
  const SplitCase cases[] = {
      {"gpsd,geoclue,fixed:48.85,2.35", {"gpsd", "geoclue", "fixed:48.85,2.35"}},
      {"fixed:48.85,2.35,100,5", {"fixed:48.85,2.35,100,5"}},
      {"fixed:1,2,fixed:3,4", {"fixed:1,2", "fixed:3,4"}},
      {"gpsd://[::1]:2947?timeout=2,geoclue:org.example.Maps?accuracy=city,auto",
       {"gpsd://[::1]:2947?timeout=2", "geoclue:org.example.Maps?accuracy=city", "auto"}},
      {"nmea:/var/log/a,b.nmea,gpsd", {"nmea:/var/log/a,b.nmea", "gpsd"}},
      {"nmea:/tmp/x,gpsdata,nmeax", {"nmea:/tmp/x,gpsdata,nmeax"}},  // no scheme of that name
      {"gpsd,,geoclue", {"gpsd,", "geoclue"}},
      {"", {""}},
  };
  for (const SplitCase& c : cases) {
    std::vector<std::string> got;
    for (auto part : positioning::splitLocationList(c.setting)) got.emplace_back(part);
    EXPECT_EQ(got, c.parts) << c.setting;
  }
}

struct BadCase {
  const char* setting;
  const char* says;
};

TEST_F(Chain, APartThatCannotBeUnderstoodMakesTheListABadSetting) {
  const BadCase cases[] = {
      {"gpsd,fixed:1", "part 2 \"fixed:1\": expected fixed:LAT,LON[,ALT[,ACC]]"},
      {"fixed:91,0,gpsd", "part 1 \"fixed:91,0\": latitude or longitude out of range"},
      {"gps,geoclue", "part 1 \"gps\": unknown location backend"},
      {"geoclue,gpsd?timeout=0", "part 2 \"gpsd?timeout=0\": the timeout must be"},
      {"gpsd,,geoclue", "part 1 \"gpsd,\": unknown location backend"},
      {"fixed:1,2,nmea:", "part 2 \"nmea:\": expected nmea:PATH"},
      {"geoclue,auto?bogus=1", "part 2 \"auto?bogus=1\": unknown parameter \"bogus\""},
  };
  for (const BadCase& c : cases) {
    auto backend = positioning::makeLocationBackend(c.setting);
    Recorder recorder;
    runToEnd(*backend, recorder, std::string("the failure of ") + c.setting);
    ASSERT_EQ(recorder.events.size(), 1u) << c.setting;
    EXPECT_EQ(recorder.events[0], "fail 3") << c.setting;
    EXPECT_NE(recorder.failures[0].find(c.says), std::string::npos) << recorder.failures[0];
  }
}

}  // namespace
}  // namespace zelmora::test
