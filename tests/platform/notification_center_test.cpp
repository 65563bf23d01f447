#include "zelmora/platform/notification_center.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zelmora::platform {
namespace {

struct Recorder {
  std::vector<std::string> calls;
  NotificationCenter::Handler as(std::string who) {
    return [this, who](const Notification& n) { calls.push_back(who + ":" + n.name().str()); };
  }
};

TEST(NotificationCenter, ObserversRunInRegistrationOrderBeforePostReturns) {
  NotificationCenter center;
  Recorder r;
  center.addObserver("a", nullptr, r.as("1"));
  center.addObserver("a", nullptr, r.as("2"));
  center.addObserver(nullptr, nullptr, r.as("any"));
  center.post("a");
  EXPECT_EQ(r.calls, (std::vector<std::string>{"1:a", "2:a", "any:a"}));
  center.post("b");
  EXPECT_EQ(r.calls.back(), "any:b");
  EXPECT_EQ(r.calls.size(), 4u);
}

TEST(NotificationCenter, FiltersByNameContentAndSenderIdentity) {
  NotificationCenter center;
  auto sender = std::make_shared<Object>();
  auto other = std::make_shared<Object>();
  Recorder r;
  center.addObserver(std::string("name"), sender, r.as("sender"));  // an equal, new text
  center.addObserver("name", nullptr, r.as("anyone"));
  center.post("name", other);
  center.post("name", sender);
  center.post("other", sender);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"anyone:name", "sender:name", "anyone:name"}));
}

TEST(NotificationCenter, NotificationCarriesWhatWasPosted) {
  NotificationCenter center;
  auto object = std::make_shared<Object>();
  auto info = Dictionary::dictionaryWithObject(object, "key");
  const Notification* seen = nullptr;
  bool checked = false;
  center.addObserver("n", nullptr, [&](const Notification& n) {
    seen = &n;
    checked = n.object() == object && n.userInfo() == info && n.userInfo()->count() == 1 &&
              n.userInfo()->objectForKey("key") == object;
  });
  center.post("n", object, info);
  EXPECT_NE(seen, nullptr);
  EXPECT_TRUE(checked);
}

TEST(NotificationCenter, ObserverMayPostAddAndRemoveDuringAPost) {
  NotificationCenter center;
  std::vector<std::string> calls;
  NotificationCenter::ObserverId second = 0, self = 0;
  self = center.addObserver("outer", nullptr, [&](const Notification&) {
    calls.push_back("first");
    center.removeObserver(self);    // removing itself while it runs
    center.removeObserver(second);  // a later observer of the same post is not called
    center.addObserver("outer", nullptr, [&](const Notification&) { calls.push_back("added"); });
    center.post("inner");  // a nested post completes before this observer goes on
    calls.push_back("first-after-inner");
  });
  second =
      center.addObserver("outer", nullptr, [&](const Notification&) { calls.push_back("second"); });
  center.addObserver("inner", nullptr, [&](const Notification&) { calls.push_back("inner"); });

  center.post("outer");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "inner", "first-after-inner"}));
  calls.clear();
  center.post("outer");  // the observer added during the first post now runs; the removed don't
  EXPECT_EQ(calls, (std::vector<std::string>{"added"}));
  center.removeObserver(12345);  // unknown ids are ignored
}

TEST(NotificationCenter, DefaultCenterIsOneObject) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

// Posts from several threads while others add and remove observers: every post reaches the
// observer that stays registered throughout, exactly once.
TEST(NotificationCenter, ConcurrentPostsAddsAndRemoves) {
  NotificationCenter center;
  std::atomic<int> delivered{0};
  center.addObserver("tick", nullptr, [&](const Notification&) { delivered.fetch_add(1); });

  constexpr int kPosters = 4, kPosts = 2000;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    std::atomic<int> ignored{0};
    while (!stop.load()) {
      auto id = center.addObserver("tick", nullptr, [&](const Notification&) { ignored++; });
      center.removeObserver(id);
    }
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) center.post("tick");
    });
  for (auto& p : posters) p.join();
  stop = true;
  churn.join();
  EXPECT_EQ(delivered.load(), kPosters * kPosts);
}

}  // namespace
}  // namespace zelmora::platform
