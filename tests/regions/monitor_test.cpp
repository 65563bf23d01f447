/*
 * Feeds a region monitor with made-up position samples and compares the events it posts with those
 * expected. Samples carry their own times, so a stay of a minute needs no waiting. Each test hooks
 * an observer to its own notification center before the first update, since events arrive there
 * while update runs. A table covers whole tracks, single tests cover accuracy, lost fixes and
 * regions that come and go, and the last test holds the monitor to a plain loop over the same
 * regions.
 */
#include "zelmora/regions/monitor.h"

#include <gtest/gtest.h>
#include <GeographicLib/Geodesic.hpp>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "zelmora/platform/notification_center.h"
#include "zelmora/positioning/fix.h"

namespace {

using namespace std::chrono_literals;
using zelmora::platform::Notification;
using zelmora::platform::NotificationCenter;
using zelmora::regions::GeoPoint;
using zelmora::regions::Monitor;
using zelmora::regions::Placement;
using zelmora::regions::Polygon;
using zelmora::regions::Region;
using zelmora::regions::RegionEvent;
using zelmora::regions::RegionId;
using zelmora::regions::Ring;
using zelmora::regions::Sample;
using Clock = std::chrono::system_clock;

const Clock::time_point kStart = Clock::time_point(std::chrono::seconds(1798963200));

// A point `metres` from `from` towards `azimuth` degrees.
GeoPoint moved(GeoPoint from, double azimuth, double metres) {
  GeoPoint to;
  // Azimuth runs clockwise from north. Longitude comes back within [-180, 180], so a step across
  // the antimeridian wraps round instead of going past 180.
  GeographicLib::Geodesic::WGS84().Direct(from.latitude, from.longitude, azimuth, metres,
                                          to.latitude, to.longitude);
  return to;
}

// Every region notification on a center of the test's own, as "entered NAME" and the like,
// after checking that the name matches the event's kind.
class Recorder {
 public:
  // The observer holds this, so the recorder must stay where it is and live for as long as the
  // center posts. Tests declare it after the center and before the monitor.
  explicit Recorder(NotificationCenter& center) {
    center.addObserver(nullptr, nullptr, [this](const Notification& n) {
      const auto event = std::dynamic_pointer_cast<RegionEvent>(n.object());
      ASSERT_TRUE(event) << n.description();
      EXPECT_EQ(n.name(), std::string("zelmora.region.") + event->kindName());
      lines.push_back(std::string(event->kindName()) + " " + event->region().name());
      events.push_back(event);
    });
  }
  std::vector<std::string> lines;
  std::vector<std::shared_ptr<RegionEvent>> events;
};

struct Step {
  GeoPoint position;
  double accuracy;
  int seconds;  // after the start
};

struct TrackCase {
  std::string name;
  std::vector<Region> regions;
  std::vector<Step> track;
  std::vector<std::string> expected;
};

std::ostream& operator<<(std::ostream& out, const TrackCase& c) {
  return out << c.name;
}

const GeoPoint kParis{48.8566, 2.3522};

// A walk through `points`, a fix every ten seconds with the accuracy given.
std::vector<Step> walk(const std::vector<GeoPoint>& points, double accuracy) {
  std::vector<Step> steps;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Times are 0, 10, 20 and so on: with a dwell time of 60 s a stay must span seven fixes, the
    // first at entry and the last 60 s later.
    steps.push_back({points[i], accuracy, static_cast<int>(10 * i)});
  }
  return steps;
}

// From `from` towards `azimuth`, a fix every `spacing` metres for `count` fixes.
std::vector<GeoPoint> line(GeoPoint from, double azimuth, double spacing, int count) {
  std::vector<GeoPoint> points;
  for (int i = 0; i < count; ++i) points.push_back(moved(from, azimuth, spacing * i));
  return points;
}

const Region kParisCircle = Region::circle("paris", kParis, 1000.0);
// One degree of longitude wide: the edges from 179.5 to -179.5 cross the antimeridian rather than
// run 359 degrees the other way round.
const Region kDateLine = Region::polygon(
    "date line", Polygon{{{-1.0, 179.5}, {-1.0, -179.5}, {1.0, -179.5}, {1.0, 179.5}}, {}});
// Goes round the pole, which is inside it. The edges are geodesics and bulge towards the pole:
// halfway between two vertices the edge lies near 86.5 degrees, not 85.
const Region kArctic = Region::polygon(
    "arctic", Polygon{{{85.0, 0.0}, {85.0, 90.0}, {85.0, 180.0}, {85.0, -90.0}}, {}});

class Tracks : public ::testing::TestWithParam<TrackCase> {};

TEST_P(Tracks, PostWhatTheTrackDoes) {
  const TrackCase& c = GetParam();
  NotificationCenter center;
  Recorder recorder(center);
  Monitor monitor(center);
  monitor.setDwellTime(60s);
  for (const Region& r : c.regions) monitor.add(r);
  for (const Step& s : c.track) {
    monitor.update(Sample{s.position, s.accuracy, kStart + std::chrono::seconds(s.seconds)});
  }
  EXPECT_EQ(recorder.lines, c.expected);
}

// CrossesACircle has fixes 500 m apart, from 3000 m west to 3000 m east. Those at 1000 m lie on
// the edge, within the 10 m of accuracy, and change nothing; the one 500 m west enters at 50 s and
// the one 1500 m east leaves at 90 s, too soon to dwell. SkirtsWithinItsAccuracy gets 15 m inside
// at most, short of its 20 m. DwellsOnce stays for 140 s and dwells at 60 s only.
// LeavesBeforeDwelling comes back at 30 s, which starts a new stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, Tracks,
    ::testing::Values(
        TrackCase{"CrossesACircle",
                  {kParisCircle},
                  walk(line(moved(kParis, 270.0, 3000.0), 90.0, 500.0, 13), 10.0),
                  {"entered paris", "left paris"}},
        // Passing 30 m outside the edge, then 5 m inside it with 10 m of accuracy: never
        // inside by more than the accuracy.
        TrackCase{
            "SkirtsACircle",
            {kParisCircle},
            walk(line(moved(moved(kParis, 0.0, 1030.0), 270.0, 2000.0), 90.0, 200.0, 21), 10.0),
            {}},
        TrackCase{"SkirtsWithinItsAccuracy",
                  {kParisCircle},
                  walk({moved(kParis, 0.0, 1015.0), moved(kParis, 0.0, 995.0),
                        moved(kParis, 0.0, 985.0), moved(kParis, 0.0, 1020.0)},
                       20.0),
                  {}},
        TrackCase{"DwellsOnce",
                  {kParisCircle},
                  walk(std::vector<GeoPoint>(15, kParis), 10.0),
                  {"entered paris", "dwelling paris"}},
        TrackCase{"LeavesBeforeDwelling",
                  {kParisCircle},
                  walk({kParis, kParis, moved(kParis, 0.0, 5000.0), kParis}, 10.0),
                  {"entered paris", "left paris", "entered paris"}},
        TrackCase{"CrossesTheAntimeridianEastward",
                  {kDateLine},
                  walk({{0.0, 178.0},
                        {0.0, 179.0},
                        {0.0, 179.9},
                        {0.0, 180.0},
                        {0.0, -179.9},
                        {0.0, -179.0},
                        {0.0, -178.0}},
                       50.0),
                  {"entered date line", "left date line"}},
        TrackCase{"CrossesThePoleAlongAMeridian",
                  {kArctic},
                  walk(line({80.0, 10.0}, 0.0, 100000.0, 22), 30.0),
                  {"entered arctic", "dwelling arctic", "left arctic"}},
        TrackCase{"SkirtsTheArcticCapBetweenItsVertices",
                  // The geodesic edge at 45° E passes far north of 85°: 85.5° is outside.
                  {kArctic},
                  walk({{85.5, 40.0}, {85.5, 45.0}, {85.5, 50.0}}, 30.0),
                  {}},
        TrackCase{"EntersTwoRegionsAtOnceInTheOrderTheyWereAdded",
                  {kParisCircle, Region::circle("paris wide", kParis, 5000.0)},
                  walk({moved(kParis, 0.0, 10000.0), kParis, moved(kParis, 0.0, 3000.0)}, 10.0),
                  {"entered paris", "entered paris wide", "left paris"}}),
    [](const auto& info) { return info.param.name; });

// A position that wanders 8 m either side of the edge: the accuracy of 10 m holds the state,
// and a fix of no known accuracy (margin 0) does not.
TEST(Monitor, HysteresisFromTheAccuracyKeepsAWanderAtTheEdgeFromFlapping) {
  for (const double accuracy : {10.0, -1.0}) {
    NotificationCenter center;
    Recorder recorder(center);
    Monitor monitor(center);
    monitor.add(kParisCircle);
    int t = 0;
    monitor.update(Sample{kParis, accuracy, kStart + std::chrono::seconds(t++)});
    for (int i = 0; i < 10; ++i) {
      // Odd steps are 8 m outside, even ones 8 m inside. Neither gets past a margin of 10 m.
      const double metres = i % 2 ? 1008.0 : 992.0;
      monitor.update(
          Sample{moved(kParis, 90.0, metres), accuracy, kStart + std::chrono::seconds(t++)});
    }
    if (accuracy > 0) {
      EXPECT_EQ(recorder.lines, (std::vector<std::string>{"entered paris"}));
      monitor.update(Sample{moved(kParis, 90.0, 1011.0), accuracy, kStart + 20s});
      EXPECT_EQ(recorder.lines, (std::vector<std::string>{"entered paris", "left paris"}));
    } else {
      // One entry at the centre, no change at the first step, which is still inside, then a change
      // at each of the nine that follow: 1 + 9 = 10.
      EXPECT_EQ(recorder.lines.size(), 10u) << "margin 0 follows every crossing";
    }
  }
}

TEST(Monitor, ALostFixChangesNoState) {
  NotificationCenter center;
  Recorder recorder(center);
  Monitor monitor(center);
  monitor.setDwellTime(60s);
  const RegionId id = monitor.add(kParisCircle);
  monitor.update(Sample{kParis, 5.0, kStart});
  const double nan = std::nan("");
  for (const GeoPoint lost :
       {GeoPoint{nan, nan}, GeoPoint{nan, 2.0}, GeoPoint{91.0, 0.0}, GeoPoint{0.0, 181.0}}) {
    // 120 s is past the dwell time of 60 s, so a lost fix taken as a sample could show up as a
    // dwelling event or a changed state.
    monitor.update(Sample{lost, 5.0, kStart + 120s});
    EXPECT_TRUE(monitor.isInside(id));
  }
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"entered paris"}));
  // The stay goes on from the fix that entered, whatever was lost between.
  monitor.update(Sample{kParis, 5.0, kStart + 61s});
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"entered paris", "dwelling paris"}));
}

TEST(Monitor, TheEventCarriesTheFixAndTheRegion) {
  NotificationCenter center;
  Recorder recorder(center);
  Monitor monitor(center);
  const RegionId id = monitor.add(kParisCircle);
  const zelmora::positioning::Fix fix({kParis.latitude, kParis.longitude}, 35.0, 4.0, -1.0,
                                      kStart + 3s);
  monitor.update(fix);
  ASSERT_EQ(recorder.events.size(), 1u);
  const RegionEvent& e = *recorder.events[0];
  EXPECT_EQ(e.kind(), zelmora::regions::RegionEventKind::Entered);
  EXPECT_EQ(e.id(), id);
  EXPECT_EQ(e.region().name(), "paris");
  EXPECT_EQ(e.sample().position.latitude, kParis.latitude);
  EXPECT_EQ(e.sample().horizontalAccuracy, 4.0);
  EXPECT_EQ(e.sample().time, kStart + 3s);
  EXPECT_EQ(e.description(),
            "<RegionEvent: entered \"paris\" (1) at <+48.85660000,+2.35220000> +/- 4.00m @ "
            "2027-01-03T08:00:03.000Z>");
}

TEST(Monitor, RegionsAddedAndRemovedWhileItRuns) {
  NotificationCenter center;
  Recorder recorder(center);
  Monitor monitor(center);
  const RegionId first = monitor.add(kParisCircle);
  monitor.update(Sample{kParis, 5.0, kStart});
  // Added while the position is inside it: entered on the next fix.
  const RegionId wide = monitor.add(Region::circle("wide", kParis, 5000.0));
  // Adding does not place the region against the last fix; its state waits for the next update.
  EXPECT_FALSE(monitor.isInside(wide));
  monitor.update(Sample{kParis, 5.0, kStart + 1s});
  // Removed while inside: no left, now or later.
  EXPECT_TRUE(monitor.remove(first));
  EXPECT_FALSE(monitor.remove(first));
  EXPECT_FALSE(monitor.isInside(first));
  monitor.update(Sample{moved(kParis, 0.0, 20000.0), 5.0, kStart + 2s});
  EXPECT_EQ(recorder.lines,
            (std::vector<std::string>{"entered paris", "entered wide", "left wide"}));
  EXPECT_EQ(monitor.size(), 1u);
  // Identifiers are never reused.
  EXPECT_EQ(monitor.add(kParisCircle), wide + 1);
}

TEST(Monitor, AnObserverMayRemoveARegionWhoseEventsThenStop) {
  NotificationCenter center;
  Monitor monitor(center);
  std::vector<std::string> seen;
  RegionId second = 0;
  center.addObserver(nullptr, nullptr, [&](const Notification& n) {
    const auto event = std::dynamic_pointer_cast<RegionEvent>(n.object());
    seen.push_back(std::string(event->kindName()) + " " + event->region().name());
    // Runs inside update, while the fix is still being worked through. The entry to paris is
    // posted first, as paris was added first, so the other region is gone before its own entry
    // would be.
    if (event->region().name() == "paris") monitor.remove(second);
    // An update from within an update is refused with logic_error. The outer one carries on, as
    // the dwelling event after the entry shows.
    EXPECT_THROW(monitor.update(Sample{kParis, 1.0, kStart}), std::logic_error);
  });
  // With 0 s the entering fix also completes the dwell, so a single update posts two events for
  // paris.
  monitor.setDwellTime(0s);
  monitor.add(kParisCircle);
  second = monitor.add(Region::circle("second", kParis, 2000.0));
  monitor.update(Sample{kParis, 5.0, kStart});
  EXPECT_EQ(seen, (std::vector<std::string>{"entered paris", "dwelling paris"}));
  EXPECT_EQ(monitor.size(), 1u);
}

// A small polygon of `vertices` around a centre, its radius varying between 0.3 and 1 times
// `size` metres.
Region randomPolygon(std::mt19937_64& random, const std::string& name, GeoPoint centre, double size,
                     int vertices) {
  std::uniform_real_distribution<double> scale(0.3, 1.0);
  Ring ring;
  for (int i = 0; i < vertices; ++i) {
    // Bearings grow evenly, 30 degrees apart for 12 vertices, so the ring goes once round its
    // centre and does not cross itself, whatever radii are drawn.
    ring.push_back(moved(centre, 360.0 * i / vertices, size * scale(random)));
  }
  return Region::polygon(name, Polygon{ring, {}});
}

// The monitor with its index against a plain loop over every region with the same rules, on
// random regions and fixes that gather across the antimeridian, near the north pole and in
// mid-latitudes.
TEST(Monitor, TheIndexAnswersAsAPlainLoopOverEveryRegion) {
  // The fixed seed repeats the same regions and walk on a given toolchain, so a failure can be
  // reproduced.
  std::mt19937_64 random(25);
  const GeoPoint clusters[] = {{0.0, 179.9}, {89.7, 0.0}, {45.0, 10.0}, {-60.0, -179.95}};
  std::uniform_real_distribution<double> offset(0.0, 60000.0), azimuth(-180.0, 180.0);
  std::uniform_real_distribution<double> accuracy(-5.0, 300.0);
  std::vector<Region> regions;
  for (int i = 0; i < 800; ++i) {
    const GeoPoint around = moved(clusters[i % 4], azimuth(random), offset(random));
    regions.push_back(
        randomPolygon(random, std::to_string(i), around, 2000.0 + offset(random) / 10, 12));
  }
  // The centre is about 11 km from the pole and the radius is 30 km, so this circle covers the
  // pole.
  regions.push_back(Region::circle("pole", {89.9, 30.0}, 30000.0));

  NotificationCenter center;
  std::vector<std::pair<RegionId, std::string>> got;
  center.addObserver(nullptr, nullptr, [&](const Notification& n) {
    const auto event = std::dynamic_pointer_cast<RegionEvent>(n.object());
    got.emplace_back(event->id(), event->kindName());
  });
  Monitor monitor(center);
  monitor.setDwellTime(30s);
  for (const Region& r : regions) monitor.add(r);

  std::vector<std::pair<RegionId, std::string>> expected;
  std::vector<bool> inside(regions.size());
  std::vector<Clock::time_point> entered(regions.size());
  std::vector<bool> dwelt(regions.size());
  int entries = 0;
  for (int t = 0; t < 3000; ++t) {
    // A walk that jumps to another cluster now and then and stays a while in one place.
    static GeoPoint at = clusters[0];
    // After each 300 fixes the walk starts afresh at the next cluster: ten legs over the 3000
    // fixes, with the four clusters in turn.
    if (t % 300 == 0) at = clusters[(t / 300) % 4];
    at = moved(at, azimuth(random), t % 7 == 0 ? 0.0 : offset(random) / 30);
    const Sample sample{at, accuracy(random), kStart + std::chrono::seconds(5 * t)};
    const double margin = sample.horizontalAccuracy > 0 ? sample.horizontalAccuracy : 0.0;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      // A placement that is neither Inside nor Outside, too near the edge for the margin, takes
      // neither branch below and keeps the state.
      const Placement p = regions[i].placement(sample.position, margin);
      if (!inside[i] && p == Placement::Inside) {
        inside[i] = true;
        dwelt[i] = false;
        entered[i] = sample.time;
        // Ids start at 1 and go up by one in the order of adding, hence i + 1.
        expected.emplace_back(i + 1, "entered");
        ++entries;
      } else if (inside[i] && p == Placement::Outside) {
        inside[i] = false;
        expected.emplace_back(i + 1, "left");
      }
      // Comes after entry and exit: a region left on this fix no longer dwells, even if its 30 s
      // were just up.
      if (inside[i] && !dwelt[i] && sample.time - entered[i] >= 30s) {
        dwelt[i] = true;
        expected.emplace_back(i + 1, "dwelling");
      }
    }
    monitor.update(sample);
    // Both lists hold the whole history, so this also pins the order of events within a fix, and
    // the test stops at the first fix that differs.
    ASSERT_EQ(got, expected) << "at fix " << t;
  }
  // Two empty lists would agree as well; this makes sure there was something to compare.
  EXPECT_GT(entries, 100) << "the walk should go in and out of many regions";
}

}  // namespace
