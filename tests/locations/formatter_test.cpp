/*
 * Checks the text that ZMLocationFormatter and ZMCoordinateFormatter give for locations,
 * coordinates, null and unrelated objects, then what the two share as platform::Formatter. Tables
 * of Shown rows drive the plain-text tests: a row's function builds the object inside the running
 * test, and the formatter's answer is compared with the row's text. The shared tests follow a
 * string back through getObjectValue and the plain text on into the attributed form. The last part
 * compiles message catalogs into a temporary directory and switches the process's language, log
 * sink and catalog directory, which TearDown must put back before later tests run.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/dynamic_type.h"
#include "zelmora/locations/coordinate_formatter.h"
#include "zelmora/locations/location.h"
#include "zelmora/locations/location_formatter.h"
#include "zelmora/platform/bundle.h"
#include "zelmora/platform/dictionary.h"
#include "zelmora/platform/image.h"
#include "zelmora/platform/log.h"

namespace zelmora::test {
namespace {

using platform::AttributedString;
using platform::Dictionary;
using platform::Object;
using platform::Text;

// Degrees and decimal minutes of the position that london() builds: 51.5074 is 51° and 0.5074 × 60
// = 30.4440', and -0.1278 is 0° and 0.1278 × 60 = 7.6680', its sign shown as W.
constexpr const char* kLondonText = "N51° 30.4440' W0° 7.6680'";

// The factory takes longitude before latitude, the reverse of the order in which the text shows
// them.
std::shared_ptr<ZMCoordinate> london() {
  return ZMCoordinate::coordinateWithLongitude(-0.1278, 51.5074, 0.0, 0.0);
}

// A location of another class, read through the protocol alone.
class Waypoint final : public Object, public ZMLocationProtocol {
 public:
  std::shared_ptr<ZMCoordinate> coordinate() const override { return london(); }
  // Ignores its argument, so coordinate() keeps answering london() whatever is set.
  void setCoordinate(std::shared_ptr<ZMCoordinate>) override {}
  Text locationName() const override { return "WP1"; }
  Text locationURL() const override { return nullptr; }
  std::shared_ptr<platform::Image> locationIcon() const override { return nullptr; }
  Text locationType() const override { return nullptr; }
  // The copy is a ZMLocation made through the protocol, not another Waypoint.
  std::shared_ptr<ZMLocation> copy() const override { return ZMLocation::locationWithCopy(this); }
};

// One table row. `value` is a plain function pointer, which the tables' captureless lambdas
// convert to, so the object is made when the test calls it and not while the table is initialised.
struct Shown {
  const char* what;
  std::shared_ptr<const Object> (*value)();
  const char* text;  // nullptr: null text
};

// Stands in for a lambda in the "null" rows of both tables.
std::shared_ptr<const Object> nothing() {
  return nullptr;
}

// GoogleTest prints a parameter through this operator; without it a failure would show the bytes
// of the row's pointers.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << s.what;
}

// The test's name is what it shows, in letters and underscores.
std::string nameOf(const ::testing::TestParamInfo<Shown>& info) {
  // GoogleTest accepts only letters, digits and underscores in a parameter's name and needs the
  // names within one suite to differ, so two rows may not differ in punctuation alone. "a
  // location: its coordinate's text" becomes "a_location__its_coordinate_s_text".
  std::string name;
  // isalnum is undefined for a negative char, hence the cast.
  for (const char* p = info.param.what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// --- ZMLocationFormatter ---

const Shown kLocationTexts[] = {
    {"the nowhere location",
     [] { return std::shared_ptr<const Object>(ZMLocation::specialLocation(0)); },
     "Nowhere at Nowhere"},
    {"the anywhere location",
     [] { return std::shared_ptr<const Object>(ZMLocation::specialLocation(1)); },
     "Anywhere at Anywhere"},
    {"name first, coordinate second",
     [] {
       return std::shared_ptr<const Object>(ZMLocation::locationWithCoordinate(london(), "London"));
     },
     "London at N51° 30.4440' W0° 7.6680'"},
    {"a name but no coordinate",
     [] {
       // A missing part is written as "(null)" and the rest of the format stays. The coordinate
       // formatter, given the same object, answers null text instead.
       return std::shared_ptr<const Object>(ZMLocation::locationWithCoordinate(nullptr, "Harbour"));
     },
     "Harbour at (null)"},
    {"a coordinate but no name",
     [] {
       return std::shared_ptr<const Object>(ZMLocation::locationWithCoordinate(london(), nullptr));
     },
     "(null) at N51° 30.4440' W0° 7.6680'"},
    {"a location of another class",
     [] { return std::shared_ptr<const Object>(std::make_shared<Waypoint>()); },
     "WP1 at N51° 30.4440' W0° 7.6680'"},
    {"null", nothing, "(null) at (null)"},
    {"an object that is not a location", [] { return std::shared_ptr<const Object>(london()); },
     "(null) at (null)"},
};

class LocationFormatterText : public ::testing::TestWithParam<Shown> {};

// Null and an object that is no location go the same way as a location with neither part: both
// give "(null) at (null)", so this formatter has text for every row here.
TEST_P(LocationFormatterText, ShowsNameAtCoordinate) {
  const Shown& s = GetParam();
  ZMLocationFormatter formatter;
  EXPECT_EQ(formatter.stringForObjectValue(s.value()), Text(s.text));
}

// The full names read like Values/LocationFormatterText.ShowsNameAtCoordinate/null.
INSTANTIATE_TEST_SUITE_P(Values, LocationFormatterText, ::testing::ValuesIn(kLocationTexts),
                         nameOf);

// --- ZMCoordinateFormatter ---

const Shown kCoordinateTexts[] = {
    {"a coordinate", [] { return std::shared_ptr<const Object>(london()); }, kLondonText},
    {"a special coordinate",
     [] { return std::shared_ptr<const Object>(ZMCoordinate::restricted()); }, "Restricted"},
    {"a location: its coordinate's text",
     [] {
       return std::shared_ptr<const Object>(ZMLocation::locationWithCoordinate(london(), "London"));
     },
     kLondonText},
    {"a location without a coordinate",
     [] {
       return std::shared_ptr<const Object>(ZMLocation::locationWithCoordinate(nullptr, "Harbour"));
     },
     nullptr},
    {"the nowhere location",
     [] { return std::shared_ptr<const Object>(ZMLocation::specialLocation(0)); }, "Nowhere"},
    {"any other object: its description",
     [] { return std::shared_ptr<const Object>(Text("abc").object()); }, "abc"},
    {"null", nothing, nullptr},
};

class CoordinateFormatterText : public ::testing::TestWithParam<Shown> {};

// A null `text` in the row becomes a null Text, so those rows expect null and not an empty string.
TEST_P(CoordinateFormatterText, ShowsTheTextForm) {
  const Shown& s = GetParam();
  EXPECT_EQ(ZMCoordinateFormatter::formatter()->stringForObjectValue(s.value()), Text(s.text));
}

INSTANTIATE_TEST_SUITE_P(Values, CoordinateFormatterText, ::testing::ValuesIn(kCoordinateTexts),
                         nameOf);

TEST(CoordinateFormatter, SharedInstanceIsOneObject) {
  auto a = ZMCoordinateFormatter::formatter();
  ASSERT_NE(a, nullptr);
  // Comparing shared pointers compares addresses, so an equal but separate formatter would fail
  // here.
  EXPECT_EQ(a, ZMCoordinateFormatter::formatter());
  EXPECT_EQ(zelmora::test::dynamicType(a), typeid(ZMCoordinateFormatter));
}

// --- Both formatters alike ---

std::vector<std::shared_ptr<platform::Formatter>> bothFormatters() {
  // One new object and the shared one, both seen through the base class, so the calls below go
  // through virtual dispatch.
  return {std::make_shared<ZMLocationFormatter>(), ZMCoordinateFormatter::formatter()};
}

TEST(Formatters, GetObjectValueHandsBackTheStringItself) {
  for (const auto& formatter : bothFormatters()) {
    for (const Text& string : {Text(""), Text(kLondonText), Text("not a place"), Text()}) {
      SCOPED_TRACE(formatter->className() + " \"" + string.str() + "\"");
      // Starts as some other object, so a call that returned true without writing the result would
      // fail the comparison below.
      std::shared_ptr<const Object> value = london();
      const Text untouched("untouched");
      Text error = untouched;
      EXPECT_TRUE(formatter->getObjectValue(&value, string, &error));
      EXPECT_EQ(value, string.object());  // the very object, not a parsed value
      // Success must leave the error alone; identity is tested because an equal text written over
      // it would otherwise pass unnoticed.
      EXPECT_TRUE(error.isSameObject(untouched));
      // The error pointer is optional; the value pointer is not, and a null one throws.
      EXPECT_TRUE(formatter->getObjectValue(&value, string, nullptr));
    }
    Text error;
    EXPECT_THROW(formatter->getObjectValue(nullptr, "x", &error), std::invalid_argument);
  }
}

TEST(Formatters, AttributedStringCarriesThePlainTextAndTheCallersAttributes) {
  auto attributes = std::make_shared<Dictionary>();
  // Any object serves as an attribute value; the library never looks at it.
  const auto font = std::make_shared<platform::Image>("Sans 12");
  attributes->setObject(font, "font");
  // The null at the end takes both branches below: the location formatter has text for it, the
  // coordinate formatter has none.
  const std::vector<std::shared_ptr<const Object>> values = {
      ZMLocation::locationWithCoordinate(london(), "London"), london(),
      ZMLocation::specialLocation(1), nullptr};
  for (const auto& formatter : bothFormatters()) {
    for (const auto& value : values) {
      SCOPED_TRACE(formatter->className() + " " + platform::describe(value.get()));
      const Text plain = formatter->stringForObjectValue(value);
      auto styled = formatter->attributedStringForObjectValue(value, attributes);
      // Null plain text means no attributed string at all, not an empty one.
      if (plain.isNull()) {
        EXPECT_EQ(styled, nullptr);
        continue;
      }
      ASSERT_NE(styled, nullptr);
      EXPECT_EQ(styled->string(), plain);
      EXPECT_EQ(styled->attributes().count(), 1u);
      // Pointer comparison again: the dictionary holds the caller's own object, not a copy of it.
      EXPECT_EQ(styled->attributes().objectForKey("font"), font);

      // Null attributes are allowed and give an empty dictionary.
      auto bare = formatter->attributedStringForObjectValue(value, nullptr);
      ASSERT_NE(bare, nullptr);
      EXPECT_EQ(bare->string(), plain);
      EXPECT_EQ(bare->attributes().count(), 0u);
    }
  }
  // The attributes were taken as they were: a later change of the caller's does not show.
  auto styled = ZMLocationFormatter().attributedStringForObjectValue(london(), attributes);
  // Replaces the entry in the caller's dictionary after the string was made. `styled` still has
  // the first font, so it cannot be sharing that dictionary.
  attributes->setObject(std::make_shared<platform::Image>("Serif 9"), "font");
  EXPECT_EQ(styled->attributes().objectForKey("font"), font);
}

TEST(Formatters, NullPlainTextGivesNoAttributedString) {
  auto attributes = std::make_shared<Dictionary>();
  auto& shared = *ZMCoordinateFormatter::formatter();
  EXPECT_EQ(shared.attributedStringForObjectValue(nullptr, attributes), nullptr);
  EXPECT_EQ(shared.attributedStringForObjectValue(
                ZMLocation::locationWithCoordinate(nullptr, "Harbour"), attributes),
            nullptr);
}

// A formatter derived from either gets its own plain text in the attributed one.
class ShoutingLocationFormatter : public ZMLocationFormatter {
 public:
  Text stringForObjectValue(const std::shared_ptr<const Object>&) const override { return "HERE"; }
};
class ShoutingCoordinateFormatter : public ZMCoordinateFormatter {
 public:
  Text stringForObjectValue(const std::shared_ptr<const Object>&) const override { return "HERE"; }
};

// The base-class method must reach the plain text through the virtual call. The null passed to `b`
// shows that the result hangs on the plain text and not on the value: "HERE" is not null, so there
// is an attributed string.
TEST(Formatters, AttributedTextComesFromTheReceiversOwnPlainText) {
  ShoutingLocationFormatter a;
  ShoutingCoordinateFormatter b;
  EXPECT_EQ(a.attributedStringForObjectValue(london(), nullptr)->string(), Text("HERE"));
  EXPECT_EQ(b.attributedStringForObjectValue(nullptr, nullptr)->string(), Text("HERE"));
}

// A formatter that does not override the attributed form answers null even though its plain text
// is "x". The AttributedString constructor itself throws on null text, which is why a formatter
// has to turn that case into a null result beforehand.
TEST(Formatters, BaseHasNoAttributedForm) {
  class Plain : public platform::Formatter {
   public:
    Text stringForObjectValue(const std::shared_ptr<const Object>&) const override { return "x"; }
    bool getObjectValue(std::shared_ptr<const Object>*, const Text&, Text*) const override {
      return false;
    }
  } plain;
  EXPECT_EQ(plain.attributedStringForObjectValue(london(), nullptr), nullptr);
  EXPECT_THROW(AttributedString(Text(), nullptr), std::invalid_argument);
}

// --- The location format, translated ---

// Catalogs compiled with msgfmt into a directory of the test's own, with the language chosen
// through $LANGUAGE under the C.UTF-8 locale (glibc ignores $LANGUAGE under plain "C").
class TranslatedLocationFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zelmora-formatter-XXXXXX").string();
    // mkdtemp writes the generated name over the X's in place, so it needs the string's own
    // writable buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The sink captures this fixture, so it must not stay installed after the test; the messages
    // are copied because a string_view does not own its characters.
    previousSink_ = platform::setLogSink([this](std::string_view m) { log_.emplace_back(m); });
  }

  // Undoes SetUp and whatever the test chose: the sink, the language, the catalog directory, and
  // only then the files that the catalogs were read from.
  void TearDown() override {
    platform::setLogSink(std::move(previousSink_));
    useLanguage(nullptr);
    platform::Bundle::setCatalogDirectory(ZELMORA_TEST_LOCALEDIR);
    std::filesystem::remove_all(dir_);
  }

  // Compiles a catalog for `language` that translates "%@ at %@" as `translation`.
  void addCatalog(const std::string& language, const std::string& translation) {
    // gettext looks for <directory>/<language>/LC_MESSAGES/<domain>.mo, and the domain here is
    // "zelmora".
    const auto messages = dir_ / language / "LC_MESSAGES";
    std::filesystem::create_directories(messages);
    const auto po = dir_ / (language + ".po");
    // The stream is a temporary, closed at the end of the statement, so the whole file is on disk
    // before msgfmt reads it. The entry with the empty msgid is the catalog's header; its charset
    // lets letters such as è and ĉ through.
    std::ofstream(po) << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                      << "msgid \"%@ at %@\"\nmsgstr \"" << translation << "\"\n";
    const std::string command = std::string(ZELMORA_MSGFMT) + " -o '" +
                                (messages / "zelmora.mo").string() + "' '" + po.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    platform::Bundle::setCatalogDirectory(dir_.string());
  }

  // glibc keeps its translations cached until the locale changes, so pass through "C".
  static void useLanguage(const char* language) {
    // Null removes the variable, so no translation is chosen and the key "%@ at %@" serves as the
    // format.
    if (language)
      ::setenv("LANGUAGE", language, 1);
    else
      ::unsetenv("LANGUAGE");
    std::setlocale(LC_ALL, "C");
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  }

  std::filesystem::path dir_;
  std::vector<std::string> log_;
  platform::LogSink previousSink_;
};

// One formatter and one location are used throughout, so a format kept from the first call would
// show up as German text in the French part.
TEST_F(TranslatedLocationFormat, IsLookedUpOnEveryCall) {
  addCatalog("de", "%@ bei %@");
  addCatalog("fr", "%@ près de %@");
  ZMLocationFormatter formatter;
  auto location = ZMLocation::locationWithCoordinate(london(), "London");

  useLanguage("de");
  EXPECT_EQ(formatter.stringForObjectValue(location), Text("London bei N51° 30.4440' W0° 7.6680'"));
  EXPECT_EQ(formatter.attributedStringForObjectValue(location, nullptr)->string(),
            Text("London bei N51° 30.4440' W0° 7.6680'"));
  // "(null)" is filled in as an argument and is not translated with the format.
  EXPECT_EQ(formatter.stringForObjectValue(ZMLocation::locationWithCoordinate(nullptr, "Hafen")),
            Text("Hafen bei (null)"));

  useLanguage("fr");
  EXPECT_EQ(formatter.stringForObjectValue(location),
            Text("London près de N51° 30.4440' W0° 7.6680'"));

  useLanguage(nullptr);
  EXPECT_EQ(formatter.stringForObjectValue(location), Text("London at N51° 30.4440' W0° 7.6680'"));
  // Translations with the same two %@ as the key are accepted without a word in the log.
  EXPECT_TRUE(log_.empty());
}

// A translation whose arguments do not match those of the key, and the language it is filed under.
struct Hostile {
  const char* language;
  const char* translation;
};

std::ostream& operator<<(std::ostream& os, const Hostile& h) {
  return os << h.language << ": " << h.translation;
}

// Adds the parameter to the catalog fixture through WithParamInterface, since TestWithParam would
// bring in a second ::testing::Test base.
class HostileLocationFormat : public TranslatedLocationFormat,
                              public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileLocationFormat, IsRefusedForTheKey) {
  addCatalog(GetParam().language, GetParam().translation);
  useLanguage(GetParam().language);
  ZMLocationFormatter formatter;
  auto location = ZMLocation::locationWithCoordinate(london(), "London");
  EXPECT_EQ(formatter.stringForObjectValue(location), Text("London at N51° 30.4440' W0° 7.6680'"));
  // The second call must refuse the translation as well, and without logging again.
  EXPECT_EQ(formatter.stringForObjectValue(location), Text("London at N51° 30.4440' W0° 7.6680'"));
  // Zero also passes, because an earlier test in the same process may already have used up the one
  // message.
  EXPECT_LE(log_.size(), 1u);  // the refusal is logged once per process
}

// The key supplies two objects, so a translation must read exactly two with %@. The language
// doubles as the test's name and must therefore differ from row to row.
INSTANTIATE_TEST_SUITE_P(Translations, HostileLocationFormat,
                         ::testing::Values(Hostile{"eo", "%s ĉe %@"},      // a C string read
                                           Hostile{"la", "%@ ad %@ %@"},   // one argument too many
                                           Hostile{"it", "%d presso %@"},  // an integer read
                                           Hostile{"nl", "%@ bij"}),       // one argument too few
                         [](const auto& info) { return std::string(info.param.language); });

}  // namespace
}  // namespace zelmora::test
