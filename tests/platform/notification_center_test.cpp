#include "zelmora/platform/notification_center.h"

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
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

// A post refers to the poster's pointers, and a copy taken in an observer owns them.
TEST(NotificationCenter, APostSharesNothingAndACopyOwnsWhatItCarries) {
  NotificationCenter center;
  auto object = std::make_shared<Object>();
  std::shared_ptr<const Dictionary> info = Dictionary::dictionaryWithObject(object, "key");
  long objectUses = 0, infoUses = 0;
  std::unique_ptr<Notification> copied;
  Notification assigned("before", nullptr);
  center.addObserver("n", nullptr, [&](const Notification& n) {
    objectUses = n.object().use_count();
    infoUses = n.userInfo().use_count();
    copied = std::make_unique<Notification>(n);
    assigned = n;
  });
  const std::weak_ptr<Object> objectAlive = object;
  const std::weak_ptr<const Dictionary> infoAlive = info;
  center.post("n", object, info);
  EXPECT_EQ(objectUses, 2);  // the poster's and the dictionary's
  EXPECT_EQ(infoUses, 1);
  object.reset();
  info.reset();
  ASSERT_NE(copied, nullptr);
  for (const Notification* n : {copied.get(), &assigned}) {
    EXPECT_EQ(n->name(), Text("n"));
    EXPECT_EQ(n->object(), objectAlive.lock());
    EXPECT_EQ(n->userInfo(), infoAlive.lock());
  }
  copied.reset();
  assigned = Notification("after", nullptr);
  EXPECT_TRUE(objectAlive.expired());
  EXPECT_TRUE(infoAlive.expired());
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

// Objects made in one fixed place, so that the next one reuses a dead one's address, each with
// an owner of its own.
class ReusedStorage {
 public:
  std::shared_ptr<Object> make() {
    return std::shared_ptr<Object>(new (storage_) Object, [](Object* o) { o->~Object(); });
  }
  const void* address() const { return storage_; }

 private:
  alignas(Object) unsigned char storage_[sizeof(Object)];
};

TEST(NotificationCenter, ASenderFilterNeverPassesAnObjectAtADeadSendersAddress) {
  for (const bool byPointer : {false, true}) {
    SCOPED_TRACE(byPointer ? "registered by plain pointer" : "registered by shared_ptr");
    NotificationCenter center;
    ReusedStorage storage;
    int calls = 0;
    auto sender = storage.make();
    if (byPointer)
      center.addObserver("n", sender.get(), [&](const Notification&) { ++calls; });
    else
      center.addObserver("n", sender, [&](const Notification&) { ++calls; });
    center.post("n", sender);
    EXPECT_EQ(calls, 1);

    sender.reset();
    auto impostor = storage.make();
    ASSERT_EQ(static_cast<const void*>(impostor.get()), storage.address());
    center.post("n", impostor);
    EXPECT_EQ(calls, 1) << "the filter passed another object at the sender's address";
  }
}

TEST(NotificationCenter, ASenderIsMatchedByItsOwnerAndIsNotKeptAlive) {
  struct Part : Object {
    Object inner;
  };
  NotificationCenter center;
  auto whole = std::make_shared<Part>();
  std::shared_ptr<Object> part(whole, &whole->inner);  // shares the whole's owner
  int calls = 0;
  center.addObserver("n", part, [&](const Notification&) { ++calls; });
  center.post("n", part);
  center.post("n", std::shared_ptr<Object>(std::make_shared<Object>(), &whole->inner));
  EXPECT_EQ(calls, 1);  // the same address under another owner is another object

  std::weak_ptr<Part> watch = whole;
  whole.reset();
  EXPECT_FALSE(watch.expired());  // `part` still shares it
  part.reset();
  EXPECT_TRUE(watch.expired());  // the center kept nothing of it alive
}

// A pointer to a derived class is posted as it is, without the new shared reference that a
// conversion to std::shared_ptr<Object> would make, and is still filtered by the address and
// owner of its Object part (here not at the start of the object).
TEST(NotificationCenter, APostOfADerivedPointerKeepsTheSenderFilterAndACopyOwnsIt) {
  struct Before {
    virtual ~Before() = default;
    long field = 0;
  };
  struct Derived : Before, Object {};
  NotificationCenter center;
  auto sender = std::make_shared<Derived>();
  auto other = std::make_shared<Derived>();
  const auto alias = std::shared_ptr<Object>(std::make_shared<Object>(), sender.get());
  std::vector<std::string> calls;
  long usesInCall = 0;
  bool sameObject = false;
  std::unique_ptr<Notification> copied;
  center.addObserver("n", sender, [&](const Notification& n) {
    calls.push_back("sender");
    usesInCall = sender.use_count();
    const std::shared_ptr<Object> expected = sender;
    sameObject = n.object() == expected && !n.object().owner_before(expected) &&
                 !expected.owner_before(n.object());
    copied = std::make_unique<Notification>(n);
  });
  center.addObserver("n", other.get(), [&](const Notification&) { calls.push_back("other"); });
  center.addObserver("n", alias, [&](const Notification&) { calls.push_back("alias"); });

  center.post("n", sender);
  EXPECT_EQ(calls, (std::vector<std::string>{"sender"}));
  EXPECT_EQ(usesInCall, 1) << "the post made a shared reference of its own";
  EXPECT_TRUE(sameObject);
  center.post("n", other);
  EXPECT_EQ(calls, (std::vector<std::string>{"sender", "other"}));

  const std::weak_ptr<Derived> alive = sender;
  sender.reset();
  ASSERT_NE(copied, nullptr);
  EXPECT_FALSE(alive.expired()) << "the copy does not own the object";
  EXPECT_EQ(copied->object().get(), static_cast<Object*>(alive.lock().get()));
  copied.reset();
  EXPECT_TRUE(alive.expired());
}

TEST(NotificationCenter, ASenderGivenByPointerMustBeOwned) {
  NotificationCenter center;
  Object unowned;
  EXPECT_THROW(center.addObserver("n", &unowned, [](const Notification&) {}), std::logic_error);
  center.post("n");  // nothing was registered
}

// A removed observer's handler, and what it holds, goes as soon as no post that might still
// run it is running: at once from outside a post, at the end of the post from inside one.
TEST(NotificationCenter, ARemovedHandlerIsDestroyedOnceNoPostCanRunIt) {
  NotificationCenter center;
  auto token = std::make_shared<int>(0);
  auto id = center.addObserver("n", nullptr, [token](const Notification&) {});
  EXPECT_EQ(token.use_count(), 2);
  center.removeObserver(id);
  EXPECT_EQ(token.use_count(), 1);

  NotificationCenter::ObserverId self = 0;
  long usesDuringPost = 0;
  self = center.addObserver("n", nullptr, [&, token](const Notification&) {
    center.removeObserver(self);
    usesDuringPost = token.use_count();  // it is running: it must still be alive
  });
  center.post("n");
  EXPECT_EQ(usesDuringPost, 2);
  EXPECT_EQ(token.use_count(), 1);
}

TEST(NotificationCenter, AnObserversExceptionLeavesTheCenterUsable) {
  NotificationCenter center;
  auto token = std::make_shared<int>(0);
  NotificationCenter::ObserverId thrower = 0;
  thrower = center.addObserver("n", nullptr, [&, token](const Notification&) {
    center.removeObserver(thrower);
    throw std::runtime_error("observer failed");
  });
  EXPECT_THROW(center.post("n"), std::runtime_error);
  EXPECT_EQ(token.use_count(), 1);  // the post ended, so the removed handler went
  int calls = 0;
  center.addObserver("n", nullptr, [&](const Notification&) { ++calls; });
  center.post("n");
  EXPECT_EQ(calls, 1);
}

// Posts on several threads, nested posts among them, while another thread adds and removes
// observers whose handlers hold a shared token: every post reaches the observers that stay,
// and every handler ever removed is destroyed once the posts are over.
TEST(NotificationCenter, HandlersReplacedUnderConcurrentPostsAreAllFreed) {
  NotificationCenter center;
  auto token = std::make_shared<int>(0);
  std::atomic<int> outer{0}, inner{0};
  center.addObserver("outer", nullptr, [&](const Notification&) {
    outer.fetch_add(1, std::memory_order_relaxed);
    center.post("inner");
  });
  center.addObserver("inner", nullptr,
                     [&](const Notification&) { inner.fetch_add(1, std::memory_order_relaxed); });

  constexpr int kPosters = 4, kPosts = 3000;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) {
      auto id = center.addObserver("inner", nullptr, [token](const Notification&) {});
      std::this_thread::yield();
      center.removeObserver(id);
    }
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) center.post("outer");
    });
  for (auto& p : posters) p.join();
  stop = true;
  churn.join();
  EXPECT_EQ(outer.load(), kPosters * kPosts);
  EXPECT_EQ(inner.load(), kPosters * kPosts);
  EXPECT_EQ(token.use_count(), 1) << "a replaced list was never freed";
}

}  // namespace
}  // namespace zelmora::platform
