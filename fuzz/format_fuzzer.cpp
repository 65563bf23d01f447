// format() against snprintf. The input is a format, a NUL byte, then bytes from which each
// conversion's argument is drawn, typed as printf would receive it for that conversion. When
// every conversion is well defined, format() must print exactly what glibc prints, one
// conversion at a time; whatever the format, the formatter must agree with the reference on
// which conversions it performs and which arguments they take, and never fault.
#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "printf_reference.h"
#include "zelmora/platform/format.h"

namespace {

using zelmora::platform::FormatArg;

void require(bool condition, const char* what, std::string_view format, const std::string& a = {},
             const std::string& b = {}) {
  if (condition) return;
  std::fprintf(stderr, "%s\nformat: \"%.*s\"\nprintf: \"%s\"\nformat(): \"%s\"\n", what,
               static_cast<int>(format.size()), format.data(), a.c_str(), b.c_str());
  __builtin_trap();
}

// Bytes to draw arguments from; zeros once they run out.
class Entropy {
 public:
  explicit Entropy(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t take(int n) {
    std::uint64_t v = 0;
    for (int k = 0; k < n; ++k) {
      v = v << 8 | (at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_]) : 0u);
      ++at_;
    }
    return v;
  }
  std::string text() {
    std::string s;
    const auto n = take(1) % 12;
    for (std::uint64_t k = 0; k < n; ++k) s += static_cast<char>(take(1) % 255 + 1);  // no NUL
    return s;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Off when the output is not compared: a width past the formatter's cap would make printf
// print megabytes for nothing.
bool printing = true;

template <typename... T>
std::string c(const std::string& pattern, T... values) {
  if (!printing) return {};
  const int n = std::snprintf(nullptr, 0, pattern.c_str(), values...);
  if (n < 0) return "(snprintf failed)";
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), pattern.c_str(), values...);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// printf of one conversion with up to two '*' arguments before its own.
template <typename V>
std::string withStars(const std::string& pattern, const std::vector<int>& stars, V value) {
  if (stars.size() == 2) return c(pattern, stars[0], stars[1], value);
  if (stars.size() == 1) return c(pattern, stars[0], value);
  return c(pattern, value);
}

std::string percent(const std::string& pattern, const std::vector<int>& stars) {
  if (stars.size() == 2) return c(pattern, stars[0], stars[1]);
  if (stars.size() == 1) return c(pattern, stars[0]);
  return c(pattern, 0);  // an argument printf never reads
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view format = input.substr(0, std::min(nul, std::size_t{512}));
  Entropy entropy(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));

  const fuzzref::Reading reading = fuzzref::read(format);
  require(zelmora::platform::canPerformFormat(format) == reading.allWellDefined,
          "canPerformFormat disagrees with the reference", format);
  if (reading.allWellDefined)
    require(zelmora::platform::formatSignature(format) == fuzzref::signature(reading),
            "formatSignature disagrees with the reference", format, fuzzref::signature(reading),
            zelmora::platform::formatSignature(format));

  bool comparable = reading.allWellDefined;
  for (const auto& conversion : reading.conversions)
    comparable = comparable && conversion.width <= 100000 && conversion.precision <= 100000;
  printing = comparable;

  std::deque<std::string> strings;  // stable storage for string arguments
  std::vector<FormatArg> args;
  std::string expected(reading.literals[0]);
  for (std::size_t k = 0; k < reading.conversions.size(); ++k) {
    const fuzzref::Conversion& conversion = reading.conversions[k];
    const std::string pattern(format.substr(conversion.begin, conversion.end - conversion.begin));
    std::vector<int> stars;
    for (bool star : {conversion.starWidth, conversion.starPrecision}) {
      if (!star || !conversion.wellDefined) continue;
      stars.push_back(static_cast<int>(entropy.take(1)) - 128);
      args.emplace_back(stars.back());
    }
    const std::uint64_t raw = entropy.take(8);
    const std::string& length = conversion.length;
    std::string printed;
    switch (conversion.wellDefined ? conversion.conversion : 0) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
      case 'c':
        if (length == "l" || length == "j" || length == "t") {
          const auto v = static_cast<long>(raw);
          args.emplace_back(v);
          printed = withStars(pattern, stars, v);
        } else if (length == "ll" || length == "q" || length == "L") {
          const auto v = static_cast<long long>(raw);
          args.emplace_back(v);
          printed = withStars(pattern, stars, v);
        } else if (length == "z") {
          const auto v = static_cast<std::size_t>(raw);
          args.emplace_back(v);
          printed = withStars(pattern, stars, v);
        } else if (raw & 1) {  // unsigned and signed arguments alike, as printf takes both
          const auto v = static_cast<unsigned>(raw >> 8);
          args.emplace_back(v);
          printed = withStars(pattern, stars, v);
        } else if (raw & 2) {
          const auto v = static_cast<short>(raw >> 8);
          args.emplace_back(v);
          printed = withStars(pattern, stars, v);
        } else {
          const auto v = static_cast<int>(raw >> 8);
          args.emplace_back(v);
          printed = withStars(pattern, stars, v);
        }
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        double v = 0;
        std::memcpy(&v, &raw, sizeof v);
        args.emplace_back(v);
        printed = length == "L" ? withStars(pattern, stars, static_cast<long double>(v))
                                : withStars(pattern, stars, v);
        break;
      }
      case 's':
      case '@': {
        const char* v = nullptr;
        if (conversion.conversion == '@' || (raw & 0xff) != 0)
          v = strings.emplace_back(entropy.text()).c_str();
        args.emplace_back(v);
        std::string asS = pattern;
        asS.back() = 's';
        printed = withStars(asS, stars, v);
        break;
      }
      case 'p': {
        const auto v = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(raw));
        args.emplace_back(v);
        printed = withStars(pattern, stars, v);
        break;
      }
      case '%':
        printed = percent(pattern, stars);
        break;
      default:  // not performed: printed as written, and it takes no argument
        printed = pattern;
        break;
    }
    expected += printed;
    expected += reading.literals[k + 1];
  }

  const std::string got = zelmora::platform::vformat(format, args);
  if (comparable) require(got == expected, "format() differs from printf", format, expected, got);
  return 0;
}

// The reference runs in the C locale, as the formatter always does.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setlocale(LC_ALL, "C");
  return 0;
}
