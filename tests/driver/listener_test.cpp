// The console's listener: each update's line is "onLocationUpdate:%@" as format() writes it,
// for every kind of notification, one made while another is being made, and on every thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zelmora/driver/zelmora.h"
#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/format.h"

#include "support/log_capture.h"

namespace {

using zelmora::platform::Dictionary;
using zelmora::platform::format;
using zelmora::platform::Notification;
using zelmora::platform::Object;

// An object whose description has the listener log another update first.
class Reentrant : public Object {
 public:
  std::string description() const override {
    const Notification inner("inner", std::make_shared<ZMCoordinate>(1.0, 2.0, 3.0, 0.0));
    // This logs a whole line while the outer notification is still being formatted, so the inner
    // line is captured first and the outer one second.
    Zelmora().onLocationUpdate(inner);
    return "reentrant";
  }
};

TEST(Listener, EachLineIsTheFormattedNotification) {
  auto info = std::make_shared<Dictionary>();
  info->setObject(std::make_shared<Object>(), "kZMLocationSource");
  auto big = std::make_shared<Dictionary>();
  for (int i = 0; i < 300; ++i)
    big->setObject(std::make_shared<ZMCoordinate>(i, i / 4.0, 0.0, 0.0), std::to_string(i));
  // The expected text is formatted from these same objects, so any address in a description reads
  // the same on both sides.
  const Notification updates[] = {
      {"kZMLocationUpdate", std::make_shared<ZMCoordinate>(4.8357, 45.764, 168.0, 4.5), info},
      {"kZMLocationUpdate", ZMCoordinate::nowhere(), nullptr},
      {nullptr, nullptr, nullptr},
      {"kZMLocationUpdate", nullptr, big},  // a line longer than the room reserved
      {"kZMLocationUpdate", std::make_shared<ZMCoordinate>(-0.1278, 51.5074, 0.0, 0.0), info},
  };
  zelmora::test::LogCapture capture;
  Zelmora listener;
  for (const Notification& n : updates) listener.onLocationUpdate(n);
  const auto messages = capture.lines();
  // Stops the test if a line is missing, since the loop below indexes messages by the position of
  // each update.
  ASSERT_EQ(messages.size(), std::size(updates));
  for (std::size_t i = 0; i < std::size(updates); ++i)
    EXPECT_EQ(messages[i], format("onLocationUpdate:%@", updates[i])) << i;
}

TEST(Listener, ALineMadeWhileAnotherIsMadeLeavesBothWhole) {
  const Notification outer("outer", std::make_shared<Reentrant>());
  zelmora::test::LogCapture capture;
  Zelmora().onLocationUpdate(outer);
  const Notification inner("inner", std::make_shared<ZMCoordinate>(1.0, 2.0, 3.0, 0.0));
  const auto messages = capture.lines();
  ASSERT_EQ(messages.size(), 2u);
  // The inner notification was another object at another address: the text after it counts.
  const std::string expected = format("onLocationUpdate:%@", inner);
  const std::string& first = messages[0];
  // Comparing from the first "> " leaves out the address before it. Without that mark find gives
  // npos and substr throws std::out_of_range, which fails the test.
  EXPECT_EQ(first.substr(first.find("> ")), expected.substr(expected.find("> ")));
  EXPECT_EQ(messages[1].rfind("onLocationUpdate:<Notification: ", 0), 0u);
  EXPECT_NE(messages[1].find("> {name = outer; object = reentrant; userInfo = (null)}"),
            std::string::npos)
      << messages[1];
}

TEST(Listener, EveryThreadWritesItsOwnLines) {
  std::vector<std::unique_ptr<Notification>> updates;
  std::vector<std::string> expected;
  for (int t = 0; t < 4; ++t) {
    // Held by pointer so that each notification stays at one address while the vector grows; the
    // line formatted from it below contains that address.
    updates.push_back(std::make_unique<Notification>(
        "kZMLocationUpdate", std::make_shared<ZMCoordinate>(t, t, t + 0.5, 0.0)));
    expected.push_back(format("onLocationUpdate:%@", *updates.back()));
  }
  zelmora::test::LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while threads run; the rest is shared by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) Zelmora().onLocationUpdate(*updates[t]);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto messages = capture.lines();
  ASSERT_EQ(messages.size(), 800u);
  int counts[4] = {};
  for (const std::string& m : messages) {
    const auto at = std::find(expected.begin(), expected.end(), m);
    // A line torn or mixed with another thread's equals none of the four expected ones and stops
    // the test.
    ASSERT_NE(at, expected.end()) << m;
    ++counts[at - expected.begin()];
  }
  // The total of 800 alone would also pass with 199 lines from one thread and 201 from another.
  for (const int count : counts) EXPECT_EQ(count, 200);
}

}  // namespace
