/*
 * Pins down when a location posts its established and moved notifications, what an observer can
 * read from it during the post, and which objects it shares, copies and releases. The first half
 * is table driven: a Sequence names an initializer and a list of changes, initialise() and apply()
 * carry them out on one location, and expectPosts() compares what the LocationRecorder caught
 * after each step with the posts listed. The recorder has to exist before the location does, or
 * the posts of initialisation are lost. Draining it with take() after each step ties a post to the
 * step that caused it. The second half holds single tests for copying, teardown, text, exceptions,
 * repeated initialisation and locations that no shared pointer owns.
 */
#include "zelmora/locations/location.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "locations/location_recorder.h"
#include "support/dynamic_type.h"
#include "zelmora/platform/format.h"
#include "zelmora/platform/image.h"
#include "zelmora/platform/notification_center.h"

namespace zelmora::test {
namespace {

using platform::Image;
using platform::Text;

// --- Sequences of initialisation and change, with the posts each step must make ---

enum class Init {
  Plain,           // std::make_shared<ZMLocation>() and no initializer
  CoordinateName,  // locationWithCoordinate(c, n)
  Full,            // locationWithCoordinate(c, n, type, url, icon)
  Notify,          // locationWithCoordinate(c, n, type, url, icon, true)
  Quiet,           // locationWithCoordinate(c, n, type, url, icon, false)
  Copy,            // copy() of a quiet location made with c and n
  CopyOfNull,      // locationWithCopy(nullptr)
};

// The New, Same and Equal variants tell identity from equality: Same hands back the held object,
// Equal hands over a different object with the same content. EqualCoordinate and
// MoveHeldCoordinate dereference the held coordinate, so a sequence may use them only while one is
// set.
enum class Op {
  NewCoordinate,       // a coordinate never seen before
  SameCoordinate,      // the very coordinate held
  EqualCoordinate,     // a new coordinate with the held one's values
  ClearCoordinate,     // null
  MoveHeldCoordinate,  // a new latitude set inside the held coordinate
  NewName,
  SameName,
  EqualName,  // a new text with the held name's content
  ClearName,
  NewType,
  SameType,
  NewURL,
  EqualURL,
  NewIcon,
  SameIcon,
  ClearIcon,
};

// What the observer reads as the location's coordinate during a post: null, or the coordinate
// that the location holds once the step is over.
enum class Reads { Null, Final };

// One expected notification. The name is compared by content, since the recorder keeps it as a
// std::string.
struct Post {
  const char* name;
  Reads coordinate;
};

// One change and the posts it must cause, in order of delivery. An empty list demands silence,
// because expectPosts() compares the counts first.
struct Step {
  Op op;
  std::vector<Post> posts;
};

// Steps run one after another on the same location, so each starts from the state the previous one
// left. The two flags have no effect for Plain and CopyOfNull, which take no coordinate or name.
// Titles must stay distinct after nameOf() has replaced their punctuation, because GoogleTest
// refuses duplicate parameter names.
struct Sequence {
  const char* title;
  Init init;
  bool withCoordinate;
  bool withName;
  std::vector<Post> initPosts;
  std::vector<Step> steps;
};

// No sequence expects a forgotten notification, so it has no short name here; the recorder listens
// for it all the same, and one that arrived would break the count.
const char* const E = ZMLocationEstablishedNotification;
const char* const M = ZMLocationMovedNotification;

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Sequence& s) {
  return os << s.title;
}

// The rows rest on two rules. A live location posts moved when a setter receives a different
// object from the one held. It posts established first when the coordinate goes from null to set,
// and that post comes before the new coordinate is stored. With a name only, the first
// NewCoordinate therefore gives established (reads null) and then moved (reads the new one), while
// a second NewCoordinate gives moved alone. An initializer posts established only if it has both
// coordinate and name and may notify.
const Sequence kSequences[] = {
    {"coordinate and name: one established notification, no moved one",
     Init::CoordinateName,
     true,
     true,
     {{E, Reads::Final}},
     {{Op::NewName, {{M, Reads::Final}}}}},
    {"full initializer announces like the short one",
     Init::Full,
     true,
     true,
     {{E, Reads::Final}},
     {}},
    {"notify true with both", Init::Notify, true, true, {{E, Reads::Final}}, {}},
    {"notify false posts nothing, then changes post moved",
     Init::Quiet,
     true,
     true,
     {},
     {{Op::NewName, {{M, Reads::Final}}}, {Op::NewCoordinate, {{M, Reads::Final}}}}},
    {"notify true without a coordinate posts nothing", Init::Notify, false, true, {}, {}},
    {"a coordinate but no name is never established",
     Init::CoordinateName,
     true,
     false,
     {},
     {{Op::NewName, {{M, Reads::Final}}}, {Op::NewCoordinate, {{M, Reads::Final}}}}},
    {"a name but no coordinate: the first coordinate establishes, read as null during it",
     Init::CoordinateName,
     false,
     true,
     {},
     {{Op::NewCoordinate, {{E, Reads::Null}, {M, Reads::Final}}},
      {Op::NewCoordinate, {{M, Reads::Final}}}}},
    {"neither name nor coordinate",
     Init::Full,
     false,
     false,
     {},
     {{Op::NewCoordinate, {{E, Reads::Null}, {M, Reads::Final}}}}},
    {"clearing the coordinate moves; a new one establishes again",
     Init::CoordinateName,
     true,
     true,
     {{E, Reads::Final}},
     {{Op::ClearCoordinate, {{M, Reads::Null}}},
      {Op::ClearCoordinate, {}},
      {Op::NewCoordinate, {{E, Reads::Null}, {M, Reads::Final}}}}},
    {"replacing a coordinate only moves",
     Init::CoordinateName,
     true,
     true,
     {{E, Reads::Final}},
     {{Op::NewCoordinate, {{M, Reads::Final}}}}},
    {"identity, not equality",
     Init::CoordinateName,
     true,
     true,
     {{E, Reads::Final}},
     {{Op::SameCoordinate, {}},
      {Op::EqualCoordinate, {{M, Reads::Final}}},
      {Op::SameName, {}},
      {Op::EqualName, {{M, Reads::Final}}},
      {Op::ClearName, {{M, Reads::Final}}},
      {Op::ClearName, {}}}},
    {"every attribute announces its change",
     Init::Quiet,
     true,
     true,
     {},
     {{Op::NewType, {{M, Reads::Final}}},
      {Op::SameType, {}},
      {Op::NewURL, {{M, Reads::Final}}},
      {Op::EqualURL, {{M, Reads::Final}}},
      {Op::NewIcon, {{M, Reads::Final}}},
      {Op::SameIcon, {}},
      {Op::ClearIcon, {{M, Reads::Final}}},
      {Op::ClearIcon, {}}}},
    {"a change inside the held coordinate is not a change",
     Init::CoordinateName,
     true,
     true,
     {{E, Reads::Final}},
     {{Op::MoveHeldCoordinate, {}}}},
    {"a copy posts nothing while made, and then as itself",
     Init::Copy,
     true,
     true,
     {},
     {{Op::NewName, {{M, Reads::Final}}},
      {Op::ClearCoordinate, {{M, Reads::Null}}},
      {Op::NewCoordinate, {{E, Reads::Null}, {M, Reads::Final}}}}},
    {"a copy of null is live and empty",
     Init::CopyOfNull,
     false,
     false,
     {},
     {{Op::NewCoordinate, {{E, Reads::Null}, {M, Reads::Final}}}}},
    {"a location no initializer ran on never posts",
     Init::Plain,
     false,
     false,
     {},
     {{Op::NewCoordinate, {}},
      {Op::NewName, {}},
      {Op::ClearCoordinate, {}},
      {Op::NewCoordinate, {}},
      {Op::NewIcon, {}}}},
};

// The static latitude grows by one per call, 11.0 and then 12.0, so coordinates made here differ
// in value as well as in identity. It carries over from test to test, so no test should count on a
// particular latitude.
std::shared_ptr<ZMCoordinate> someCoordinate() {
  static double latitude = 10.0;
  latitude += 1.0;
  return ZMCoordinate::coordinateWithLongitude(7.0, latitude, 0.0, 5.0);
}

std::shared_ptr<ZMLocation> initialise(const Sequence& s) {
  auto c = s.withCoordinate ? someCoordinate() : nullptr;
  Text n = s.withName ? Text("Harbour") : Text();
  switch (s.init) {
    case Init::Plain:
      // Nothing makes this location live, so the sequence that uses it expects silence even when
      // attributes change.
      return std::make_shared<ZMLocation>();
    case Init::CoordinateName:
      return ZMLocation::locationWithCoordinate(c, n);
    case Init::Full:
      return ZMLocation::locationWithCoordinate(c, n, "pier", "https://example.org/harbour",
                                                std::make_shared<Image>("anchor"));
    case Init::Notify:
    case Init::Quiet:
      return ZMLocation::locationWithCoordinate(c, n, "pier", "https://example.org/harbour",
                                                std::make_shared<Image>("anchor"),
                                                s.init == Init::Notify);
    case Init::Copy:
      // The source is a temporary that is gone once this statement ends, and it is made quietly so
      // that the recorder sees no post that belongs to it rather than to the copy.
      return ZMLocation::locationWithCoordinate(c, n, nullptr, nullptr, nullptr, false)->copy();
    case Init::CopyOfNull:
      return ZMLocation::locationWithCopy(nullptr);
  }
  // Reached only if init holds no listed value; the caller's ASSERT_NE then stops the test.
  return nullptr;
}

// The setters return void, so returning their call ends the case without a break.
void apply(Op op, ZMLocation& l) {
  switch (op) {
    case Op::NewCoordinate:
      return l.setCoordinate(someCoordinate());
    case Op::SameCoordinate:
      return l.setCoordinate(l.coordinate());
    case Op::EqualCoordinate:
      return l.setCoordinate(l.coordinate()->copy());
    case Op::ClearCoordinate:
      return l.setCoordinate(nullptr);
    case Op::MoveHeldCoordinate:
      // Goes around the location's own setters, so the location gets no call that could make it
      // post. The value lies outside the latitudes of someCoordinate(), which start at 11.0 and
      // rise, so it is a real change.
      return l.coordinate()->setLatitude(-33.0);
    case Op::NewName:
      return l.setLocationName("Lighthouse");
    case Op::SameName:
      return l.setLocationName(l.locationName());
    case Op::EqualName:
      // The detour through std::string builds a new text object with equal content; passing
      // locationName() itself would be the SameName case.
      return l.setLocationName(l.locationName().str());
    case Op::ClearName:
      return l.setLocationName(nullptr);
    case Op::NewType:
      return l.setLocationType("beacon");
    case Op::SameType:
      return l.setLocationType(l.locationType());
    case Op::NewURL:
      return l.setLocationURL("https://example.org/lighthouse");
    case Op::EqualURL:
      return l.setLocationURL(l.locationURL().str());
    case Op::NewIcon:
      return l.setLocationIcon(std::make_shared<Image>("lamp"));
    case Op::SameIcon:
      return l.setLocationIcon(l.locationIcon());
    case Op::ClearIcon:
      return l.setLocationIcon(nullptr);
  }
}

// Runs after the step is over, so the values read from the location here are the final ones that
// Reads::Final refers to.
void expectPosts(const std::vector<Seen>& seen, const std::vector<Post>& expected,
                 const std::shared_ptr<ZMLocation>& location, const std::string& where) {
  SCOPED_TRACE(where);
  // Guards the indexing below. A failed ASSERT leaves only this function, so the caller still goes
  // on to the later steps.
  ASSERT_EQ(seen.size(), expected.size());
  // Uses the recorder's own spelling for an absent name, so that both sides compare equal when
  // there is none.
  const std::string name =
      location->locationName().isNull() ? "(null)" : location->locationName().str();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("post " + std::to_string(i));
    EXPECT_EQ(seen[i].name, expected[i].name);
    EXPECT_TRUE(sameReference(seen[i].owner, location)) << "not the caller's shared reference";
    // The post that establishes a first coordinate is the telling case: the location holds a
    // coordinate by now, yet the observer must have read null.
    if (expected[i].coordinate == Reads::Null)
      EXPECT_EQ(seen[i].coordinate, nullptr);
    else
      EXPECT_EQ(seen[i].coordinate, location->coordinate().get());
    // Every post comes after the name is stored.
    EXPECT_EQ(seen[i].locationName, name);
  }
}

class LocationSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(LocationSequence, PostsExactlyTheNotificationsInOrder) {
  const Sequence& s = GetParam();
  LocationRecorder recorder;
  auto location = initialise(s);
  ASSERT_NE(location, nullptr);
  // Empties the recorder as well, so step 0 is not charged with the posts of initialisation.
  expectPosts(recorder.take(), s.initPosts, location, "initialisation");
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    apply(s.steps[i].op, *location);
    expectPosts(recorder.take(), s.steps[i].posts, location, "step " + std::to_string(i));
  }
}

// The test's name is its title, in letters and underscores.
std::string nameOf(const ::testing::TestParamInfo<Sequence>& info) {
  std::string name;
  // Each character that is not a letter or digit becomes its own underscore, so "identity, not
  // equality" turns into identity__not_equality. The cast is needed because isalnum is undefined
  // for negative char values.
  for (const char* p = info.param.title; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Sequences, LocationSequence, ::testing::ValuesIn(kSequences), nameOf);

// --- Single behaviours ---

TEST(Fix, NotificationNames) {
  // Compared with literals, so that changing the text of a constant shows up here even though code
  // using the constant would still compile.
  EXPECT_STREQ(ZMLocationEstablishedNotification, "zelmora.location.established");
  EXPECT_STREQ(ZMLocationMovedNotification, "zelmora.location.moved");
  EXPECT_STREQ(ZMLocationForgottenNotification, "zelmora.location.forgotten");
}

// Text is checked with isSameObject because its == compares content and would also accept a
// duplicate.
TEST(Fix, HoldsTheVeryObjectsGiven) {
  auto c = someCoordinate();
  Text name("Harbour"), type("pier"), url("https://example.org");
  auto icon = std::make_shared<Image>("anchor");
  auto l = ZMLocation::locationWithCoordinate(c, name, type, url, icon, false);
  EXPECT_EQ(l->coordinate(), c);
  EXPECT_TRUE(l->locationName().isSameObject(name));
  EXPECT_TRUE(l->locationType().isSameObject(type));
  EXPECT_TRUE(l->locationURL().isSameObject(url));
  EXPECT_EQ(l->locationIcon(), icon);
}

TEST(Fix, TeardownPostsNothing) {
  LocationRecorder recorder;
  auto l = ZMLocation::locationWithCoordinate(someCoordinate(), "Harbour", "pier", "u",
                                              std::make_shared<Image>());
  // Also drains the established post, so that the last check sees only what teardown posts.
  ASSERT_EQ(recorder.take().size(), 1u);
  std::weak_ptr<ZMLocation> gone = l;
  l.reset();
  // Proves that the location is really destroyed; otherwise the silence below could just mean that
  // something still holds it. The recorder keeps only a weak reference and so does not prolong its
  // life.
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(recorder.take().empty());
}

TEST(Fix, TeardownReleasesTheHeldObjects) {
  auto c = someCoordinate();
  auto icon = std::make_shared<Image>();
  auto l = ZMLocation::locationWithCoordinate(c, "Harbour", nullptr, nullptr, icon);
  // One reference is the local c, the other the location's. A higher count would mean that
  // something besides the location kept the coordinate.
  EXPECT_EQ(c.use_count(), 2);
  l.reset();
  EXPECT_EQ(c.use_count(), 1);
  EXPECT_EQ(icon.use_count(), 1);
}

// Adds nothing but a distinct dynamic type, which lets the next test see that copy() yields a
// ZMLocation and not the class of its source.
class Harbour : public ZMLocation {};

TEST(Fix, CopySharesItsObjectsAndIsAPlainLocation) {
  auto source = std::make_shared<Harbour>();
  source->initWithCoordinate(someCoordinate(), "Harbour", "pier", "https://example.org",
                             std::make_shared<Image>("anchor"), false);
  LocationRecorder recorder;
  auto copy = source->copy();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), source.get());
  EXPECT_EQ(zelmora::test::dynamicType(copy), typeid(ZMLocation));
  EXPECT_EQ(copy->coordinate(), source->coordinate());
  EXPECT_TRUE(copy->locationName().isSameObject(source->locationName()));
  EXPECT_TRUE(copy->locationType().isSameObject(source->locationType()));
  EXPECT_TRUE(copy->locationURL().isSameObject(source->locationURL()));
  EXPECT_EQ(copy->locationIcon(), source->locationIcon());

  // A latitude set on the shared coordinate shows through both, and neither posts.
  copy->coordinate()->setLatitude(-12.5);
  // -12.5 is exact in binary, so comparing with == is sound.
  EXPECT_EQ(source->coordinate()->latitude(), -12.5);
  EXPECT_TRUE(recorder.take().empty());

  // Writing into the copy leaves the source alone.
  copy->setLocationName("Pier");
  copy->setCoordinate(someCoordinate());
  EXPECT_EQ(source->locationName(), Text("Harbour"));
  EXPECT_NE(source->coordinate(), copy->coordinate());
  // Both writes go to the copy, so a post naming the source would mean that the two are still tied
  // together.
  for (const auto& s : recorder.take()) EXPECT_EQ(s.object, copy.get());
}

// A location of another class: it is read only through the protocol.
class Waypoint final : public platform::Object, public ZMLocationProtocol {
 public:
  // Mutable because the getters are const and still have to log their call.
  mutable std::vector<std::string> reads;
  std::shared_ptr<ZMCoordinate> c = ZMCoordinate::coordinateWithLongitude(1, 2, 3, 4);

  std::shared_ptr<ZMCoordinate> coordinate() const override {
    reads.push_back("coordinate");
    return c;
  }
  void setCoordinate(std::shared_ptr<ZMCoordinate> coordinate) override { c = coordinate; }
  Text locationName() const override {
    reads.push_back("name");
    return "WP1";
  }
  Text locationURL() const override {
    reads.push_back("url");
    return "u";
  }
  std::shared_ptr<Image> locationIcon() const override {
    reads.push_back("icon");
    return nullptr;
  }
  Text locationType() const override {
    reads.push_back("type");
    return "t";
  }
  // Passes a raw this, so copying works even for a Waypoint on the stack that no shared pointer
  // owns.
  std::shared_ptr<ZMLocation> copy() const override { return ZMLocation::locationWithCopy(this); }
};

TEST(Fix, CopyReadsAnyLocationThroughTheProtocolInOrder) {
  Waypoint w;
  LocationRecorder recorder;
  auto l = w.copy();
  // Comparing the whole vector fixes the order and also that each getter is called exactly once.
  // It comes before the other checks, and those read w.c directly, which logs nothing.
  EXPECT_EQ(w.reads, (std::vector<std::string>{"coordinate", "name", "type", "url", "icon"}));
  EXPECT_EQ(l->coordinate(), w.c);
  EXPECT_EQ(l->locationName(), Text("WP1"));
  EXPECT_EQ(l->locationType(), Text("t"));
  EXPECT_EQ(l->locationURL(), Text("u"));
  // The copy has both a coordinate and a name, which would be announced by a notifying
  // initializer; a copy stays silent.
  EXPECT_TRUE(recorder.take().empty());
}

// The name "London" plays no part in the text. Without a coordinate the text is null, and the %@
// format writes that as "(null)".
TEST(Fix, TextIsItsCoordinatesText) {
  auto c = ZMCoordinate::coordinateWithLongitude(-0.1278, 51.5074, 0.0, 0.0);
  auto l = ZMLocation::locationWithCoordinate(c, "London");
  EXPECT_EQ(l->descriptionText(), Text(c->description()));
  EXPECT_EQ(l->description(), c->description());
  EXPECT_EQ(platform::format("%@", l), c->description());

  l->setCoordinate(nullptr);
  EXPECT_TRUE(l->descriptionText().isNull());
  EXPECT_EQ(platform::format("%@", l), "(null)");
}

TEST(Fix, ALocationNoSharedPointerOwnsCannotPost) {
  LocationRecorder recorder;
  // Lives on the stack, so there is no shared reference that a notification could carry.
  ZMLocation plain;
  // Announcing needs the shared reference: refused before anything is stored.
  EXPECT_THROW(plain.initWithCoordinate(someCoordinate(), "Harbour"), std::logic_error);
  EXPECT_EQ(plain.coordinate(), nullptr);
  EXPECT_TRUE(plain.locationName().isNull());

  // Initialised quietly it is live, so its next change would post: refused, unchanged.
  plain.initWithCoordinate(nullptr, "Harbour", nullptr, nullptr, nullptr, false);
  EXPECT_THROW(plain.setLocationName("Pier"), std::logic_error);
  EXPECT_EQ(plain.locationName(), Text("Harbour"));
  EXPECT_THROW(plain.setCoordinate(someCoordinate()), std::logic_error);
  // The refusal has to come before the store, or the location would have changed without anybody
  // being told.
  EXPECT_EQ(plain.coordinate(), nullptr);
  // What posts nothing still works.
  plain.setLocationName(plain.locationName());
  EXPECT_TRUE(recorder.take().empty());
}

TEST(Fix, ObserverThatThrowsLeavesTheLocationLive) {
  auto& center = platform::NotificationCenter::defaultCenter();
  auto id =
      center.addObserver(ZMLocationEstablishedNotification, nullptr,
                         [](const platform::Notification&) { throw std::runtime_error("x"); });
  // Made apart from its initialisation so that the pointer outlives the exception; with the
  // factory there would be no location left to examine.
  auto l = std::make_shared<ZMLocation>();
  EXPECT_THROW(l->initWithCoordinate(someCoordinate(), "Harbour"), std::runtime_error);
  // The center is shared by the whole process, so an observer left behind would throw into later
  // tests too.
  center.removeObserver(id);

  LocationRecorder recorder;
  l->setLocationName("Pier");
  const auto seen = recorder.take();
  ASSERT_EQ(seen.size(), 1u);
  // Moved rather than established shows that the failed announcement had already left the location
  // live, with its coordinate in place.
  EXPECT_EQ(seen[0].name, ZMLocationMovedNotification);
}

TEST(Fix, InitialisingAgainRestoresQuietThenLive) {
  // An initializer may run on a live location: it stores with notification off, then is live.
  auto l = ZMLocation::locationWithCoordinate(someCoordinate(), "Harbour");
  // Created after the first initialisation, whose established post is not under test here.
  LocationRecorder recorder;
  auto c = someCoordinate();
  l->initWithCoordinate(c, "Pier", nullptr, nullptr, nullptr, false);
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_EQ(l->coordinate(), c);
  // Source and target are the same object, so the initializer must not lose a value by clearing it
  // before reading it.
  l->initCopy(l.get());  // a copy of itself changes nothing
  EXPECT_EQ(l->coordinate(), c);
  EXPECT_TRUE(recorder.take().empty());
  l->setLocationType("pier");
  // The single post shows that the location is live again after two quiet initialisations.
  EXPECT_EQ(recorder.take().size(), 1u);
}

}  // namespace
}  // namespace zelmora::test
