#include "zelmora/platform/format.h"

#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/require_program.h"
#include "zelmora/platform/object.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature, which is tested for
// on its own line first because a preprocessor without it could not parse the call.
#define ZELMORA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELMORA_TEST_ASAN 1
#endif
#endif
#ifdef ZELMORA_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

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
  // Both calls must get the same pattern and arguments, since the expected text comes from the C
  // library and not from a literal.
  std::snprintf(expected, sizeof expected, "%d|%5.2f|%-4s|%x|%c|%+.1f|%05d|%lu|%e|%g|%%", -42,
                3.14159, "ab", 255u, 'Z', -12.34, 7, 123456789ul, 1234.5, 0.0001);
  EXPECT_EQ(format("%d|%5.2f|%-4s|%x|%c|%+.1f|%05d|%lu|%e|%g|%%", -42, 3.14159, "ab", 255u, 'Z',
                   -12.34, 7, 123456789ul, 1234.5, 0.0001),
            expected);
}

TEST(Format, StarWidthAndPrecisionComeFromArguments) {
  EXPECT_EQ(format("[%*d]", 5, 42), "[   42]");
  // A negative width from a star means left-justified in its absolute value, so -5 puts the three
  // spaces after 42 instead of before it.
  EXPECT_EQ(format("[%*d]", -5, 42), "[42   ]");
  EXPECT_EQ(format("[%.*f]", 2, 1.23456), "[1.23]");
  EXPECT_EQ(format("[%.*f]", -1, 1.5), "[1.500000]");  // a negative precision is none
}

TEST(Format, ObjectConversionUsesDescription) {
  auto named = std::make_shared<Named>("Paris");
  std::shared_ptr<Named> none;
  EXPECT_EQ(format("%@ at %@", named, Text("home")), "Paris at home");
  // An empty shared_ptr, a default Text and a bare nullptr arrive as different argument types, and
  // each must print as "(null)" without being dereferenced.
  EXPECT_EQ(format("%@|%@|%@", none, Text(), nullptr), "(null)|(null)|(null)");
  // The width applies to the finished description: "Paris" has five letters, so a width of 8 puts
  // three spaces before it.
  EXPECT_EQ(format("[%8@]", named), "[   Paris]");
  EXPECT_EQ(format("%s", Text()), "(null)");
  const char* nothing = nullptr;
  EXPECT_EQ(format("%s", nothing), "(null)");
}

TEST(Format, DefaultDescriptionNamesTheClassAndAddress) {
  Object plain;
  char address[32];
  // The address changes from run to run, so the expected text takes it from the C library's own %p
  // of the same object.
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
  // Each format gets the same two arguments, "text" and 1.5. A refused %d still uses up its
  // argument: in "%d %s" it takes "text", which leaves 1.5 for %s, and that is refused too. %n
  // uses up nothing, so the %s after it still finds "text".
  for (const auto& c : cases) EXPECT_EQ(format(c.format, "text", 1.5), c.expected) << c.format;
}

TEST(Format, HugeWidthsAreBounded) {
  // Carried out literally, this would build a string of almost a gigabyte. The limit on the second
  // line is a little looser because a sign, a digit and a point may stand beside the decimals.
  EXPECT_LE(format("%999999999d", 1).size(), 100001u);
  EXPECT_LE(format("%.999999999f", 1.0).size(), 100010u);
}

struct SignatureCase {
  const char* format;
  const char* signature;
};

// The letters are i for integers, f for floating point, s for strings, p for pointers and @ for
// objects, in the order the arguments are consumed. Stars come before the value they apply to, so
// "%*.*f" is "iif". In "%*n%d" the refused %n takes its star with it, and only the "i" of %d
// remains.
TEST(Format, SignatureNamesEachConsumedArgumentKind) {
  const SignatureCase cases[] = {
      {" MSL%+.1f", "f"},
      {"%@ at %@", "@@"},
      {"%d%%%s", "is"},
      {"%*.*f", "iif"},
      {"%lld %hhx %c", "iii"},
      {"%.2e %G %a", "fff"},
      {"plain", ""},
      // A conversion that is copied out as written consumes nothing, its stars included.
      {"%p%n", "p"},
      {"%*n%d", "i"},
      {"%d%n%d", "ii"},
      {"%1$d", ""},
      {"%ls%s", "s"},
      {"%", ""},
      // printf reads the stars of "%*%" although it prints only "%".
      {"%*.*%%s", "iis"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSignature(c.format), c.signature) << c.format;
}

struct PerformCase {
  const char* format;
  bool performed;
};

// A length modifier has to suit its conversion: %Ld and %Le are performed, but %La, %Lc and %qf
// are not. The generated comparison further down leaves out the refused pairs.
TEST(Format, KnowsWhichConversionsItPerforms) {
  const PerformCase cases[] = {
      {"%'+.1f", true},      {"%-#0 +'12.3Lf", true}, {"%hhd%hd%ld%lld%qd%jd%zd%td%Ld", true},
      {"%lf %la %Le", true}, {"%5%", true},           {"%08.0a %p %@ %c %s", true},
      {"plain", true},       {"%n", false},           {"%hhn", false},
      {"%1$d", false},       {"%ls", false},          {"%lc", false},
      {"%La", false},        {"%lld%", false},        {"%m", false},
      {"%hc", false},        {"%lhd", false},         {"%qf", false},
      {"%C", false},         {"%hs", false},          {"%Lc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(canPerformFormat(c.format), c.performed) << c.format;
}

// snprintf of a format the compiler does not check: the point is what the C library prints
// for flags that its format checker would warn about.
std::string cPrintf(const char* pattern, ...) {
  char out[512];
  va_list args;
  va_start(args, pattern);
  // vsnprintf returns the length of the whole text even when it had to cut it, so a pattern used
  // here must print fewer than 512 characters. Building the string from that length also keeps a
  // NUL inside the text.
  const int n = std::vsnprintf(out, sizeof out, pattern, args);
  va_end(args);
  return n < 0 ? std::string("(error)") : std::string(out, static_cast<std::size_t>(n));
}

// What glibc prints for each of these, typed as printf would receive them.
struct Fidelity {
  const char* what;
  std::string got;
  std::string printf;
};

TEST(Format, IntegersAtTheirOwnWidthAndTheFlagsGlibcHonours) {
  int local = 0;
  // The sign flag on a pointer is a glibc habit and the address is known only at run time, so the
  // C library supplies this expected text.
  const std::string address = cPrintf("%+p", static_cast<void*>(&local));
  // Some rows worked out: 200 kept to eight bits is 200 - 256 = -56. 1.0 in hexadecimal is
  // "0x1p+0", six characters, so a zero-padded width of 8 puts two zeros after the "0x". The
  // accented letter takes two bytes, so a precision of 3 ends right after it. The row for a NUL
  // gives its length, 3, because a plain literal would end at the NUL.
  const Fidelity cases[] = {
      {"%x of int -1", format("%x", -1), "ffffffff"},
      {"%u of int -1", format("%u", -1), "4294967295"},
      {"%x of long -1", format("%lx", -1L), "ffffffffffffffff"},
      {"%hhx of int -1", format("%hhx", -1), "ff"},
      {"%hhd of 200", format("%hhd", 200), "-56"},
      {"%hu of int -1", format("%hu", -1), "65535"},
      {"%d of a char", format("%d", '\xe9'), std::to_string(static_cast<int>('\xe9'))},
      {"%.0d of 0", format("%.0d", 0), ""},
      {"%+.0d of 0", format("%+.0d", 0), "+"},
      {"%#.0o of 0", format("%#.0o", 0), "0"},
      {"%#G of 131072", format("%#G", 131072.0), "131072."},
      {"%08.0a of 1", format("%08.0a", 1.0), "0x001p+0"},
      {"%+u of 5", format("%+u", 5u), "5"},
      {"%+p", format("%+p", static_cast<const void*>(&local)), address},
      {"%+p of null", format("%+p", static_cast<const void*>(nullptr)), "(nil)"},
      {"%.3s counts bytes", format("%.3s", "h\xc3\xa9llo"), "h\xc3\xa9"},
      {"%.3s of a null string", format("%.3s", static_cast<const char*>(nullptr)), ""},
      {"%'d groups nothing", format("%'d|%s", 1234567, "next"), "1234567|next"},
      {"%*% consumes its star", format("%*%%d", 5, 7), "%7"},
      {"%05s pads with spaces", format("%05s", "ab"), "   ab"},
      {"%c of 0 is one NUL", format("[%c]", 0), std::string("[\0]", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.printf) << c.what;
}

// --- Differential: format() against snprintf over a generated table ---

// Every combination of flags, a few widths and precisions, each conversion with every length
// modifier that is defined for the argument's type, and edge values of each type.
std::vector<std::string> fields() {
  static const char* const kWidths[] = {"", "7", "23"};
  // A lone "." means a precision of zero, the same as ".0", and is listed because it is parsed
  // differently.
  static const char* const kPrecisions[] = {"", ".", ".0", ".4", ".17"};
  std::vector<std::string> out;
  // Each of the 64 numbers is a set of the six flags, one bit for each. For example 5 has bits 0
  // and 2, which gives "-" and a space.
  for (unsigned set = 0; set < 64; ++set) {
    std::string flags;
    for (unsigned bit = 0; bit < 6; ++bit)
      if (set & (1u << bit)) flags += "-+ #0'"[bit];
    for (const char* w : kWidths)
      for (const char* p : kPrecisions) out.push_back(flags + w + p);
  }
  // 64 flag sets, 3 widths and 5 precisions make 960 fields, and each is later joined to many
  // conversions and values.
  return out;
}

class Differential {
 public:
  // The two types differ when snprintf must be given another type than format(): %Lf reads a long
  // double from printf's arguments, while format() is handed a plain double.
  template <typename Printed, typename Captured = Printed>
  void compare(const std::string& pattern, Printed printed, Captured captured, const char* type) {
    char expected[1024];
    const int n = std::snprintf(expected, sizeof expected, pattern.c_str(), printed);
    ASSERT_GE(n, 0) << pattern;
    // Guards the string_view below, which trusts n. The longest text is about 330 characters, from
    // %f of DBL_MAX with 17 decimals.
    ASSERT_LT(static_cast<std::size_t>(n), sizeof expected) << pattern;
    const std::string got = format(pattern, captured);
    ++compared_;
    // Compared by length and not as a C string, because %c of '\0' puts a NUL in the middle of the
    // text.
    if (got == std::string_view(expected, static_cast<std::size_t>(n))) return;
    // One broken rule can fail thousands of patterns, so 40 are shown in full and the rest are
    // only counted. The check of mismatches() at the end of the test reports that count.
    if (++mismatches_ <= 40)
      ADD_FAILURE() << "\"" << pattern << "\" of a " << type << ": printf \"" << expected
                    << "\", format \"" << got << "\"";
  }
  long compared() const { return compared_; }
  long mismatches() const { return mismatches_; }

 private:
  long compared_ = 0;
  long mismatches_ = 0;
};

template <typename T>
void integers(Differential& d, const std::vector<std::string>& fields, const char* type,
              std::initializer_list<const char*> lengths, std::initializer_list<T> values,
              bool character) {
  for (const std::string& field : fields)
    for (const char* length : lengths)
      for (const char conversion : std::string_view(character ? "diouxXc" : "diouxX")) {
        // %c with a length modifier such as "h" is a conversion the formatter refuses, so there is
        // nothing to compare.
        if (conversion == 'c' && *length) continue;
        const std::string pattern = "%" + field + length + conversion;
        for (T v : values) d.compare(pattern, v, v, type);
      }
}

TEST(Format, AgreesWithSnprintfOnEveryGeneratedConversion) {
  // Passing a null locale only asks. Under another locale snprintf could print a different decimal
  // point or group digits for the ' flag, and the differences would not be format()'s fault.
  ASSERT_STREQ(::setlocale(LC_NUMERIC, nullptr), "C");
  const std::vector<std::string> all = fields();
  Differential d;
  // Two values are there for the narrow lengths: 0x1ff keeps only 0xff under "hh" and prints as -1
  // with d and 255 with u, and -200 becomes 56.
  integers<int>(d, all, "int", {"", "h", "hh"}, {0, 1, -1, 42, INT_MIN, INT_MAX, 0x1ff, -200},
                true);
  integers<unsigned>(d, all, "unsigned", {"", "h", "hh"}, {0u, 7u, UINT_MAX, 0x80000000u, 300u},
                     true);
  integers<short>(d, all, "short", {"", "h", "hh"}, {0, -1, SHRT_MIN, SHRT_MAX}, true);
  integers<char>(d, all, "char", {"", "hh"}, {'a', '\0', '\x7f', '\xe9'}, true);
  integers<long>(d, all, "long", {"l", "j", "t"}, {0L, -1L, LONG_MIN, LONG_MAX, 1L << 40}, false);
  integers<long long>(d, all, "long long", {"ll", "q", "L"}, {0LL, -1LL, LLONG_MIN, 99LL}, false);
  integers<std::size_t>(d, all, "size_t", {"z"}, {std::size_t{0}, SIZE_MAX, std::size_t{12345}},
                        false);

  // Ties at the printed precision (0.5, 2.5, 0.125) must round to even as printf does.
  const double doubles[] = {0.0,    -0.0,      1.0,     -1.5,     131072.0,  0.1,      1e300,
                            5e-324, NAN,       0.5,     2.5,      0.125,     99999.95, 1e-5,
                            1e22,   -INFINITY, DBL_MAX, -DBL_MIN, 123456.789};
  for (const std::string& field : all)
    for (const char conversion : std::string_view("eEfFgGaA"))
      for (const double v : doubles) {
        d.compare("%" + field + conversion, v, v, "double");
        d.compare("%" + field + "l" + conversion, v, v, "double");
        // %La and %LA are left out because canPerformFormat() refuses them; the hexadecimal digits
        // of a long double need not be those of the double it came from.
        if (conversion != 'a' && conversion != 'A')
          d.compare("%" + field + "L" + conversion, static_cast<long double>(v), v, "double");
      }

  // The null string checks that the precision matters for it too: glibc prints "(null)" only when
  // the precision leaves room for the whole word.
  const char* const strings[] = {"", "abc", "h\xc3\xa9llo w\xc3\xb6rld", nullptr};
  int local = 0;
  const void* const pointers[] = {nullptr, reinterpret_cast<const void*>(0x1234), &local,
                                  reinterpret_cast<const void*>(UINTPTR_MAX)};
  for (const std::string& field : all) {
    for (const char* v : strings) d.compare("%" + field + "s", v, v, "const char*");
    for (const void* v : pointers) d.compare("%" + field + "p", v, v, "void*");
  }
  // Fails for mismatches past the first 40 as well, and says how many conversions were tried.
  EXPECT_EQ(d.mismatches(), 0) << "of " << d.compared() << " conversions";
}

TEST(Format, StarArgumentsAgreeWithSnprintf) {
  const int stars[] = {-9, -1, 0, 3, 12};
  long compared = 0;
  for (const char* pattern : {"%*d", "%-*x", "%0*d", "%.*d", "%*.*d", "%*.*f", "%.*e", "%*s",
                              "%.*s", "%*.*s", "%*p", "%0*.*u"}) {
    const std::string_view s(pattern);
    const int starCount = static_cast<int>(std::count(s.begin(), s.end(), '*'));
    const char conversion = s.back();
    for (const int a : stars)
      for (const int b : stars) {
        // With one star b is not used, so the inner loop does its work only for the first value
        // instead of comparing the same text five times.
        if (starCount == 1 && b != stars[0]) continue;
        char expected[256];
        std::string got;
        // A generic lambda, so that the value reaches both functions with its own type: double,
        // string, pointer or int.
        auto both = [&](auto value) {
          if (starCount == 1) {
            std::snprintf(expected, sizeof expected, pattern, a, value);
            got = format(pattern, a, value);
          } else {
            std::snprintf(expected, sizeof expected, pattern, a, b, value);
            got = format(pattern, a, b, value);
          }
        };
        if (conversion == 'f' || conversion == 'e')
          both(-3.25);
        else if (conversion == 's')
          both("text");
        else if (conversion == 'p')
          both(static_cast<const void*>(&compared));
        else
          both(-42);
        EXPECT_EQ(got, expected) << pattern << " with " << a << ", " << b;
        ++compared;
      }
  }
  // Shows that the loops really ran: 8 patterns with one star give 40 comparisons and 4 with two
  // stars give 100, together 140.
  EXPECT_GT(compared, 100);
}

// A program may set any locale; the formatter keeps the C locale's notation, as the texts it
// prints (a coordinate's altitude, the log) are read back in that notation.
TEST(Format, PrintsTheCLocaleNotationUnderAnyLocale) {
  ZELMORA_REQUIRE_PROGRAM("localedef");
  // mkdtemp writes the final name over the X's, so it needs a buffer it may change. dir points
  // into this string, which therefore must not be changed or destroyed while dir is in use.
  std::string made = (std::filesystem::temp_directory_path() / "zelmora-locale-XXXXXX").string();
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const char* const dir = made.c_str();
  // A failed ASSERT returns from the test at once, so the variable and the directory are cleared
  // by a destructor. It has its own copy of the path, and the error_code form of remove_all does
  // not throw out of it.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      ::unsetenv("LOCPATH");
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir};
  const std::string command =
      std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ::setenv("LOCPATH", dir, 1);
  locale_t german = nullptr;
  {
#ifdef ZELMORA_TEST_ASAN
    // glibc keeps the search path it parsed from $LOCPATH and never frees it.
    __lsan::ScopedDisabler notALeakOfOurs;
#endif
    // The compiled locale is looked up under $LOCPATH, so the variable must be set before this
    // call.
    german = ::newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  }
  ASSERT_NE(german, static_cast<locale_t>(nullptr));
  // uselocale affects the calling thread only. Both texts are made while it is in force and
  // checked after the old locale is back, since a locale must not be freed while a thread still
  // uses it.
  const locale_t previous = ::uselocale(german);
  const std::string native = cPrintf("%.2f %'d", 1234.5, 1234567);
  const std::string ours = format("%.2f %'d %'.1f", 1234.5, 1234567, -0.25);
  ::uselocale(previous);
  ::freelocale(german);
  EXPECT_EQ(native, "1234,50 1.234.567");  // the locale really is in force
  // -0.25 lies halfway between two one-digit results and rounds to the even one, -0.2.
  EXPECT_EQ(ours, "1234.50 1234567 -0.2");
}

}  // namespace
}  // namespace zelmora::platform
