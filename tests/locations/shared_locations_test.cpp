// The process-wide shared objects of the locations subsystem, first asked for from many threads
// at once. Each is made once per process, so the first-request test of the special locations
// runs in a fresh process of its own, whatever ran before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "locations/location_recorder.h"
#include "support/dynamic_type.h"
#include "zelmora/locations/coordinate_formatter.h"
#include "zelmora/locations/location.h"
#include "zelmora/platform/notification_center.h"

namespace zelmora::test {
namespace {

constexpr int kThreads = 16;
const std::int32_t kKinds[] = {0,
                               1,
                               2,
                               -1,
                               7,
                               std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()};

// 0 and 1 are their own kinds; everything else is the restricted one.
int canonical(std::int32_t kind) {
  return kind == 0 || kind == 1 ? kind : 2;
}

void concurrentFirstRequestsMakeAndAnnounceEachKindOnce() {
  LocationRecorder recorder;

  // During each announcement, ask again for the kind being announced (on the announcing thread:
  // it must answer the notification's own object, neither deadlock nor make a second one) and
  // for another kind (which may be made right there, nested).
  struct Reentry {
    std::mutex mutex;
    std::vector<bool> sameAsAnnounced;
  } reentry;
  auto& center = platform::NotificationCenter::defaultCenter();
  const auto id = center.addObserver(
      ZMLocationEstablishedNotification, nullptr, [&](const platform::Notification& n) {
        auto* location = dynamic_cast<ZMLocation*>(n.object().get());
        if (!location) return;
        const std::string name = location->locationName().str();
        const int kind = name == "Nowhere" ? 0 : name == "Anywhere" ? 1 : 2;
        const bool same = ZMLocation::specialLocation(kind).get() == location;
        ZMLocation::specialLocation((kind + 1) % 3);
        std::lock_guard lock(reentry.mutex);
        reentry.sameAsAnnounced.push_back(same);
      });

  std::latch start(kThreads);
  std::vector<std::vector<std::pair<std::int32_t, std::shared_ptr<ZMLocation>>>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const std::size_t n = std::size(kKinds);
      for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t kind = kKinds[(i + static_cast<std::size_t>(t)) % n];
        got[t].emplace_back(kind, ZMLocation::specialLocation(kind));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  center.removeObserver(id);

  // One object per kind, whoever asked and in whatever order.
  std::map<int, ZMLocation*> byKind;
  for (const auto& results : got) {
    for (const auto& [kind, location] : results) {
      ASSERT_NE(location, nullptr);
      auto [it, inserted] = byKind.emplace(canonical(kind), location.get());
      EXPECT_EQ(it->second, location.get()) << "kind " << kind;
    }
  }
  ASSERT_EQ(byKind.size(), 3u);
  EXPECT_EQ(std::set<ZMLocation*>({byKind[0], byKind[1], byKind[2]}).size(), 3u);

  // One established notification per kind, each with its location's own shared reference,
  // read complete during the post; nothing else.
  const auto seen = recorder.take();
  ASSERT_EQ(seen.size(), 3u);
  std::set<const platform::Object*> announced;
  for (const auto& s : seen) {
    EXPECT_EQ(s.name, ZMLocationEstablishedNotification);
    announced.insert(s.object);
    auto* location = static_cast<const ZMLocation*>(dynamic_cast<const ZMLocation*>(s.object));
    ASSERT_NE(location, nullptr);
    EXPECT_TRUE(sameReference(
        s.owner, ZMLocation::specialLocation(location->locationName() == "Nowhere"    ? 0
                                             : location->locationName() == "Anywhere" ? 1
                                                                                      : 2)));
    EXPECT_EQ(s.coordinate, location->coordinate().get());
    EXPECT_NE(s.coordinate, nullptr);
  }
  EXPECT_EQ(announced, (std::set<const platform::Object*>{byKind[0], byKind[1], byKind[2]}));
  EXPECT_EQ(reentry.sameAsAnnounced, std::vector<bool>(3, true));

  // Later requests answer the same objects and post nothing.
  for (std::int32_t kind : kKinds)
    EXPECT_EQ(ZMLocation::specialLocation(kind).get(), byKind[canonical(kind)]);
  EXPECT_TRUE(recorder.take().empty());
}

TEST(SharedLocations, ConcurrentFirstRequestsMakeAndAnnounceEachKindOnce) {
  // A re-executed copy of this binary runs just this test, so the special locations are new.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        concurrentFirstRequestsMakeAndAnnounceEachKindOnce();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SharedLocations, CoordinateFormatterIsMadeOnceUnderConcurrentFirstCalls) {
  std::latch start(kThreads);
  std::vector<std::shared_ptr<ZMCoordinateFormatter>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      got[t] = ZMCoordinateFormatter::formatter();
      // The shared formatter keeps no state, so formatting from every thread is safe.
      EXPECT_EQ(got[t]->stringForObjectValue(ZMLocation::specialLocation(t % 3)),
                platform::Text(t % 3 == 0   ? "Nowhere"
                               : t % 3 == 1 ? "Anywhere"
                                            : "Restricted"));
    });
  for (auto& thread : threads) thread.join();
  for (const auto& f : got) {
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f, got[0]);
  }
  EXPECT_EQ(ZMCoordinateFormatter::formatter(), got[0]);
}

struct Kind {
  std::int32_t kind;
  const char* name;
  const std::type_info& coordinateClass;
};

std::ostream& operator<<(std::ostream& os, const Kind& k) {
  return os << k.kind;
}

class SpecialLocationKind : public ::testing::TestWithParam<Kind> {};

TEST_P(SpecialLocationKind, HasTheNameTextAndCoordinateOfItsKind) {
  const Kind& k = GetParam();
  auto location = ZMLocation::specialLocation(k.kind);
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(zelmora::test::dynamicType(location), typeid(ZMLocation));
  EXPECT_EQ(location->locationName(), platform::Text(k.name));
  EXPECT_EQ(location->description(), k.name);
  ASSERT_NE(location->coordinate(), nullptr);
  EXPECT_EQ(zelmora::test::dynamicType(location->coordinate()), k.coordinateClass);
  EXPECT_TRUE(location->locationType().isNull());
  EXPECT_TRUE(location->locationURL().isNull());
  EXPECT_EQ(location->locationIcon(), nullptr);
  EXPECT_EQ(location, ZMLocation::specialLocation(canonical(k.kind)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialLocationKind,
                         ::testing::Values(Kind{0, "Nowhere", typeid(ZMCoordinateNowhere)},
                                           Kind{1, "Anywhere", typeid(ZMCoordinateAnywhere)},
                                           Kind{2, "Restricted", typeid(ZMCordinateRestricted)},
                                           Kind{-1, "Restricted", typeid(ZMCordinateRestricted)},
                                           Kind{std::numeric_limits<std::int32_t>::min(),
                                                "Restricted", typeid(ZMCordinateRestricted)},
                                           Kind{std::numeric_limits<std::int32_t>::max(),
                                                "Restricted", typeid(ZMCordinateRestricted)}),
                         [](const auto& info) {
                           const std::int64_t k = info.param.kind;
                           return k < 0 ? "minus" + std::to_string(-k) : std::to_string(k);
                         });

TEST(SharedLocations, ChangeAndPostLikeAnyOtherLocation) {
  auto nowhere = ZMLocation::specialLocation(0);
  LocationRecorder recorder;
  nowhere->setLocationType("unknown");
  nowhere->setLocationType(nullptr);
  const auto seen = recorder.take();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.name, ZMLocationMovedNotification);
    EXPECT_TRUE(sameReference(s.owner, nowhere));
  }
}

}  // namespace
}  // namespace zelmora::test
