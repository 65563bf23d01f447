// The default description and class name, whose demangled names are kept per type and thread,
// against the names demangled afresh.
#include "zelmora/platform/object.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>

#include <gtest/gtest.h>

class ZMGlobalThing : public zelmora::platform::Object {};

namespace zelmora::platform {
namespace {

struct Nested : Object {};
template <typename T>
struct Holder : Object {};
struct Described : Object {
  std::string description() const override { return "described"; }
};

// The name demangled afresh, without namespaces, as the library shows it.
std::string plainName(const Object& object) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(object).name(), nullptr, nullptr, &status);
  std::string name = status == 0 ? demangled : typeid(object).name();
  std::free(demangled);
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

std::string plainDescription(const Object& object) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&object));
  return "<" + plainName(object) + ": " + address + ">";
}

TEST(ObjectTest, NamesAndDescriptionsAgreeWithTheNamesDemangledAfresh) {
  const ZMGlobalThing global;
  const Nested nested, other;
  const Holder<int> holder;
  const Object plain;
  const Object* objects[] = {&global, &nested, &other, &holder, &plain, &global, &nested};
  for (const Object* object : objects) {
    SCOPED_TRACE(plainName(*object));
    for (int twice = 0; twice < 2; ++twice) {  // the second from what the first kept
      EXPECT_EQ(object->className(), plainName(*object));
      EXPECT_EQ(object->description(), plainDescription(*object));
    }
  }
  EXPECT_EQ(global.className(), "ZMGlobalThing");
  EXPECT_EQ(nested.className(), "Nested");
  EXPECT_EQ(describe(&nested), plainDescription(nested));
  EXPECT_EQ(describe(nullptr), "(null)");
  EXPECT_EQ(Described().className(), "Described");
}

// Through a base pointer the name is the dynamic class's, on every thread.
TEST(ObjectTest, TheNameIsTheDynamicClassOnEveryThread) {
  const std::unique_ptr<Object> objects[] = {std::make_unique<Nested>(),
                                             std::make_unique<ZMGlobalThing>()};
  for (int round = 0; round < 2; ++round) {
    std::thread([&] {
      EXPECT_EQ(objects[0]->className(), "Nested");
      EXPECT_EQ(objects[1]->description(), plainDescription(*objects[1]));
    }).join();
    EXPECT_EQ(objects[0]->description(), plainDescription(*objects[0]));
  }
}

// Appended to a string that holds text already, a description is description()'s bytes, also
// for a class that gives a description() of its own and none for appending, and as types
// alternate (the latest type's name is kept beside the cache).
TEST(ObjectTest, AppendedDescriptionsAreTheDescriptions) {
  const ZMGlobalThing global;
  const Nested nested;
  const Holder<int> holder;
  const Described described;
  const Object* objects[] = {&global, &nested, &global, &described, &holder, &holder, &nested};
  for (const Object* object : objects) {
    const std::string expected =
        object == &described ? std::string("described") : plainDescription(*object);
    std::string text = "before ";
    object->appendDescription(text);
    EXPECT_EQ(text, "before " + expected);
    text = "x";
    appendDescribed(text, object);
    EXPECT_EQ(text, "x" + expected);
  }
  std::string none = "x";
  appendDescribed(none, nullptr);
  EXPECT_EQ(none, "x(null)");
}

}  // namespace
}  // namespace zelmora::platform
