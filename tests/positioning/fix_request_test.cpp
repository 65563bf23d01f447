// The location manager's requests for one fix, its thinning of the delegate's fixes and its
// last known position, on the scripted backend and on the fixed and replay backends.
#include <gtest/gtest.h>
#include <unistd.h>
#include <GeographicLib/Geodesic.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/nmea_text.h"
#include "support/scripted_backend.h"
#include "support/watchdog.h"
#include "zelmora/platform/run_loop.h"
#include "zelmora/positioning/fix_request.h"
#include "zelmora/positioning/last_fix_file.h"
#include "zelmora/positioning/location_manager.h"

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using namespace std::chrono_literals;
using zelmora::test::runWithin;
using zelmora::test::ScriptedLocationBackend;
using zp::Error;
using zp::RunLoop;
using zpos::Fix;
using zpos::FixRequest;
using zpos::LocationManager;
using Step = ScriptedLocationBackend::Step;

namespace {

// A fix at latitude `lat` (longitude 0), `age` before now.
std::shared_ptr<const Fix> fixAt(double lat, Fix::Clock::duration age = 0s) {
  // The age goes into the timestamp, which is what a request's maximum age is measured against; a
  // fix made with 10min looks ten minutes old at once, without any waiting.
  return std::make_shared<const Fix>(zpos::FixCoordinate{lat, 0.0}, 10.0, 5.0, -1.0,
                                     Fix::Clock::now() - age);
}

std::shared_ptr<const Error> errorWith(long code) {
  return std::make_shared<const Error>(zpos::kLocationErrorDomain, code, "test");
}

// "fix LAT" or "error CODE".
std::string answerText(const std::shared_ptr<const Fix>& fix,
                       const std::shared_ptr<const Error>& error) {
  // %g drops the trailing zeros, so latitude 1.0 reads "fix 1". If neither a fix nor an error is
  // given the text is "error -1", which matches no expected answer and so shows up as a mismatch.
  char text[64];
  if (fix) {
    std::snprintf(text, sizeof text, "fix %g", fix->coordinate().latitude);
  } else {
    std::snprintf(text, sizeof text, "error %ld", error ? error->code() : -1L);
  }
  return text;
}

// Every report the delegate had, as "fix LAT" or "error CODE".
struct Recorder : zpos::LocationManagerDelegate {
  std::vector<std::string> events;
  void didUpdateToLocation(const std::shared_ptr<LocationManager>&,
                           const std::shared_ptr<const Fix>& fix,
                           const std::shared_ptr<const Fix>&) override {
    events.push_back(answerText(fix, nullptr));
  }
  void didFailWithError(const std::shared_ptr<LocationManager>&,
                        const std::shared_ptr<const Error>& error) override {
    events.push_back(answerText(nullptr, error));
  }
};

// A manager on a scripted backend, which it owns; `backend` stays readable beside it.
struct Scripted {
  ScriptedLocationBackend* backend = nullptr;
  std::shared_ptr<LocationManager> manager;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

  Scripted(RunLoop& loop, std::vector<Step> steps, bool hold) {
    auto owned = std::make_unique<ScriptedLocationBackend>(std::move(steps), hold);
    // Taken before the move below empties `owned`. The manager owns the backend from then on, so
    // this pointer is good only while the manager lives.
    backend = owned.get();
    manager = LocationManager::create(std::move(owned), loop);
    manager->setDelegate(recorder);
  }
};

// A backend the test speaks for: it holds the loop from start() to stop(), and give() hands
// its listener a fix, on the loop's thread.
struct ManualBackend final : zpos::LocationBackend {
  zpos::LocationBackendListener* listener = nullptr;
  RunLoop::Activity activity;
  bool active = false;
  int starts = 0;

  void start(RunLoop& loop, zpos::LocationBackendListener& l) override {
    // A second start while active changes nothing, so `starts` counts real starts and the loop is
    // held once.
    if (active) return;
    active = true;
    ++starts;
    listener = &l;
    activity = loop.hold();
  }
  // Letting go of the hold is what allows run() to return, so a test whose loop ends by itself has
  // shown that the manager stopped this backend.
  void stop() override {
    active = false;
    activity.release();
  }
  std::string name() const override { return "manual"; }
  void give(std::shared_ptr<const Fix> fix) {
    // `active` guards the pointer as well: listener is null until the first start, and after a
    // stop nothing more may be reported. The call goes straight to the listener on the caller's
    // thread, so tests make it from a task on the loop.
    if (active) listener->backendDidUpdate(std::move(fix));
  }
  // A loss of the position (kLocationUnknown).
  void lose() {
    if (active) listener->backendDidFail(errorWith(zpos::kLocationUnknown));
  }
};

// A folder of the test's own, removed after it.
class TempFolder {
 public:
  // The process id and the count together give a new path for each object, in this process and in
  // others running beside it.
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("zelmora-request-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

// --- One fix ---

struct RequestCase {
  const char* name;
  std::vector<Step> steps;
  bool hold;  // the backend holds the loop after its script (a live service that went quiet)
  std::optional<std::chrono::minutes> lastKnownAge;  // a last-fix file with a fix at 10.0
  // The timeout comes first, then the greatest age at which the last known fix will do. Either may
  // be left empty: no limit on the wait, or no use of the last known fix.
  zpos::FixRequestOptions options;
  std::string answer;
  // False where the answer needs no live fix, so that the backend must not be started at all.
  bool backendStarted;
};
// GoogleTest prints a failing parameter through this operator; without it the struct would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const RequestCase& c) {
  return out << c.name;
}

class Request : public ::testing::TestWithParam<RequestCase> {};

TEST_P(Request, IsAnsweredOnceOnTheLoop) {
  const RequestCase& c = GetParam();
  RunLoop loop;
  TempFolder folder;
  Scripted s(loop, c.steps, c.hold);
  if (c.lastKnownAge) {
    // Latitude 10 is used by no script in the table, so "fix 10" can only have come from this
    // file.
    const std::string path = folder.file("last-fix");
    ASSERT_TRUE(zpos::LastFixFile(path).write(*fixAt(10.0, *c.lastKnownAge)));
    s.manager->setLastFixFile(path);
  }
  std::vector<std::string> answers;
  bool onLoop = false;
  bool started = false;
  FixRequest request = s.manager->requestLocation(
      c.options, [&](std::shared_ptr<const Fix> fix, std::shared_ptr<const Error> error) {
        answers.push_back(answerText(fix, error));
        onLoop = loop.isCurrentThread();
      });
  EXPECT_TRUE(answers.empty());  // never from within the call
  EXPECT_TRUE(request.isPending());
  // Queued behind the request's own start: the backend runs then if the request started it.
  loop.post([&] { started = s.backend->isActive(); });
  // In these cases the backend holds the loop after its script and nothing here stops it. The run
  // can therefore return only if the manager stopped the backend after the answer, or never
  // started it.
  ASSERT_TRUE(runWithin(loop, 5s, "the request's answer and the backend's stop"));
  EXPECT_EQ(answers, std::vector<std::string>{c.answer});
  EXPECT_TRUE(onLoop);
  EXPECT_FALSE(request.isPending());
  EXPECT_EQ(started, c.backendStarted);
  // Started for the request only: stopped after it, and the delegate heard nothing.
  EXPECT_FALSE(s.backend->isActive());
  EXPECT_TRUE(s.recorder->events.empty());
}

// The two ages lie either side of a fix ten minutes old: a maximum of 11 minutes takes it and the
// backend stays idle, one of 9 minutes refuses it and the backend's fix 1 answers. Of the
// failures, only a refusal ends a request, with error 1; a loss and a failed service are passed
// over while the time lasts. Error 5 is the answer when the time runs out. A zero timeout with no
// last fix gives it without starting the backend.
INSTANTIATE_TEST_SUITE_P(
    Cases, Request,
    ::testing::Values(
        RequestCase{"AFixInTime", {{fixAt(1.0), nullptr}}, true, {}, {5s, {}}, "fix 1", true},
        RequestCase{"AFixWithoutATimeout", {{fixAt(1.0), nullptr}}, true, {}, {}, "fix 1", true},
        RequestCase{"TheTimeRunsOut", {}, true, {}, {50ms, {}}, "error 5", true},
        RequestCase{"ALossIsNoAnswer",
                    {{nullptr, errorWith(zpos::kLocationUnknown)},
                     {nullptr, errorWith(zpos::kLocationServiceFailed)},
                     {fixAt(2.0), nullptr}},
                    true,
                    {},
                    {5s, {}},
                    "fix 2",
                    true},
        RequestCase{"ARefusalEndsIt",
                    {{nullptr, errorWith(zpos::kLocationDenied)}},
                    true,
                    {},
                    {5s, {}},
                    "error 1",
                    true},
        RequestCase{"TheMaximumAgeMetFromTheLastFix",
                    {{fixAt(1.0), nullptr}},
                    true,
                    std::chrono::minutes(10),
                    {5s, 11min},
                    "fix 10",
                    false},
        RequestCase{"TheLastFixTooOld",
                    {{fixAt(1.0), nullptr}},
                    true,
                    std::chrono::minutes(10),
                    {5s, 9min},
                    "fix 1",
                    true},
        RequestCase{"NoMaximumAgeNeverTakesTheLastFix",
                    {{fixAt(1.0), nullptr}},
                    true,
                    std::chrono::minutes(0),
                    {5s, {}},
                    "fix 1",
                    true},
        RequestCase{"AZeroTimeoutWithoutALastFix", {}, true, {}, {0ms, 1h}, "error 5", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestCancel, ADestroyedRequestIsNeverAnsweredAndStopsTheBackendItStarted) {
  RunLoop loop;
  Scripted s(loop, {}, /*hold=*/true);  // a service that never answers
  int called = 0;
  // Held by pointer so that the request can be destroyed at a chosen moment, from within a task on
  // the loop.
  auto request = std::make_unique<FixRequest>(s.manager->requestLocation(
      {10s, {}}, [&](std::shared_ptr<const Fix>, std::shared_ptr<const Error>) { ++called; }));
  // The outer task is queued behind the request's own start and the inner one a turn later, so the
  // request is destroyed while the backend is running, not while its start still waits.
  loop.post([&] { loop.post([&] { request.reset(); }); });
  // Returns only once the request's hold and the backend's are both let go.
  ASSERT_TRUE(runWithin(loop, 5s, "the cancelled request to let the loop go"));
  EXPECT_EQ(called, 0);
  EXPECT_FALSE(s.backend->isActive());
}

TEST(RequestCancel, FromAnotherThreadNoCallFollowsTheDestruction) {
  RunLoop loop;
  Scripted s(loop, {}, /*hold=*/true);
  // Atomic because one thread destroys the request while the callback belongs to the loop's
  // thread. `destroyed` is set only after reset() has returned, so a callback that sees it true
  // came too late.
  std::atomic<int> called{0};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> calledAfter{false};
  auto request = std::make_unique<FixRequest>(s.manager->requestLocation(
      {10s, {}}, [&](std::shared_ptr<const Fix>, std::shared_ptr<const Error>) {
        if (destroyed) calledAfter = true;
        ++called;
      }));
  std::thread other([&] {
    request.reset();
    destroyed = true;
  });
  // Joined before the loop runs, so the request is already gone when its queued start comes up.
  // The run then has to end with no hold left behind, by the request or by the backend.
  other.join();
  ASSERT_TRUE(runWithin(loop, 5s, "the cancelled request to let the loop go"));
  EXPECT_EQ(called, 0);
  EXPECT_FALSE(calledAfter);
  EXPECT_FALSE(s.backend->isActive());
}

TEST(RequestMany, OneFixAnswersAllThatWaitAndEachTimesOutOnItsOwn) {
  RunLoop loop;
  TempFolder folder;
  auto owned = std::make_unique<ManualBackend>();
  ManualBackend& backend = *owned;
  auto manager = LocationManager::create(std::move(owned), loop);
  const std::string path = folder.file("last-fix");
  // One minute old, within the two minutes that "known" accepts. The other four requests name no
  // maximum age, so this fix is no answer to them.
  ASSERT_TRUE(zpos::LastFixFile(path).write(*fixAt(10.0, 1min)));
  manager->setLastFixFile(path);
  std::vector<std::string> answers;
  auto record = [&answers](const char* who) {
    return [&answers, who](std::shared_ptr<const Fix> fix, std::shared_ptr<const Error> error) {
      answers.push_back(std::string(who) + " " + answerText(fix, error));
    };
  };
  FixRequest a = manager->requestLocation({5s, {}}, record("a"));
  // No timeout at all: it waits until a fix comes, however long that takes.
  FixRequest b = manager->requestLocation({}, record("b"));
  FixRequest quick = manager->requestLocation({20ms, {}}, record("quick"));
  FixRequest known = manager->requestLocation({5s, 2min}, record("known"));
  FixRequest cancelled = manager->requestLocation({5s, {}}, record("cancelled"));
  std::thread later([&] {
    // Ten times the 20 ms of "quick", which has run out by then, and far below the 5 s of the
    // others.
    std::this_thread::sleep_for(200ms);
    loop.post([&] {
      // Cancelled in the same task, just before the fix, so the request waits like the others
      // until the last moment and must still be left out.
      cancelled.cancel();
      backend.give(fixAt(3.0));
    });
  });
  const bool returned = runWithin(loop, 5s, "the answers and the backend's stop");
  // The join comes before the check of `returned`, because a failed ASSERT leaves the function,
  // and destroying a thread that is still joinable ends the whole program.
  later.join();
  ASSERT_TRUE(returned);
  // The order is part of the check: "known" is answered from the file, "quick" runs out after 20
  // ms, and at 200 ms one fix answers "a" and "b" in the order they were asked. "cancelled" does
  // not appear.
  EXPECT_EQ(answers,
            (std::vector<std::string>{"known fix 10", "quick error 5", "a fix 3", "b fix 3"}));
  // Five requests share a single start of the backend.
  EXPECT_EQ(backend.starts, 1);
  EXPECT_FALSE(backend.active);  // nobody needs it any more
}

// --- The last known position ---

// After each event, the manager's location() and lastKnownLocation(): "fix LAT" or "none".
struct KnownCase {
  const char* name;
  std::string events;  // f: a fix at the next latitude (1, 2, ...); l: a loss; F: the file set
  std::vector<std::string> after;  // "LOCATION / LAST KNOWN", one for each event
};
std::ostream& operator<<(std::ostream& out, const KnownCase& c) {
  return out << c.name;
}

class LastKnown : public ::testing::TestWithParam<KnownCase> {};

TEST_P(LastKnown, IsTheLatestFixThroughLossesElseTheFilesBeforeAny) {
  const KnownCase& c = GetParam();
  RunLoop loop;
  TempFolder folder;
  const std::string path = folder.file("last-fix");
  // Latitude 50 stays clear of the fixes given below, which count up from 1, so the text tells
  // whether a position came from the file or from the backend.
  ASSERT_TRUE(zpos::LastFixFile(path).write(*fixAt(50.0)));
  auto owned = std::make_unique<ManualBackend>();
  ManualBackend& backend = *owned;
  auto manager = LocationManager::create(std::move(owned), loop);
  auto text = [](const std::shared_ptr<const Fix>& fix) {
    return fix ? answerText(fix, nullptr) : std::string("none");
  };
  std::vector<std::string> seen;
  // All the events happen in one task, so each state is read straight after its event with nothing
  // else run between. give() speaks only while the backend is active, so the manager has to have
  // started it by the time startUpdatingLocation() returns.
  loop.post([&] {
    manager->startUpdatingLocation();
    double latitude = 0.0;
    for (const char event : c.events) {
      if (event == 'f') backend.give(fixAt(++latitude));
      if (event == 'l') backend.lose();
      if (event == 'F') manager->setLastFixFile(path);
      seen.push_back(text(manager->location()) + " / " + text(manager->lastKnownLocation()));
    }
    // Without this the backend would go on holding the loop and the run would reach its bound.
    manager->stopUpdatingLocation();
  });
  ASSERT_TRUE(runWithin(loop, 5s, "the events and the backend's stop"));
  EXPECT_EQ(seen, c.after);
}

// location() goes to none at a loss, while lastKnownLocation() keeps the latest fix. In "fFlF" the
// fix at 1 comes first, so setting the file changes nothing, and after the loss the last known
// position is still 1, not the file's 50, even when the file is set again. In "Flf" the file's 50
// stands through the loss until the first fix replaces it.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastKnown,
    ::testing::Values(KnownCase{"EachFixAndTheLossesAfterIt",
                                "fllfl",
                                {"fix 1 / fix 1", "none / fix 1", "none / fix 1", "fix 2 / fix 2",
                                 "none / fix 2"}},
                      KnownCase{"TheFileBeforeAnyFixAndThroughALoss",
                                "Flf",
                                {"none / fix 50", "none / fix 50", "fix 1 / fix 1"}},
                      KnownCase{"TheFileNeverOverAFix",
                                "fFlF",
                                {"fix 1 / fix 1", "fix 1 / fix 1", "none / fix 1", "none / fix 1"}},
                      KnownCase{"ALossBeforeAnything", "lf", {"none / none", "fix 1 / fix 1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestMany, ABackendStartedForTheDelegateRunsOnAfterTheAnswer) {
  RunLoop loop;
  auto owned = std::make_unique<ManualBackend>();
  ManualBackend& backend = *owned;
  auto manager = LocationManager::create(std::move(owned), loop);
  auto recorder = std::make_shared<Recorder>();
  manager->setDelegate(recorder);
  // This makes the delegate a user of the backend beside the request, so the answer to the request
  // alone must not stop it.
  manager->startUpdatingLocation();
  std::vector<std::string> answers;
  FixRequest request = manager->requestLocation(
      {5s, {}}, [&](std::shared_ptr<const Fix> fix, std::shared_ptr<const Error> error) {
        // The assignment below replaces the handle of the very request being answered, while its
        // callback is still running. `request` is captured by reference and outlives the loop's
        // run.
        answers.push_back(answerText(fix, error));
        // Asked again from within the answer: a new request, answered by the next fix.
        request = manager->requestLocation(
            {5s, {}}, [&](std::shared_ptr<const Fix> next, std::shared_ptr<const Error> e) {
              answers.push_back("again " + answerText(next, e));
            });
      });
  loop.post([&] {
    backend.give(fixAt(1.0));
    // The second fix waits for another turn of the loop, by which time the first answer has been
    // given and the new request is waiting. Given at once, it could come before there was anyone
    // to take it.
    loop.post([&] {
      EXPECT_TRUE(backend.active);
      backend.give(fixAt(2.0));
      // The second request has its answer and the delegate now leaves too, so nobody needs the
      // backend and the loop can return.
      manager->stopUpdatingLocation();
    });
  });
  ASSERT_TRUE(runWithin(loop, 5s, "the answers and the backend's stop"));
  EXPECT_EQ(answers, (std::vector<std::string>{"fix 1", "again fix 2"}));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"fix 1", "fix 2"}));
  EXPECT_FALSE(backend.active);
}

// --- Thinning ---

const Fix::Clock::time_point kT0 = Fix::Clock::now() - 1h;

// A fix `metres` north of 48°N 2°E along the geodesic, `seconds` after kT0.
std::shared_ptr<const Fix> fixNorth(double metres, double seconds) {
  double lat = 0.0, lon = 0.0;
  // Azimuth 0 is due north. The point is computed on the WGS84 ellipsoid because the cases turn on
  // millimetres: 19.999 m and 20.001 m must fall on either side of a 20 m threshold, which a rough
  // number of metres per degree would not ensure.
  GeographicLib::Geodesic::WGS84().Direct(48.0, 2.0, 0.0, metres, lat, lon);
  // The seconds are cut to the clock's own tick, so fractions such as 0.999 stay below a full
  // second. kT0 lies an hour back and the steps reach 10 s at most, so no fix is dated in the
  // future.
  return std::make_shared<const Fix>(zpos::FixCoordinate{lat, lon}, 0.0, 5.0, -1.0,
                                     kT0 + std::chrono::duration_cast<Fix::Clock::duration>(
                                               std::chrono::duration<double>(seconds)));
}

Step fixStep(double metres, double seconds) {
  return {fixNorth(metres, seconds), nullptr};
}

Step lossStep() {
  return {nullptr, errorWith(zpos::kLocationUnknown)};
}

// `delivered` names what reached the delegate as "step INDEX", the index counted in `steps`, or
// "error CODE", in the order of arrival.
struct ThinCase {
  const char* name;
  std::chrono::milliseconds interval;
  double distance;
  std::vector<Step> steps;
  std::vector<std::string> delivered;  // "fix METRES@SECONDS" or "error CODE"
};
std::ostream& operator<<(std::ostream& out, const ThinCase& c) {
  return out << c.name;
}

// What reached the delegate, named by the step that gave it.
std::vector<std::string> deliveredSteps(const std::vector<Step>& steps,
                                        const std::vector<std::shared_ptr<const Fix>>& fixes,
                                        const std::vector<long>& errors, const std::string& order) {
  // Turns the recorded calls back into script steps. With order "feef" the first fix is looked up
  // among the steps, then two errors are taken, then the second fix: "step 0", "error 0", "error
  // 0", "step 4". The two counters advance separately, as fixes and errors are kept in separate
  // lists.
  std::vector<std::string> named;
  std::size_t f = 0, e = 0;
  for (const char kind : order) {
    if (kind == 'e') {
      named.push_back("error " + std::to_string(errors[e++]));
      continue;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // Compares the pointers, not the positions: two steps may hold equal fixes, as in
      // NothingSetDeliversAll, and still be told apart. It also means that the manager must hand
      // on the backend's own object; a copy would match no step and be missing from the list.
      if (steps[i].location == fixes[f]) named.push_back("step " + std::to_string(i));
    }
    ++f;
  }
  return named;
}

struct FixRecorder : zpos::LocationManagerDelegate {
  std::vector<std::shared_ptr<const Fix>> fixes;
  std::vector<long> errors;
  // One letter for each call, 'f' or 'e', which keeps how the two lists were interleaved.
  std::string order;
  // Runs parallel to `fixes`: olds[i] is what came as the previous location along with fixes[i].
  std::vector<std::shared_ptr<const Fix>> olds;
  void didUpdateToLocation(const std::shared_ptr<LocationManager>&,
                           const std::shared_ptr<const Fix>& fix,
                           const std::shared_ptr<const Fix>& old) override {
    fixes.push_back(fix);
    olds.push_back(old);
    order += 'f';
  }
  void didFailWithError(const std::shared_ptr<LocationManager>&,
                        const std::shared_ptr<const Error>& error) override {
    errors.push_back(error->code());
    order += 'e';
  }
};

class Thinning : public ::testing::TestWithParam<ThinCase> {};

TEST_P(Thinning, WithholdsOnlyWhatTheThresholdsSay) {
  const ThinCase& c = GetParam();
  RunLoop loop;
  // The script does not hold the loop, so the run returns after the last step without a stop.
  auto manager = LocationManager::create(std::make_unique<ScriptedLocationBackend>(c.steps), loop);
  auto recorder = std::make_shared<FixRecorder>();
  manager->setDelegate(recorder);
  manager->setMinimumInterval(c.interval);
  manager->setMinimumDistance(c.distance);
  manager->startUpdatingLocation();
  ASSERT_TRUE(runWithin(loop, 5s, "the script's end"));
  EXPECT_EQ(deliveredSteps(c.steps, recorder->fixes, recorder->errors, recorder->order),
            c.delivered);
  // oldLocation is the fix the delegate had before, null after a loss.
  std::shared_ptr<const Fix> previous;
  // Goes through the calls again, keeping what the delegate last had. A withheld fix does not
  // count: in AnInterval, step 3 must come with step 0 as its old location, not with step 2. The
  // first fix comes with null.
  std::size_t f = 0;
  for (const char kind : recorder->order) {
    if (kind == 'e') {
      previous.reset();
      continue;
    }
    EXPECT_EQ(recorder->olds[f], previous) << "fix " << f;
    previous = recorder->fixes[f++];
  }
  // The manager's latest and last known fixes are the backend's, withheld or not.
  std::shared_ptr<const Fix> last;
  // The last fix of the script counts even if the delegate never got it, as with step 1 of
  // TheFirstFixAtOnce.
  for (const auto& step : c.steps) {
    if (step.location) last = step.location;
  }
  EXPECT_EQ(manager->lastKnownLocation(), last);
}

// Thresholds count from the last fix delivered, and reaching one exactly is enough. AnInterval:
// 0.5 and 0.999 s are withheld, 1.0 passes, 1.5 is only 0.5 s later, 2.2 is 1.2 s later and
// passes. A fix dated before the last delivered one passes, so 5 s after 10 s comes through and
// 5.5 does not. BothMustPass: 30 m at 0.5 s is too soon, 5 m at 2 s too near, 30 m at 3 s passes.
// A loss clears the comparison: step 4, just 1 m from step 0, is delivered, and step 5 is measured
// from it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Thinning,
    ::testing::Values(
        ThinCase{"NothingSetDeliversAll",
                 0ms,
                 0.0,
                 {fixStep(0, 0), fixStep(0, 0), fixStep(1, 0.1)},
                 {"step 0", "step 1", "step 2"}},
        ThinCase{"TheFirstFixAtOnce", 1h, 1e6, {fixStep(0, 0), fixStep(10, 1)}, {"step 0"}},
        ThinCase{"AnInterval",
                 1000ms,
                 0.0,
                 {fixStep(0, 0), fixStep(0, 0.5), fixStep(0, 0.999), fixStep(0, 1.0),
                  fixStep(0, 1.5), fixStep(0, 2.2)},
                 {"step 0", "step 3", "step 5"}},
        ThinCase{"AClockSetBackIsNotStarved",
                 1000ms,
                 0.0,
                 {fixStep(0, 10), fixStep(0, 5), fixStep(0, 5.5)},
                 {"step 0", "step 1"}},
        ThinCase{"ADistanceJustUnderAndOver",
                 0ms,
                 20.0,
                 // Each measured from the last one delivered: 3 is 19.999 m from 2, 4 is 20.001.
                 {fixStep(0, 0), fixStep(19.999, 1), fixStep(20.001, 2), fixStep(40.0, 3),
                  fixStep(40.002, 4)},
                 {"step 0", "step 2", "step 4"}},
        ThinCase{"BothMustPass",
                 1000ms,
                 20.0,
                 {fixStep(0, 0), fixStep(30, 0.5), fixStep(5, 2), fixStep(30, 3)},
                 {"step 0", "step 3"}},
        ThinCase{
            "ALossPassesAndTheNextFixComesAtOnce",
            10000ms,
            100.0,
            {fixStep(0, 0), fixStep(500, 1), lossStep(), lossStep(), fixStep(1, 2), fixStep(2, 3)},
            {"step 0", "error 0", "error 0", "step 4"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThinningSettings, ReadBackClampedAtZero) {
  RunLoop loop;
  auto manager =
      LocationManager::create(std::make_unique<ScriptedLocationBackend>(std::vector<Step>{}), loop);
  EXPECT_EQ(manager->minimumInterval(), 0ms);
  EXPECT_EQ(manager->minimumDistance(), 0.0);
  manager->setMinimumInterval(-5ms);
  // NaN is neither below nor above zero, so a plain test for "less than 0" would let it through;
  // it has to read back as 0 like a negative distance.
  manager->setMinimumDistance(std::nan(""));
  EXPECT_EQ(manager->minimumInterval(), 0ms);
  EXPECT_EQ(manager->minimumDistance(), 0.0);
  manager->setMinimumInterval(1500ms);
  manager->setMinimumDistance(-3.0);
  EXPECT_EQ(manager->minimumInterval(), 1500ms);
  EXPECT_EQ(manager->minimumDistance(), 0.0);
}

// The fixed backend gives the same place at every start: the first fix of each start is
// delivered however close it is to the one before.
TEST(ThinningOnBackends, TheFixedBackendsFixAtEveryStart) {
  RunLoop loop;
  auto manager = LocationManager::create(zpos::makeLocationBackend("fixed:48.5,-2.25"), loop);
  auto recorder = std::make_shared<FixRecorder>();
  manager->setDelegate(recorder);
  // Either threshold alone would withhold the second fix, which is at the same place and moments
  // later; it arrives only because a new start begins the comparison afresh.
  manager->setMinimumDistance(1000.0);
  manager->setMinimumInterval(1h);
  for (int run = 0; run < 2; ++run) {
    manager->startUpdatingLocation();
    // The fixed backend lets the loop go after its one fix, so the same loop runs to its end
    // twice, once for each start.
    ASSERT_TRUE(runWithin(loop, 5s, "the fixed fix"));
    manager->stopUpdatingLocation();
  }
  EXPECT_EQ(recorder->fixes.size(), 2u);
}

// A replay is thinned by its own times, whatever its speed.
TEST(ThinningOnBackends, AReplayByItsOwnTimes) {
  TempFolder folder;
  const std::string path = folder.file("walk.nmea");
  {
    // The inner block closes the stream, so the whole log is written out before a backend opens
    // it.
    std::ofstream out(path);
    for (int s = 0; s < 10; ++s) {
      char body[128];
      // One fix a second from 08:00:00 to 08:00:09, each 0.0001 minute of latitude, under 20 cm,
      // north of the one before. No minimum distance is set, so only the times matter.
      std::snprintf(body, sizeof body,
                    "GPGGA,0800%02d,4830.%04d,N,00215.0000,W,1,08,1.0,12.0,M,,M,,", s, s);
      out << zelmora::test::withChecksum(body) << "\r\n";
    }
  }
  RunLoop loop;
  auto manager =
      LocationManager::create(zpos::makeLocationBackend("nmea:" + path + "?speed=1000"), loop);
  auto recorder = std::make_shared<FixRecorder>();
  manager->setDelegate(recorder);
  // At this speed the ten fixes pass in far less than 3 s of real time. Measured by the wall clock
  // only the first would be delivered; measured by their timestamps, every third one is.
  manager->setMinimumInterval(3000ms);
  manager->startUpdatingLocation();
  ASSERT_TRUE(runWithin(loop, 5s, "the replay's end"));
  std::vector<long> seconds;
  for (const auto& fix : recorder->fixes) {
    // Only the second within the minute is kept. GGA sentences carry a time of day but no date, so
    // the full timestamp depends on a day that the log does not give.
    seconds.push_back(static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(fix->timestamp().time_since_epoch())
            .count() %
        60));
  }
  EXPECT_EQ(seconds, (std::vector<long>{0, 3, 6, 9}));
}

}  // namespace
