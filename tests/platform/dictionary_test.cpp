#include "zelmora/platform/dictionary.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zp = zelmora::platform;

namespace {

// A named object, whose description is its name.
class Named final : public zp::Object {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string description() const override { return name_; }

 private:
  std::string name_;
};

std::shared_ptr<zp::Object> named(std::string name) {
  return std::make_shared<Named>(std::move(name));
}

// What a dictionary should hold: keys in the order first set, each with its latest object.
using Model = std::vector<std::pair<std::string, std::string>>;

void expectHolds(const zp::Dictionary& d, const Model& model, const std::string& step) {
  SCOPED_TRACE(step);
  ASSERT_EQ(d.count(), model.size());
  const auto keys = d.allKeys();
  ASSERT_EQ(keys.size(), model.size());
  std::string description = "{";
  for (std::size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(keys[i].str(), model[i].first);
    const auto object = d.objectForKey(zp::Text(model[i].first));  // an equal key, made anew
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->description(), model[i].second);
    description +=
        model[i].first + " = " + model[i].second + ";" + (i + 1 < model.size() ? " " : "");
  }
  EXPECT_EQ(d.description(), description + "}");
  EXPECT_EQ(d.objectForKey("absent"), nullptr);
  EXPECT_EQ(d.objectForKey(nullptr), nullptr);
}

TEST(Dictionary, KeepsTheOrderKeysWereFirstSetInThroughReplacingAndRemoving) {
  struct Step {
    const char* key;
    const char* object;  // null: remove the key
    Model after;
  };
  const Step steps[] = {
      {"a", nullptr, {}},  // removing from an empty dictionary
      {"a", "1", {{"a", "1"}}},
      {"a", "2", {{"a", "2"}}},  // the only entry replaced
      {"b", "3", {{"a", "2"}, {"b", "3"}}},
      {"c", "4", {{"a", "2"}, {"b", "3"}, {"c", "4"}}},
      {"a", "5", {{"a", "5"}, {"b", "3"}, {"c", "4"}}},  // the first replaced in its place
      {"b", "6", {{"a", "5"}, {"b", "6"}, {"c", "4"}}},  // and a later one
      {"a", nullptr, {{"b", "6"}, {"c", "4"}}},          // the first removed: the next is first
      {"a", "7", {{"b", "6"}, {"c", "4"}, {"a", "7"}}},  // set again: now last
      {"c", nullptr, {{"b", "6"}, {"a", "7"}}},          // one in the middle
      {"x", nullptr, {{"b", "6"}, {"a", "7"}}},          // an absent key
      {"a", nullptr, {{"b", "6"}}},
      {"b", nullptr, {}},
      {"d", "8", {{"d", "8"}}},  // empty again, then filled
  };
  zp::Dictionary d;
  expectHolds(d, {}, "new");
  for (const Step& s : steps) {
    const std::string step = std::string(s.object ? "set " : "remove ") + s.key;
    if (s.object) {
      d.setObject(named(s.object), s.key);
    } else {
      d.removeObjectForKey(s.key);
    }
    expectHolds(d, s.after, step);
  }
}

TEST(Dictionary, RefusesNullKeysAndObjectsAndLetsRemovedObjectsGo) {
  auto d = zp::Dictionary::dictionaryWithObject(named("1"), "a");
  EXPECT_THROW(d->setObject(nullptr, "a"), std::invalid_argument);
  EXPECT_THROW(d->setObject(named("2"), nullptr), std::invalid_argument);
  d->removeObjectForKey(nullptr);
  expectHolds(*d, {{"a", "1"}}, "after the refusals");

  std::weak_ptr<zp::Object> first = d->objectForKey("a"), second;
  {
    auto object = named("2");
    second = object;
    d->setObject(std::move(object), "b");
  }
  d->setObject(named("3"), "a");
  EXPECT_TRUE(first.expired()) << "a replaced object is still held";
  d->removeObjectForKey("b");
  EXPECT_TRUE(second.expired()) << "a removed object is still held";
  const zp::Dictionary copy = *d;
  expectHolds(copy, {{"a", "3"}}, "a copy");
}

}  // namespace
