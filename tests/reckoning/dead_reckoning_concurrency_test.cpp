#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "zelmora/reckoning/dead_reckoning.h"

namespace {

// The point accessors are atomic: while one thread replaces the reckoned point, readers get
// one of the coordinates that were set, whole and alive for as long as they hold it.
TEST(TrackerConcurrencyTest, ReadersSeeWholeCoordinatesWhileAWriterReplacesThem) {
  ZMDeadReckoning tracker;
  const std::array<std::shared_ptr<ZMCoordinate>, 2> points = {
      ZMCoordinate::coordinateWithLongitude(-0.1278, 51.5074, 0, 0),
      ZMCoordinate::coordinateWithLongitude(2.3522, 48.8566, 0, 0)};
  tracker.setStartPoint(points[0]);
  tracker.setReckonedPoint(points[0]);

  std::atomic<bool> done{false};
  std::atomic<int> strangers{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto seen = tracker.reckonedPoint();
        if (seen != points[0] && seen != points[1]) ++strangers;
        const double d = tracker.distanceTravelled();
        if (d != 0.0 && !(d > 343.0 && d < 345.0)) ++strangers;
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      tracker.setReckonedPoint(points[i % 2]);
      // A fresh coordinate each time, dropped by the writer at once: readers must keep it alive.
      tracker.setStartPoint(ZMCoordinate::coordinateWithLongitude(-0.1278, 51.5074, 0, 0));
    }
    done.store(true);
  });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(strangers.load(), 0);
}

}  // namespace
