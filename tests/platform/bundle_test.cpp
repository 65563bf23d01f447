// Localisation against real catalogs, compiled with msgfmt by the test itself.
#include "zelmora/platform/bundle.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/log.h"

namespace zelmora::platform {

// Texts print by content in failure messages.
inline void PrintTo(const Text& text, std::ostream* os) {
  if (text.isNull())
    *os << "(null text)";
  else
    *os << '"' << text.str() << '"';
}

namespace {

namespace fs = std::filesystem;

struct Entry {
  const char* id;
  std::string str;
};

// Puts back, on every way out of a test, what the tests change: the language, the locale,
// the program's text domain and the library's catalog directory.
class Restore {
 public:
  Restore()
      : hadLanguage_(std::getenv("LANGUAGE") != nullptr),
        language_(hadLanguage_ ? std::getenv("LANGUAGE") : ""),
        locale_(std::setlocale(LC_ALL, nullptr)),
        domain_(::textdomain(nullptr)) {}
  ~Restore() {
    if (hadLanguage_)
      ::setenv("LANGUAGE", language_.c_str(), 1);
    else
      ::unsetenv("LANGUAGE");
    ::textdomain(domain_.c_str());
    Bundle::setCatalogDirectory(ZELMORA_TEST_LOCALEDIR);
    std::setlocale(LC_ALL, locale_.c_str());
  }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  bool hadLanguage_;
  std::string language_, locale_, domain_;
};

class BundleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A directory of its own for every run of the suite: gettext never reads a catalog file
    // twice in a process, so a run that rewrote the last run's files would see the old ones.
    std::string pattern = (fs::temp_directory_path() / "zelmora-bundle-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ++run_;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Writes and compiles DOMAIN.mo for LANGUAGE. No --check: the point is that a careless or
  // hostile catalog gets through and the library must still cope.
  static void catalog(const std::string& language, const std::string& domain,
                      const std::vector<Entry>& entries) {
    const fs::path messages = dir_ / language / "LC_MESSAGES";
    fs::create_directories(messages);
    const fs::path po = dir_ / (language + "-" + domain + ".po");
    std::ofstream out(po);
    out << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (const auto& e : entries) out << "msgid \"" << e.id << "\"\nmsgstr \"" << e.str << "\"\n\n";
    out.close();
    const std::string command =
        "msgfmt -o '" + (messages / (domain + ".mo")).string() + "' '" + po.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // gettext keeps the translations it found until the locale changes, so every switch of
  // language passes through "C"; C.UTF-8 then lets LANGUAGE choose (plain "C" translates
  // nothing).
  static void use(const std::string& language) {
    Bundle::setCatalogDirectory(dir_.string());
    setenv("LANGUAGE", language.c_str(), 1);
    std::setlocale(LC_ALL, "C");
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  }

  // Text of this run of the suite, for translations that must be new to the process (each
  // refused translation is logged only the first time).
  static std::string thisRun(const std::string& text) { return text + " #" + std::to_string(run_); }

  Restore restore_;
  static fs::path dir_;
  static int run_;
};

fs::path BundleTest::dir_;
int BundleTest::run_ = 0;

TEST_F(BundleTest, KeyItselfWithoutTranslation) {
  use("none");
  EXPECT_EQ(Bundle::mainBundle().localizedString("Untitled Map"), Text("Untitled Map"));
  EXPECT_EQ(Bundle::mainBundle().localizedFormat("%@ at %@"), Text("%@ at %@"));
  EXPECT_EQ(Bundle::mainBundle().localizedString(""), Text(""));
}

TEST_F(BundleTest, LibraryCatalogTranslates) {
  catalog("xa", "zelmora", {{"Untitled Map", "Carte"}, {" MSL%+.1f", " NMM%+.2f m"}});
  use("xa");
  EXPECT_EQ(Bundle::mainBundle().localizedString("Untitled Map"), Text("Carte"));
  // Another precision or flags is still the same argument: the translation is used.
  auto c = ZMCoordinate::coordinateWithLongitude(-0.1278, 51.5074, 35.0, 0.0);
  EXPECT_EQ(c->description(), "N51° 30.4440' W0° 7.6680' NMM+35.00 m");
}

TEST_F(BundleTest, ProgramDomainComesFirst) {
  catalog("xb", "zelmora", {{"Untitled Map", "from the library"}});
  catalog("xb", "zelmora-test-program", {{"Untitled Map", "from the program"}});
  use("xb");
  ::bindtextdomain("zelmora-test-program", dir_.c_str());
  ::textdomain("zelmora-test-program");
  EXPECT_EQ(Bundle::mainBundle().localizedString("Untitled Map"), Text("from the program"));
  ::textdomain("messages");
  EXPECT_EQ(Bundle::mainBundle().localizedString("Untitled Map"), Text("from the library"));
}

TEST_F(BundleTest, HostileFormatIsRefusedAndLoggedOnce) {
  // Each would read the double argument as something else, or read past it.
  catalog("xc", "zelmora",
          {{" MSL%+.1f", thisRun(" %s%s%s%n")},
           {"%@ at %@", thisRun("%@ %@ %@")},
           {"Untitled Map", "%s%n"}});
  use("xc");
  test::LogCapture log;
  auto c = ZMCoordinate::coordinateWithLongitude(2.0, 1.0, -12.34, 0.0);
  const std::string first = c->description();
  const std::string second = c->description();
  const Text location = Bundle::mainBundle().localizedFormat("%@ at %@");
  const Text title = Bundle::mainBundle().localizedString("Untitled Map");
  const auto lines = log.lines();

  EXPECT_EQ(first, "N1° 0.0000' E2° 0.0000' MSL-12.3");
  EXPECT_EQ(second, first);
  EXPECT_EQ(location, Text("%@ at %@"));
  // A plain text is not a format: it is handed back as the catalog has it.
  EXPECT_EQ(title, Text("%s%n"));
  ASSERT_EQ(lines.size(), 2u);  // once for each refused translation, not once per use
  EXPECT_NE(lines[0].find(" MSL%+.1f"), std::string::npos);
  EXPECT_NE(lines[1].find("%@ at %@"), std::string::npos);
}

struct TranslationCase {
  const char* language;
  std::string translation;
  const char* description;  // of the coordinate below, with the translation or without
  const char* why;          // in the log line of a refusal; empty when it is used
};

// The altitude suffix of a coordinate, translated in ways the guard must tell apart.
TEST_F(BundleTest, TranslationIsUsedOnlyWhenEveryConversionIsPerformed) {
  const std::string original = "N1° 0.0000' E2° 0.0000' MSL-12.3";
  const TranslationCase cases[] = {
      // "'" is performed (the C locale groups nothing), so this one is used.
      {"xd", " NMM%'+.1f", "N1° 0.0000' E2° 0.0000' NMM-12.3", ""},
      {"xe", " NMM%+.2Lf", "N1° 0.0000' E2° 0.0000' NMM-12.34", ""},
      // The same argument, but with a conversion that would be copied out as written.
      {"xf", thisRun(" NMM%+.1f%n"), original.c_str(), "does not perform"},
      {"xg", thisRun(" NMM%1$+.1f"), original.c_str(), "does not perform"},
      {"xh", thisRun(" NMM%+.1f 100%"), original.c_str(), "does not perform"},
      // A star takes an argument of its own: the double would become the width.
      {"xi", thisRun(" NMM%*.1f"), original.c_str(), "differ"},
      // Not UTF-8: a stray continuation byte, an overlong slash, a surrogate half.
      {"xj", thisRun(" NMM\\x80%+.1f"), original.c_str(), "UTF-8"},
      {"xk", thisRun(" NMM\\xc0\\xaf%+.1f"), original.c_str(), "UTF-8"},
      {"xl", thisRun(" NMM\\xed\\xa0\\x80%+.1f"), original.c_str(), "UTF-8"},
  };
  auto c = ZMCoordinate::coordinateWithLongitude(2.0, 1.0, -12.34, 0.0);
  for (const auto& t : cases) {
    SCOPED_TRACE(t.language);
    catalog(t.language, "zelmora", {{" MSL%+.1f", t.translation}});
    use(t.language);
    test::LogCapture log;
    EXPECT_EQ(c->description(), t.description);
    EXPECT_EQ(c->description(), t.description);
    const auto lines = log.lines();
    if (!*t.why) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" MSL%+.1f"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(t.why), std::string::npos) << lines[0];
  }
}

TEST_F(BundleTest, PlainTextThatIsNotUtf8IsRefused) {
  catalog("xm", "zelmora", {{"Untitled Map", thisRun("Carte \\xff")}});
  use("xm");
  test::LogCapture log;
  EXPECT_EQ(Bundle::mainBundle().localizedString("Untitled Map"), Text("Untitled Map"));
  EXPECT_EQ(Bundle::mainBundle().localizedString("Untitled Map"), Text("Untitled Map"));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"Untitled Map\": it is not valid UTF-8"), std::string::npos)
      << lines[0];
}

TEST_F(BundleTest, ShippedCatalogs) {
  use("fr");
  Bundle::setCatalogDirectory(ZELMORA_TEST_LOCALEDIR);
  EXPECT_EQ(Bundle::mainBundle().localizedString("Untitled Map"), Text("Carte sans titre"));
  auto c = ZMCoordinate::coordinateWithLongitude(151.2093, -33.8688, -12.34, 0.0);
  EXPECT_EQ(c->description(), "S33° 52.1280' E151° 12.5580' NMM-12.3");
  use("de");
  Bundle::setCatalogDirectory(ZELMORA_TEST_LOCALEDIR);
  EXPECT_EQ(Bundle::mainBundle().localizedFormat("%@ at %@"), Text("%@ bei %@"));
}

// Answers are kept per thread and locale: every change of what gettext goes by is seen on the
// next lookup, each answer agreeing with gettext asked directly. The language changes through
// $LANGUAGE with the locale passing through "C" (gettext's own cache needs that), or through
// LC_MESSAGES alone.
TEST_F(BundleTest, AKeptAnswerFollowsEveryChangeOfLocale) {
  static constexpr const char* kKey = " MSL%+.1f";
  struct Step {
    const char* language;  // $LANGUAGE, or null for none
    const char* messages;  // LC_MESSAGES after the pass through "C"
    const char* expected;
  };
  const Step steps[] = {
      {"fr", "C.UTF-8", " NMM%+.1f"},
      {"de", "C.UTF-8", " üNN%+.1f"},
      {"de", "C", kKey},  // plain "C" translates nothing
      {nullptr, "C.UTF-8", kKey},
      {"fr", "C.UTF-8", " NMM%+.1f"},
  };
  const auto c = ZMCoordinate::coordinateWithLongitude(151.2093, -33.8688, -12.34, 0.0);
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.language ? step.language : "(no LANGUAGE)") + " under " +
                 step.messages);
    test::ScopedEnv language(
        "LANGUAGE", step.language ? std::optional<std::string>(step.language) : std::nullopt);
    std::setlocale(LC_ALL, "C");
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    ASSERT_NE(std::setlocale(LC_MESSAGES, step.messages), nullptr);
    Bundle::setCatalogDirectory(ZELMORA_TEST_LOCALEDIR);
    for (int twice = 0; twice < 2; ++twice) {  // the second from what the first kept
      EXPECT_STREQ(Bundle::mainBundle().lookupFormat(kKey), step.expected);
      EXPECT_STREQ(Bundle::mainBundle().lookup(kKey), ::dgettext(Bundle::kDomain, kKey));
      const std::string expected(step.expected);
      const std::string suffix = expected.substr(0, expected.find('%')) + "-12.3";
      EXPECT_EQ(c->description(), "S33° 52.1280' E151° 12.5580'" + suffix);
    }
  }
}

// A thread that kept an answer sees a change of locale made by another.
TEST_F(BundleTest, AThreadSeesAChangeOfLocaleMadeByAnother) {
  Bundle::setCatalogDirectory(ZELMORA_TEST_LOCALEDIR);
  test::ScopedEnv language("LANGUAGE", "fr");
  std::setlocale(LC_ALL, "C");
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  std::latch kept(1), changed(1);
  std::string before, after;
  std::thread asker([&] {
    before = Bundle::mainBundle().lookupFormat("%@ at %@");
    kept.count_down();
    changed.wait();
    after = Bundle::mainBundle().lookupFormat("%@ at %@");
  });
  kept.wait();
  language.set("de");
  std::setlocale(LC_ALL, "C");
  std::setlocale(LC_ALL, "C.UTF-8");
  changed.count_down();
  asker.join();
  EXPECT_EQ(before, "%@ à %@");
  EXPECT_EQ(after, "%@ bei %@");
}

}  // namespace
}  // namespace zelmora::platform
