#include "zelmora/platform/format.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "zelmora/platform/object.h"

namespace zelmora::platform {
namespace {

class Named : public Object {
 public:
  explicit Named(std::string n) : name(std::move(n)) {}
  std::string description() const override { return name; }
  std::string name;
};

TEST(Format, PrintfConversionsMatchSnprintf) {
  char expected[128];
  std::snprintf(expected, sizeof expected, "%d|%5.2f|%-4s|%x|%c|%+.1f|%05d|%lu|%e|%g|%%", -42,
                3.14159, "ab", 255u, 'Z', -12.34, 7, 123456789ul, 1234.5, 0.0001);
  EXPECT_EQ(format("%d|%5.2f|%-4s|%x|%c|%+.1f|%05d|%lu|%e|%g|%%", -42, 3.14159, "ab", 255u, 'Z',
                   -12.34, 7, 123456789ul, 1234.5, 0.0001),
            expected);
}

TEST(Format, StarWidthAndPrecisionComeFromArguments) {
  EXPECT_EQ(format("[%*d]", 5, 42), "[   42]");
  EXPECT_EQ(format("[%*d]", -5, 42), "[42   ]");
  EXPECT_EQ(format("[%.*f]", 2, 1.23456), "[1.23]");
  EXPECT_EQ(format("[%.*f]", -1, 1.5), "[1.500000]");  // a negative precision is none
}

TEST(Format, ObjectConversionUsesDescription) {
  auto named = std::make_shared<Named>("Paris");
  std::shared_ptr<Named> none;
  EXPECT_EQ(format("%@ at %@", named, Text("home")), "Paris at home");
  EXPECT_EQ(format("%@|%@|%@", none, Text(), nullptr), "(null)|(null)|(null)");
  EXPECT_EQ(format("[%8@]", named), "[   Paris]");
  EXPECT_EQ(format("%s", Text()), "(null)");
  const char* nothing = nullptr;
  EXPECT_EQ(format("%s", nothing), "(null)");
}

TEST(Format, DefaultDescriptionNamesTheClassAndAddress) {
  Object plain;
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(&plain));
  EXPECT_EQ(format("%@", plain), std::string("<Object: ") + address + ">");
}

// A format read at run time must never read an argument as another type, read past the last
// argument, or write through %n: such conversions are copied out as written.
struct Hostile {
  const char* format;
  std::string expected;
};

TEST(Format, MismatchedOrMissingArgumentsAreCopiedVerbatim) {
  const Hostile cases[] = {
      {"%s and %d", "text and %d"},      // a double for %d is refused
      {"%d %s", "%d %s"},                // neither argument has the kind its conversion wants
      {"%s %f %s", "text 1.500000 %s"},  // arguments run out
      {"%@ %@", "text %@"},              // a number has no description
      {"%p", "%p"},
      {"%n%s", "%ntext"},  // never written through, and it consumes nothing
      {"%q", "%q"},
      {"%", "%"},
      {"100%", "100%"},
      {"%5", "%5"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.format, "text", 1.5), c.expected) << c.format;
}

TEST(Format, HugeWidthsAreBounded) {
  EXPECT_LE(format("%999999999d", 1).size(), 100001u);
  EXPECT_LE(format("%.999999999f", 1.0).size(), 100010u);
}

struct SignatureCase {
  const char* format;
  const char* signature;
};

TEST(Format, SignatureNamesEachConsumedArgumentKind) {
  const SignatureCase cases[] = {
      {" MSL%+.1f", "f"},      {"%@ at %@", "@@"}, {"%d%%%s", "is"}, {"%*.*f", "iif"},
      {"%lld %hhx %c", "iii"}, {"%p%n", "p?"},     {"plain", ""},    {"%", "?"},
      {"%.2e %G %a", "fff"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSignature(c.format), c.signature) << c.format;
}

}  // namespace
}  // namespace zelmora::platform
