// The watched variable against getenv() after every kind of change to the environment.
#include "environment_watch.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace zelmora::platform {
namespace {

constexpr const char* kName = "ZELMORA_WATCHED";

void expectAgreement(EnvironmentWatch& watch, const std::string& after) {
  const char* plain = std::getenv(kName);
  const char* watched = watch.value();
  if (!plain) {
    EXPECT_EQ(watched, nullptr) << "after " << after;
  } else {
    ASSERT_NE(watched, nullptr) << "after " << after;
    EXPECT_STREQ(watched, plain) << "after " << after;
  }
}

TEST(EnvironmentWatch, AgreesWithGetenvAfterEveryChange) {
  test::ScopedEnv watched(kName, std::nullopt);
  test::ScopedEnv others[] = {
      {"ZELMORA_WATCH_A", "a"}, {"ZELMORA_WATCH_B", "b"}, {"ZELMORA_WATCH_C", "c"}};
  EnvironmentWatch watch(kName);
  // Strings handed to putenv() stay the environment's until replaced, so they live as long as
  // the test; one of them is rewritten in place.
  static char handed[] = "ZELMORA_WATCHED=handed";
  std::mt19937 random(27);
  const char* names[] = {kName, "ZELMORA_WATCH_A", "ZELMORA_WATCH_B", "ZELMORA_WATCH_C",
                         "ZELMORA_WATCH_D"};
  const char* values[] = {"de", "fr", "de:fr", "", "a"};
  expectAgreement(watch, "nothing");
  for (int step = 0; step < 4000; ++step) {
    const char* name = names[random() % 5];
    const char* value = values[random() % 5];
    std::string done;
    switch (random() % 5) {
      case 0:
      case 1:
        ::setenv(name, value, 1);
        done = std::string("setenv ") + name + "=" + value;
        break;
      case 2:
        ::unsetenv(name);
        done = std::string("unsetenv ") + name;
        break;
      case 3:
        ::putenv(handed);
        done = "putenv of the handed string";
        break;
      default:
        // In place, in the string handed to putenv(), whether or not the environment has it.
        std::strcpy(handed + std::strlen(kName) + 1, random() % 2 ? "handed" : "xx");
        done = "the handed string rewritten";
        break;
    }
    expectAgreement(watch, done);
    if (random() % 3 == 0) expectAgreement(watch, done + ", asked again");
    if (HasFailure()) return;
  }
  ::unsetenv(kName);  // the handed string leaves the environment before the test ends
  for (const char* name : names) ::unsetenv(name);
  expectAgreement(watch, "all unset");
}

TEST(EnvironmentWatch, AnEnvironmentReplacedOrCleared) {
  test::ScopedEnv watched(kName, "first");
  EnvironmentWatch watch(kName);
  EXPECT_STREQ(watch.value(), "first");
  char** const saved = environ;
  char entry[] = "ZELMORA_WATCHED=replaced";
  char* replaced[] = {entry, nullptr};
  environ = replaced;
  EXPECT_STREQ(watch.value(), "replaced");
  environ = nullptr;
  EXPECT_EQ(watch.value(), nullptr);
  environ = saved;
  EXPECT_STREQ(watch.value(), "first");
}

}  // namespace
}  // namespace zelmora::platform
