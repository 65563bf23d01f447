/*
 * Checks how ZMDeadReckoning measures between a start point, a reckoned point and tracking points
 * stored under keys. A parameterised table compares distances, bearings and accuracies with fixed
 * numbers; the plain tests after it cover key lookup, object identity, logging, refused input and
 * lifetime. Every test builds its own tracker, so no points carry over. The tracker shares the
 * coordinate objects it is given, so a change made to one in place shows up without another setter
 * call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "support/log_capture.h"
#include "zelmora/reckoning/dead_reckoning.h"

using zelmora::platform::Text;
using zelmora::test::LogCapture;

namespace {

// The factory takes longitude before latitude, and its last argument is the precision that
// accuracyFromTrackingPoint answers. Each call makes a new object, so a test that compares
// pointers must hold on to one result.
std::shared_ptr<ZMCoordinate> london() {
  return ZMCoordinate::coordinateWithLongitude(-0.1278, 51.5074, 35.0, 12.5);
}
std::shared_ptr<ZMCoordinate> paris() {
  return ZMCoordinate::coordinateWithLongitude(2.3522, 48.8566, 0.0, 25.0);
}

// Distances (km) and bearings (degrees) between the two places and towards latitude 0,
// longitude 0, as the geodesy gives them.
constexpr double kLondonParis = 343.92484630179786;
// The way back is not this bearing plus 180: 148.12 + 180 = 328.12, while Paris to London starts
// at 330.02, because the bearing changes along the route.
constexpr double kLondonToParis = 148.11561687066282;
constexpr double kParisToLondon = 330.02109285625039;
constexpr double kLondonOrigin = 5708.549789003876;
// Just under 180, because London lies at longitude -0.1278 and longitude 0 is therefore slightly
// east of due south.
constexpr double kLondonToOrigin = 179.83671683163718;
constexpr double kParisOrigin = 5418.4005152741256;
// For the distances in kilometres this is one micrometre.
constexpr double kTolerance = 1e-9;

enum class Point { None, London, Paris, Reckoned };

struct Scene {
  const char* what;
  Point start;
  Point reckoned;  // Reckoned is not allowed here
  Point tracked;   // stored under "home"; None stores nothing
  double distanceTravelled;
  double directionTravelled;
  double distanceFromHome;
  double directionFromHome;
  double accuracyFromHome;
};

void PrintTo(const Scene& s, std::ostream* os) {
  *os << s.what;
}

class TrackerMeasurementTest : public ::testing::TestWithParam<Scene> {};

TEST_P(TrackerMeasurementTest, MeasuresBetweenTheRightPoints) {
  const Scene& s = GetParam();
  // Reckoned falls through to nullptr just as None does, so a scene that used it for its start or
  // reckoned point would silently run without that point.
  const auto make = [](Point p) -> std::shared_ptr<ZMCoordinate> {
    return p == Point::London ? london() : p == Point::Paris ? paris() : nullptr;
  };
  ZMDeadReckoning tracker;
  tracker.setStartPoint(make(s.start));
  tracker.setReckonedPoint(make(s.reckoned));
  // This has to follow setReckonedPoint: the one-argument form stores the point reckoned at that
  // moment and throws when there is none.
  if (s.tracked == Point::Reckoned) {
    tracker.addTrackingPoint("home");
  } else if (s.tracked != Point::None) {
    tracker.addTrackingPoint("home", make(s.tracked));
  }

  EXPECT_NEAR(tracker.distanceTravelled(), s.distanceTravelled, kTolerance) << s.what;
  EXPECT_NEAR(tracker.directionTravelled(), s.directionTravelled, kTolerance) << s.what;
  EXPECT_NEAR(tracker.distaceFromTrackingPoint("home"), s.distanceFromHome, kTolerance) << s.what;
  EXPECT_NEAR(tracker.directionFromTrackingPoint("home"), s.directionFromHome, kTolerance)
      << s.what;
  // Compared exactly, since the precision is handed back and not calculated.
  EXPECT_EQ(tracker.accuracyFromTrackingPoint("home"), s.accuracyFromHome) << s.what;
  EXPECT_EQ(tracker.distanceAccuracy(), 0.0);
  EXPECT_EQ(tracker.directionAccuracy(), 0.0);
}

// The distance from home is asked of the reckoned point but the direction of the tracking point,
// so a missing point affects them differently. With home in London and nothing reckoned, the
// distance is 0 because there is no point to ask, yet the direction is 179.84, from London towards
// 0, 0. Test names use the index because GoogleTest does not accept the spaces in the scene texts;
// inserting a scene renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, TrackerMeasurementTest,
    ::testing::Values(
        Scene{"a new tracker", Point::None, Point::None, Point::None, 0, 0, 0, 0, 0},
        // The reckoned point is asked; a null start point reads as latitude 0, longitude 0.
        Scene{"reckoned point only", Point::None, Point::London, Point::None, kLondonOrigin, 0,
              kLondonOrigin, 0, 0},
        // The start point is asked for the direction; a null reckoned point reads as 0, 0.
        Scene{"start point only", Point::London, Point::None, Point::None, 0, kLondonToOrigin, 0, 0,
              0},
        Scene{"from London to Paris", Point::London, Point::Paris, Point::None, kLondonParis,
              kLondonToParis, kParisOrigin, 0, 0},
        Scene{"swapped: from Paris to London", Point::Paris, Point::London, Point::None,
              kLondonParis, kParisToLondon, kLondonOrigin, 0, 0},
        // The tracking point is asked for the direction, towards the reckoned point.
        Scene{"home in Paris, reckoned in London", Point::None, Point::London, Point::Paris,
              kLondonOrigin, 0, kLondonParis, kParisToLondon, 25.0},
        Scene{"home in London, no reckoned point", Point::None, Point::None, Point::London, 0, 0, 0,
              kLondonToOrigin, 12.5},
        // addTrackingPoint(key) stores the reckoned coordinate itself: coincident points.
        Scene{"home is the reckoned point", Point::London, Point::Paris, Point::Reckoned,
              kLondonParis, kLondonToParis, 0, 0, 25.0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TrackerTest, AbsentKeysAreMeasuredAsNoPoint) {
  ZMDeadReckoning tracker;
  tracker.setReckonedPoint(london());
  tracker.addTrackingPoint("home", paris());
  // Looking up a null key is allowed, while storing under one throws. Had one of these keys
  // matched "home", the distance would be 343.92, London to Paris, and not 5708.55.
  for (const Text& key : {Text("work"), Text("Home"), Text(nullptr), Text("")}) {
    EXPECT_NEAR(tracker.distaceFromTrackingPoint(key), kLondonOrigin, kTolerance);
    EXPECT_EQ(tracker.directionFromTrackingPoint(key), 0.0);
    EXPECT_EQ(tracker.accuracyFromTrackingPoint(key), 0.0);
    EXPECT_EQ(tracker.trackingPoint(key), nullptr);
  }
}

TEST(TrackerTest, KeysCompareByContent) {
  ZMDeadReckoning tracker;
  auto first = paris();
  auto second = london();
  tracker.addTrackingPoint(Text("home"), first);
  EXPECT_EQ(tracker.trackingPoint(Text("home")), first);
  tracker.addTrackingPoint(Text("home"), second);  // an equal key replaces the point
  EXPECT_EQ(tracker.trackingPoint("home"), second);
  tracker.removeTrackingPoint("away");  // absent: nothing happens
  tracker.removeTrackingPoint(nullptr);
  EXPECT_EQ(tracker.trackingPoint("home"), second);
  tracker.removeTrackingPoint(Text("home"));
  EXPECT_EQ(tracker.trackingPoint("home"), nullptr);
}

TEST(TrackerTest, TrackingPointIsTheReckonedObjectItself) {
  ZMDeadReckoning tracker;
  auto here = london();
  tracker.setReckonedPoint(here);
  tracker.addTrackingPoint("mark");
  EXPECT_EQ(tracker.trackingPoint("mark"), here);
  EXPECT_EQ(tracker.distaceFromTrackingPoint("mark"), 0.0);  // coincident, not NaN
  EXPECT_EQ(tracker.directionFromTrackingPoint("mark"), 0.0);

  // An in-place change of the coordinate moves the tracking point with it.
  here->setLatitude(48.8566);
  here->setLongitude(2.3522);
  EXPECT_EQ(tracker.distaceFromTrackingPoint("mark"), 0.0);
  EXPECT_EQ(tracker.trackingPoint("mark")->latitude(), 48.8566);

  // A new reckoned coordinate leaves the tracking point where it was.
  tracker.setReckonedPoint(london());
  EXPECT_EQ(tracker.trackingPoint("mark"), here);
  // The mark now lies in Paris and the reckoned point is a new London, so the bearing from the
  // mark to the reckoned point is 330.02, not 148.12.
  EXPECT_NEAR(tracker.distaceFromTrackingPoint("mark"), kLondonParis, kTolerance);
  EXPECT_NEAR(tracker.directionFromTrackingPoint("mark"), kParisToLondon, kTolerance);
}

TEST(TrackerTest, SettersKeepTheObjectTheyAreGiven) {
  ZMDeadReckoning tracker;
  auto shared = london();
  tracker.setStartPoint(shared);
  tracker.setReckonedPoint(shared);
  EXPECT_EQ(tracker.startPoint(), shared);
  EXPECT_EQ(tracker.reckonedPoint(), shared);
  EXPECT_EQ(tracker.distanceTravelled(), 0.0);
  EXPECT_EQ(tracker.directionTravelled(), 0.0);

  // One coordinate in both places: moving it in place moves both, so nothing is travelled.
  shared->setLatitude(10.0);
  EXPECT_EQ(tracker.distanceTravelled(), 0.0);

  // Clearing one place must leave the other alone, although both held the same object.
  tracker.setStartPoint(nullptr);
  EXPECT_EQ(tracker.startPoint(), nullptr);
  EXPECT_EQ(tracker.reckonedPoint(), shared);
}

TEST(TrackerTest, AccuracyIsExactlyThePrecision) {
  ZMDeadReckoning tracker;
  // A detour through float would show here: 1e-300 would become 0 and 2147483647 would round to
  // 2147483648. The negative value shows that nothing is clamped.
  for (double precision : {0.1, 1e-300, 2147483647.0, -3.5}) {
    tracker.addTrackingPoint("p", ZMCoordinate::coordinateWithLongitude(0, 0, 0, precision));
    EXPECT_EQ(tracker.accuracyFromTrackingPoint("p"), precision);
  }
  tracker.addTrackingPoint("p", ZMCoordinate::coordinateWithLongitude(0, 0, 0, NAN));
  // NaN is unequal even to itself, so EXPECT_EQ would fail here.
  EXPECT_TRUE(std::isnan(tracker.accuracyFromTrackingPoint("p")));
}

TEST(TrackerTest, DeclinationLogsEveryCallAndAnswersZero) {
  ZMDeadReckoning tracker;
  tracker.addTrackingPoint("home", ZMCoordinate::coordinateWithLongitude(-0.5, 51.5, 0, 0));
  LogCapture log;
  EXPECT_EQ(tracker.declinationFromTrackingPoint("home"), 0.0);
  EXPECT_EQ(tracker.declinationFromTrackingPoint("home"), 0.0);
  EXPECT_EQ(tracker.declinationFromTrackingPoint("nowhere"), 0.0);
  ASSERT_EQ(log.lines().size(), 3u);
  // Latitude is written first, although longitude is the first argument above. The sign becomes a
  // letter and the fraction becomes minutes: -0.5 gives W0° and 0.5 * 60 = 30.0000.
  EXPECT_EQ(log.lines()[0], "TODO declinationFromTrackingPoint: N51° 30.0000' W0° 30.0000'");
  EXPECT_EQ(log.lines()[1], log.lines()[0]);
  EXPECT_EQ(log.lines()[2], "TODO declinationFromTrackingPoint: (null)");
}

TEST(TrackerTest, RefusesNullEntriesAndKeepsWhatItHeld) {
  ZMDeadReckoning tracker;
  auto home = paris();
  tracker.addTrackingPoint("home", home);

  EXPECT_THROW(tracker.addTrackingPoint("home", nullptr), std::invalid_argument);
  EXPECT_THROW(tracker.addTrackingPoint(nullptr, london()), std::invalid_argument);
  // No reckoned point yet: there is nothing to store.
  EXPECT_THROW(tracker.addTrackingPoint("home"), std::invalid_argument);
  // With a point now reckoned, the null key is the one reason left to refuse the next call.
  tracker.setReckonedPoint(london());
  EXPECT_THROW(tracker.addTrackingPoint(Text(nullptr)), std::invalid_argument);

  EXPECT_EQ(tracker.trackingPoint("home"), home);
  EXPECT_EQ(tracker.trackingPoint(nullptr), nullptr);
}

TEST(TrackerTest, DroppingATrackerReleasesItsPoints) {
  auto start = london();
  auto stored = paris();
  std::weak_ptr<ZMCoordinate> watchStart = start;
  std::weak_ptr<ZMCoordinate> watchStored = stored;
  {
    ZMDeadReckoning tracker;
    // Moving gives up the test's own reference and leaves the tracker as owner. A copy would keep
    // the coordinate alive past the block, and expired() would answer false.
    tracker.setStartPoint(std::move(start));
    tracker.addTrackingPoint("home", std::move(stored));
  }
  EXPECT_TRUE(watchStart.expired());
  EXPECT_TRUE(watchStored.expired());
}

}  // namespace
