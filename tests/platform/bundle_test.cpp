// Localisation against real catalogs, compiled with msgfmt by the test itself.
#include "zelmora/platform/bundle.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/log.h"

namespace zelmora::platform {
namespace {

namespace fs = std::filesystem;

struct Entry {
  const char* id;
  const char* str;
};

class BundleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gettext translates nothing in the plain "C" locale; C.UTF-8 lets LANGUAGE choose.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    dir_ = fs::temp_directory_path() / ("zelmora-bundle-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() {
    Bundle::setCatalogDirectory(ZELMORA_TEST_LOCALEDIR);
    fs::remove_all(dir_);
  }
  void TearDown() override { unsetenv("LANGUAGE"); }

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

  static void use(const std::string& language) {
    Bundle::setCatalogDirectory(dir_.string());
    setenv("LANGUAGE", language.c_str(), 1);
  }

  static fs::path dir_;
};

fs::path BundleTest::dir_;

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
          {{" MSL%+.1f", " %s%s%s%n"}, {"%@ at %@", "%@ %@ %@"}, {"Untitled Map", "%s%n"}});
  use("xc");
  std::vector<std::string> lines;
  auto previous = setLogSink([&](std::string_view m) { lines.emplace_back(m); });
  auto c = ZMCoordinate::coordinateWithLongitude(2.0, 1.0, -12.34, 0.0);
  const std::string first = c->description();
  const std::string second = c->description();
  const Text location = Bundle::mainBundle().localizedFormat("%@ at %@");
  const Text title = Bundle::mainBundle().localizedString("Untitled Map");
  setLogSink(previous);

  EXPECT_EQ(first, "N1° 0.0000' E2° 0.0000' MSL-12.3");
  EXPECT_EQ(second, first);
  EXPECT_EQ(location, Text("%@ at %@"));
  // A plain text is not a format: it is handed back as the catalog has it.
  EXPECT_EQ(title, Text("%s%n"));
  ASSERT_EQ(lines.size(), 2u);  // once for each refused key, not once per use
  EXPECT_NE(lines[0].find(" MSL%+.1f"), std::string::npos);
  EXPECT_NE(lines[1].find("%@ at %@"), std::string::npos);
}

TEST_F(BundleTest, ShippedCatalogs) {
  Bundle::setCatalogDirectory(ZELMORA_TEST_LOCALEDIR);
  setenv("LANGUAGE", "fr", 1);
  EXPECT_EQ(Bundle::mainBundle().localizedString("Untitled Map"), Text("Carte sans titre"));
  auto c = ZMCoordinate::coordinateWithLongitude(151.2093, -33.8688, -12.34, 0.0);
  EXPECT_EQ(c->description(), "S33° 52.1280' E151° 12.5580' NMM-12.3");
  setenv("LANGUAGE", "de", 1);
  EXPECT_EQ(Bundle::mainBundle().localizedFormat("%@ at %@"), Text("%@ bei %@"));
}

}  // namespace
}  // namespace zelmora::platform
