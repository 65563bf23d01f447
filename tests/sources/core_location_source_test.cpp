/*
 * Drives a location source in two ways, by calling its delegate methods directly and by playing
 * scripted or recorded fixes through the main run loop, then checks its current coordinate, last
 * fix, last error and posted notifications. A fix or a lost position becomes a coordinate that is
 * stored and posted as the notification's object, with the source in the user info. Other failures
 * are logged and presented instead, and post nothing. The notification center, the main run loop
 * and the shared application belong to the whole process, so observers are removed and
 * applications installed for a scope. Backend reports arrive only while the loop runs, so a test
 * runs it before reading results.
 */
#include "zelmora/sources/core_location_source.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/scoped_env.h"
#include "support/watchdog.h"

#include "support/scripted_backend.h"

#include <vector>

#include "support/log_capture.h"
#include "zelmora/platform/application.h"
#include "zelmora/platform/notification_center.h"
#include "zelmora/platform/run_loop.h"

namespace zp = zelmora::platform;
namespace zpos = zelmora::positioning;
using zp::Error;
using zp::Text;
using zpos::Fix;
using zpos::LocationManager;

namespace {

// Each call makes a separate object with its own time, so two fixes with equal numbers are still
// two fixes. The accuracy given here comes out as the coordinate's precision.
std::shared_ptr<const Fix> fix(double lat, double lon, double alt, double accuracy) {
  return std::make_shared<const Fix>(zpos::FixCoordinate{lat, lon}, alt, accuracy, -1.0,
                                     Fix::Clock::now());
}

// The manager owns the backend. A step holds a fix or an error, with null for the other; an empty
// list gives a manager that reports nothing by itself, for tests that call the delegate methods
// themselves.
std::shared_ptr<LocationManager> scripted(
    std::vector<zelmora::test::ScriptedLocationBackend::Step> steps) {
  return LocationManager::create(
      std::make_unique<zelmora::test::ScriptedLocationBackend>(std::move(steps)));
}

// Keeps every update notification it receives.
class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    // The null object means updates are received whatever coordinate they carry, including none.
    id_ = zp::NotificationCenter::defaultCenter().addObserver(
        kZMLocationUpdate, nullptr, [this](const zp::Notification& n) {
          // The handler is only lent the notification, so a new one is built around the same
          // object and user info to outlast the post.
          received.push_back(
              std::make_shared<zp::Notification>(n.name(), n.object(), n.userInfo()));
        });
  }
  // The observer captures this fixture, so it has to go before the fixture does; a later test's
  // update would otherwise call into a destroyed object.
  void TearDown() override { zp::NotificationCenter::defaultCenter().removeObserver(id_); }

  std::shared_ptr<ZMCoreLocationSource> newSource() {
    return ZMCoreLocationSource::create(scripted({}));
  }

  std::vector<std::shared_ptr<zp::Notification>> received;

 private:
  zp::NotificationCenter::ObserverId id_ = 0;
};

// Before any fix both accuracies are 2147483647, the largest 32-bit signed integer, and there is
// no current coordinate. The conversion back to a CLLocation answers null even for a real
// coordinate.
TEST_F(Updates, AnswersItsValues) {
  auto source = newSource();
  EXPECT_EQ(source->sourceName(), Text("CoreLocation"));
  EXPECT_EQ(source->sourceType(), Text("WiGPS"));
  EXPECT_EQ(source->sourceAccuracy(), 100.0);
  EXPECT_TRUE(source->providesCoordinateUpdates());
  EXPECT_EQ(source->horizontalAccuracy(), 2147483647.0);
  EXPECT_EQ(source->verticalAccuracy(), 2147483647.0);
  EXPECT_EQ(source->currentCoordinates(), nullptr);
  EXPECT_FALSE(source->knowsCurrentCoordinates());
  EXPECT_EQ(ZMCoreLocationSource::ZMLocationToCLLocation(ZMCoordinate::coordinate()), nullptr);
  EXPECT_EQ(ZMCoreLocationSource::ZMLocationToCLLocation(nullptr), nullptr);
}

// create() gives a new source with its own manager each time, while coreLocationSource() keeps
// answering the same one. Creating a source also makes it its manager's delegate, which is how
// fixes reach it.
TEST_F(Updates, EveryNewSourceHasAManagerOfItsOwn) {
  auto a = ZMCoreLocationSource::create();
  auto b = ZMCoreLocationSource::create();
  EXPECT_NE(a, b);
  ASSERT_NE(a->manager(), nullptr);
  EXPECT_NE(a->manager(), b->manager());
  EXPECT_NE(a, ZMCoreLocationSource::coreLocationSource());
  EXPECT_EQ(ZMCoreLocationSource::coreLocationSource(), ZMCoreLocationSource::coreLocationSource());
  EXPECT_EQ(a->manager()->delegate(), std::static_pointer_cast<zpos::LocationManagerDelegate>(a));
}

TEST_F(Updates, AFixBecomesTheCurrentCoordinateAndIsPostedOnce) {
  auto source = newSource();
  source->didUpdateToLocation(source->manager(), fix(48.5, -2.25, 12.0, 65.0), nullptr);
  auto current = source->currentCoordinates();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->latitude(), 48.5);
  EXPECT_EQ(current->longitude(), -2.25);
  EXPECT_EQ(current->altitude(), 12.0);
  EXPECT_EQ(current->precision(), 65.0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]->object(), current);
  ASSERT_NE(received[0]->userInfo(), nullptr);
  EXPECT_EQ(received[0]->userInfo()->count(), 1u);
  EXPECT_EQ(received[0]->userInfo()->objectForKey(kZMLocationSource), source);
}

TEST_F(Updates, ConversionTakesTheValuesUnchanged) {
  // Latitude 95 and longitude -400 lie outside the usual ranges on purpose: the conversion neither
  // clamps, wraps nor refuses them, and negative altitude and accuracy pass through as well.
  auto c = ZMCoreLocationSource::CLLocationToZMCoordinate(fix(95.0, -400.0, -1.0, -1.0));
  EXPECT_EQ(c->latitude(), 95.0);
  EXPECT_EQ(c->longitude(), -400.0);
  EXPECT_EQ(c->altitude(), -1.0);
  EXPECT_EQ(c->precision(), -1.0);
  EXPECT_EQ(c->className(), "ZMCoordinate");
}

// Equal values are not merged: a receiver standing still goes on producing updates, each with a
// coordinate object of its own.
TEST_F(Updates, TwoEqualFixesGiveTwoNotifications) {
  auto source = newSource();
  source->didUpdateToLocation(source->manager(), fix(1, 2, 3, 4), nullptr);
  source->didUpdateToLocation(source->manager(), fix(1, 2, 3, 4), nullptr);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_NE(received[0]->object(), received[1]->object());
}

// An update's objects are its own: an observer that keeps some of them finds them as they were
// posted, and a weak reference to one that nobody kept expires and stays expired, however many
// fixes follow and whatever memory they are made in.
TEST(UpdateObjects, AreNewForEveryFixAndExpireWhenNobodyKeepsThem) {
  // Weak references show whether an object has been freed without keeping it alive. The latitude
  // is copied as a plain number, so it can be compared later with what a kept object says.
  struct Seen {
    std::weak_ptr<const Fix> location;
    std::weak_ptr<zp::Object> coordinate;
    std::weak_ptr<const zp::Dictionary> userInfo;
    double latitude = 0.0;
  };
  struct Kept {
    std::shared_ptr<const Fix> location;
    std::shared_ptr<zp::Object> coordinate;
    std::shared_ptr<const zp::Dictionary> userInfo;
  };
  std::vector<Seen> seen;
  std::vector<Kept> kept;  // every third update
  std::shared_ptr<ZMCoreLocationSource> source;
  const auto id = zp::NotificationCenter::defaultCenter().addObserver(
      kZMLocationUpdate, nullptr, [&](const zp::Notification& n) {
        const auto location = source->manager()->location();
        if (!location) return;  // the nowhere update where the fixes end
        // Runs before the new entry is added, so a size of n means the previous update has index n
        // - 1. At sizes 1, 4 and 7 that is index 0, 3 or 6, one that was kept; at other sizes its
        // user info must already be gone.
        if (!seen.empty()) {
          const Seen& before = seen.back();
          EXPECT_TRUE(before.userInfo.expired() || seen.size() % 3 == 1) << seen.size();
          EXPECT_NE(before.coordinate.lock(), n.object()) << seen.size();
        }
        seen.push_back({location, n.object(), n.userInfo(), location->coordinate().latitude});
        // The size now includes the new entry, so this keeps indices 0, 3, 6 and so on: update i
        // is found at kept[i / 3].
        if (seen.size() % 3 == 1) kept.push_back({location, n.object(), n.userInfo()});
      });
  {
    zelmora::test::LogCapture log;
    // The enormous speed lets the recorded walk play through within the five seconds allowed
    // below.
    source = ZMCoreLocationSource::create(LocationManager::create(zpos::makeLocationBackend(
        std::string("nmea:") + ZELMORA_SOURCE_DIR "/data/sample-walk.nmea?speed=1e12")));
    source->startCoordinateUpdates();
    ASSERT_TRUE(zelmora::test::runWithin(zp::RunLoop::main(), std::chrono::seconds(5),
                                         "the replay of the sample walk to end"));
    // Each kept user info still holds the source, which holds its manager and so the latest fix.
    // Dropping this reference alone therefore frees neither.
    source.reset();  // with its manager, the holders of the latest fix, once no user info is
  }
  zp::NotificationCenter::defaultCenter().removeObserver(id);
  // Guards against a pass with nothing tested: with few or no updates the loops below would check
  // next to nothing.
  ASSERT_GT(seen.size(), 30u);
  // Leaves out the last update, whose objects may still be held through the source.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 3 == 0) {
      const Kept& k = kept[i / 3];
      // Locking the weak reference and comparing shows that this is the very object that was
      // posted, not an equal one made later.
      EXPECT_EQ(seen[i].location.lock(), k.location);
      EXPECT_EQ(k.location->coordinate().latitude, seen[i].latitude);
      const auto coordinate = std::static_pointer_cast<ZMCoordinate>(k.coordinate);
      EXPECT_EQ(coordinate->latitude(), seen[i].latitude);
      ASSERT_EQ(k.userInfo->count(), 1u);
      EXPECT_NE(k.userInfo->objectForKey(kZMLocationSource), nullptr);
    } else {
      EXPECT_TRUE(seen[i].location.expired());
      EXPECT_TRUE(seen[i].coordinate.expired());
      EXPECT_TRUE(seen[i].userInfo.expired());
    }
  }
  // The order matters: the last strong references go first, then the loop runs so that the manager
  // can finish, and only then must every object have expired, the latest fix included.
  kept.clear();  // the source goes, and its manager ends on the loop, with the latest fix
  ASSERT_TRUE(zelmora::test::runWithin(zp::RunLoop::main(), std::chrono::seconds(5),
                                       "the manager to end on the loop"));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].location.expired()) << i;
    EXPECT_TRUE(seen[i].coordinate.expired()) << i;
    EXPECT_TRUE(seen[i].userInfo.expired()) << i;
  }
}

class RecordingApplication : public zp::Application {
 public:
  // Keeps the error for the test to inspect and answers true, so it counts as presented.
  bool presentError(const std::shared_ptr<const Error>& error) override {
    presented.push_back(error);
    return true;
  }
  std::vector<std::shared_ptr<const Error>> presented;
};

TEST_F(Updates, FailureCodesZeroAndOneGiveANewNowhereEachTime) {
  auto app = std::make_shared<RecordingApplication>();
  zelmora::test::ScopedApplication installed(app);
  zelmora::test::LogCapture log;
  auto source = newSource();
  // Code 0 comes twice to show that a repeated failure still makes a new nowhere object instead of
  // reusing the earlier one.
  for (long code : {0L, 1L, 0L}) {
    source->didFailWithError(source->manager(),
                             std::make_shared<const Error>(zpos::kLocationErrorDomain, code, "x"));
  }
  ASSERT_EQ(received.size(), 3u);
  for (const auto& n : received) EXPECT_EQ(n->object()->className(), "ZMCoordinateNowhere");
  EXPECT_NE(received[0]->object(), received[1]->object());
  EXPECT_NE(received[1]->object(), received[2]->object());
  EXPECT_EQ(source->currentCoordinates(), received[2]->object());
  // These two codes mean a position that is not known, which the nowhere update already tells;
  // nothing is logged or shown to the user.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(app->presented.empty());
}

TEST_F(Updates, OtherFailuresAreLoggedAndPresentedAndPostNothing) {
  auto app = std::make_shared<RecordingApplication>();
  zelmora::test::ScopedApplication installed(app);
  auto source = newSource();
  // Gives the source a position first, so the test can show that the failure leaves it in place.
  source->didUpdateToLocation(source->manager(), fix(1, 2, 3, 4), nullptr);
  auto before = source->currentCoordinates();
  auto error = std::make_shared<const Error>("elsewhere", 2, "the network is down");
  {
    zelmora::test::LogCapture log;
    source->didFailWithError(source->manager(), error);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The expected line is built with the same formatter from the same objects, so it matches
    // whatever descriptions they give.
    EXPECT_EQ(lines[0],
              zp::format("locationManager:%@ didFailWithError:%@", source->manager(), error));
  }
  EXPECT_EQ(received.size(), 1u);  // the fix only
  EXPECT_EQ(source->currentCoordinates(), before);
  ASSERT_EQ(app->presented.size(), 1u);
  EXPECT_EQ(app->presented[0], error);
}

TEST_F(Updates, WithoutAnApplicationPresentingDoesNothing) {
  // A precondition: an application left installed by another test would receive the error and void
  // the result.
  ASSERT_EQ(zp::Application::shared(), nullptr);
  zelmora::test::LogCapture log;
  auto source = newSource();
  source->didFailWithError(source->manager(), std::make_shared<const Error>("x", 7, "y"));
  EXPECT_EQ(log.lines().size(), 1u);
  // False tells the caller that nobody was there to present the error.
  EXPECT_FALSE(zp::presentError(std::make_shared<const Error>("x", 7, "y")));
}

TEST_F(Updates, NullUpdateClearsCurrentAndStillNamesTheSource) {
  auto source = newSource();
  // A real coordinate goes in first, so the null that follows has something to clear.
  source->updateCurrentLocation(ZMCoordinate::coordinate());
  source->updateCurrentLocation(nullptr);
  EXPECT_EQ(source->currentCoordinates(), nullptr);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1]->object(), nullptr);
  EXPECT_EQ(received[1]->userInfo()->objectForKey(kZMLocationSource), source);
}

TEST_F(Updates, TheWholeRoadThroughTheRunLoop) {
  // Three steps, a fix, a lost position and a second fix: the middle one turns the current
  // coordinate into nowhere and the last one brings a position back.
  auto source = ZMCoreLocationSource::create(scripted({
      {fix(48.5, -2.25, 12.0, 65.0), nullptr},
      {nullptr, std::make_shared<const Error>(zpos::kLocationErrorDomain, 0, "lost")},
      {fix(48.6, -2.25, 12.0, 65.0), nullptr},
  }));
  EXPECT_FALSE(source->knowsCurrentCoordinates());
  source->startCoordinateUpdates();
  // Returns once nothing keeps the loop busy, and fails the test if that takes longer than five
  // seconds.
  ASSERT_TRUE(zelmora::test::runWithin(zp::RunLoop::main(), std::chrono::seconds(5),
                                       "the source's backend to let the run loop go"));
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1]->object()->description(), "Nowhere");
  EXPECT_EQ(std::static_pointer_cast<ZMCoordinate>(received[2]->object())->latitude(), 48.6);
  EXPECT_TRUE(source->knowsCurrentCoordinates());
  source->stopCoordinateUpdates();
  source->stopCoordinateUpdates();  // passed on again, harmlessly
  ASSERT_TRUE(zelmora::test::runWithin(zp::RunLoop::main(), std::chrono::seconds(5),
                                       "the source's backend to let the run loop go"));
  // Stopping ends the updates but does not forget the position: the last fix, at 48.6, stays
  // current.
  EXPECT_EQ(std::static_pointer_cast<ZMCoordinate>(source->currentCoordinates())->latitude(), 48.6);
}

// The manager does not keep its delegate alive. With the source gone the fix still reaches the
// manager and is stored there, but nothing is posted.
TEST_F(Updates, ASourceThatGoesAwayIsNeverCalled) {
  auto manager = scripted({{fix(1, 2, 3, 4), nullptr}});
  auto source = ZMCoreLocationSource::create(manager);
  source->startCoordinateUpdates();
  source.reset();  // the manager lives on, its delegate does not
  ASSERT_TRUE(zelmora::test::runWithin(zp::RunLoop::main(), std::chrono::seconds(5),
                                       "the source's backend to let the run loop go"));
  EXPECT_TRUE(received.empty());
  EXPECT_NE(manager->location(), nullptr);
}

TEST_F(Updates, KnowingAsksTheManagerNotCurrent) {
  auto manager = scripted({{fix(1, 2, 3, 4), nullptr}});
  // The manager is run before any source exists, so its fix is delivered with no delegate to hear
  // of it.
  manager->startUpdatingLocation();
  ASSERT_TRUE(zelmora::test::runWithin(
      zp::RunLoop::main(), std::chrono::seconds(5),
      "the source's backend to let the run loop go"));  // the manager holds a fix that no source
                                                        // was told of
  auto source = ZMCoreLocationSource::create(manager);
  // The two questions look in different places: knowing asks whether the manager holds a location,
  // while the current coordinate is what the source itself was told. Creating a source does not
  // pass on a fix the manager already has.
  EXPECT_TRUE(source->knowsCurrentCoordinates());
  EXPECT_EQ(source->currentCoordinates(), nullptr);
}

TEST_F(Updates, SetManagerOnlyStoresTheManager) {
  auto source = newSource();
  auto other = scripted({{fix(1, 2, 3, 4), nullptr}});
  // The new manager's delegate stays null, so its fixes would not reach this source; create() is
  // what ties the two together.
  source->setManager(other);
  EXPECT_EQ(source->manager(), other);
  EXPECT_EQ(other->delegate(), nullptr);
  EXPECT_THROW(ZMCoreLocationSource::create(nullptr), std::invalid_argument);
}

TEST_F(Updates, TheLastErrorIsTheLatestReportWhenItWasAFailure) {
  zelmora::test::LogCapture log;  // the code 4 failure's line
  auto source = newSource();
  EXPECT_EQ(source->lastError(), nullptr);
  auto denied =
      std::make_shared<const Error>(zpos::kLocationErrorDomain, zpos::kLocationDenied, "no");
  source->didFailWithError(source->manager(), denied);
  EXPECT_EQ(source->lastError(), denied);  // though it became a nowhere update
  // A fix after a failure clears the error, so lastError() speaks for the latest report only, not
  // for the source's whole history.
  source->didUpdateToLocation(source->manager(), fix(1, 2, 3, 4), nullptr);
  EXPECT_EQ(source->lastError(), nullptr);
  auto unreadable = std::make_shared<const Error>(zpos::kLocationErrorDomain,
                                                  zpos::kLocationReplayUnreadable, "x");
  source->didFailWithError(source->manager(), unreadable);
  EXPECT_EQ(source->lastError(), unreadable);
}

}  // namespace

namespace {

// The whole fix is the source's to give: kept before the update is posted, so that an observer
// of kZMLocationUpdate reads the fix of the coordinate it was given, and dropped with the
// position; a failure of another kind leaves it.
TEST_F(Updates, TheLastFixIsTheOneBehindTheUpdateBeingPosted) {
  zelmora::test::LogCapture log;
  auto source = newSource();
  EXPECT_EQ(source->lastFix(), nullptr);
  std::vector<std::shared_ptr<const Fix>> seenDuringPost;
  // Reads the source from inside the post, which is the moment that matters: a fix stored only
  // afterwards would show here as the previous one.
  const auto id = zp::NotificationCenter::defaultCenter().addObserver(
      kZMLocationUpdate, nullptr,
      [&](const zp::Notification&) { seenDuringPost.push_back(source->lastFix()); });
  zpos::FixDetails details;
  details.mode = zpos::FixMode::ThreeD;
  details.quality = zpos::FixQuality::RtkFixed;
  details.satellitesUsed = 21;
  details.source = std::make_shared<const std::string>("nmea:/dev/ttyACM0");
  const auto whole = std::make_shared<const Fix>(zpos::FixCoordinate{48.5, -2.25}, 12.0, 0.02, 0.03,
                                                 Fix::Clock::now(), 1.5, 90.0, details);
  source->didUpdateToLocation(source->manager(), whole, nullptr);
  // Code 2 is neither 0 nor 1, so it posts nothing and the fix stays. That is why three reports
  // lead to only two entries in seenDuringPost.
  source->didFailWithError(source->manager(),
                           std::make_shared<const Error>(zpos::kLocationErrorDomain, 2, "x"));
  EXPECT_EQ(source->lastFix(), whole);
  source->didFailWithError(source->manager(),
                           std::make_shared<const Error>(zpos::kLocationErrorDomain, 0, "x"));
  // Comes before the assertions, which leave the test early on failure: the observer refers to
  // local variables and must not outlive them.
  zp::NotificationCenter::defaultCenter().removeObserver(id);
  ASSERT_EQ(seenDuringPost.size(), 2u);
  EXPECT_EQ(seenDuringPost[0], whole);
  EXPECT_EQ(seenDuringPost[0]->source(), "nmea:/dev/ttyACM0");
  EXPECT_EQ(seenDuringPost[0]->quality(), zpos::FixQuality::RtkFixed);
  EXPECT_EQ(seenDuringPost[1], nullptr);  // the Nowhere of a lost position
  EXPECT_EQ(source->lastFix(), nullptr);
  // The update itself is as before: the coordinate and {kZMLocationSource: source}.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]->userInfo()->count(), 1u);
}

}  // namespace
