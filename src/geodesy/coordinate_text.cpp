// The printed and the parsed text of a coordinate.

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/bundle.h"
#include "zelmora/platform/format.h"
#include "zelmora/platform/recycling_allocator.h"

namespace {

constexpr const char* kAltitudeKey = " MSL%+.1f";

// Minutes in [0, 60) as "%.4f" rounds them: the exact product minutes × 10^4 to the nearest
// integer, a tie to even; 600000 when they print as 60.0000. Anything else (negative zero
// included, which prints with its sign) answers false and goes through {fmt}, whose general
// float formatting would otherwise be most of description's cost.
bool tenThousandths(double minutes, std::uint32_t& out) noexcept {
  if (!(minutes >= 0.0 && minutes < 60.0) || std::signbit(minutes)) return false;
  const double p = minutes * 1e4;
  // Below 2^52, adding and taking away 2^52 leaves p rounded to an integer, a tie to even.
  constexpr double kShift = 0x1p52;
  double r = (p + kShift) - kShift;
  // p itself is rounded. Only where it is k + 0.5 can the exact product lie on the other side
  // of the tie (k + 0.5 is a double, so any other p is on the exact product's side of it); its
  // rounding error, exact through a fused multiply-add, says which side.
  if (std::fabs(r - p) == 0.5) {
    const double error = std::fma(minutes, 1e4, -p);
    if (error > 0.0 && r < p) r += 1.0;
    if (error < 0.0 && r > p) r -= 1.0;
  }
  out = static_cast<std::uint32_t>(r);
  return true;
}

// Metres as "%.1f" rounds them, as tenThousandths() does minutes: the exact product
// |metres| × 10 to the nearest integer, a tie to even. Only magnitudes below 10^12 (tenths
// well below 2^52), and no NaN.
bool tenths(double metres, std::uint64_t& out) noexcept {
  const double m = std::fabs(metres);
  if (!(m < 1e12)) return false;
  const double p = m * 10.0;
  constexpr double kShift = 0x1p52;
  double r = (p + kShift) - kShift;
  if (std::fabs(r - p) == 0.5) {
    const double error = std::fma(m, 10.0, -p);
    if (error > 0.0 && r < p) r += 1.0;
    if (error < 0.0 && r > p) r -= 1.0;
  }
  out = static_cast<std::uint64_t>(r);
  return true;
}

// Appends "<letter><degrees>° <minutes>'" as "%c%.0lf° %.4lf'" prints it, except that minutes
// which round to 60.0000 carry into the degrees. Out is a std::string or fmt's memory buffer:
// description() builds its text on the stack and allocates once, for the answer.
template <typename Out>
void appendAxis(Out& out, char letter, double degrees, double minutes) {
  std::uint32_t n = 0;
  if (!tenThousandths(minutes, n)) {
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{}{}\u00b0 {:.4f}'"), letter,
                   static_cast<std::int64_t>(degrees), minutes);
    return;
  }
  if (n == 600000 && degrees != -2147483648.0) {
    degrees += 1.0;
    n = 0;
  }
  // Whole degrees are integers within 33 bits, so printing them as integers gives the same
  // digits as "%.0f". The buffer has room for the longest text (32 bytes) even were each number
  // to fill the space it is given.
  char text[64];
  char* p = text;
  *p++ = letter;
  p = std::to_chars(p, text + 24, static_cast<std::int64_t>(degrees)).ptr;
  constexpr std::string_view kDegreeSign = "\u00b0 ";
  p = std::copy(kDegreeSign.begin(), kDegreeSign.end(), p);
  p = std::to_chars(p, p + 8, n / 10000).ptr;
  *p++ = '.';
  std::uint32_t fraction = n % 10000;
  for (int i = 3; i >= 0; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  p += 4;
  *p++ = '\'';
  out.append(text, p);
}

bool isSpace(char c) noexcept {
  return c == ' ' || static_cast<unsigned char>(c - '\t') < 5;  // \t \n \v \f \r
}

bool isHexDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c) noexcept {
  return static_cast<unsigned char>(c - '0') < 10;
}

// The reader walks a NUL-terminated string and stops at its first NUL, which no piece of the
// format matches: the terminator ends every scan without a comparison against the end, and a
// text with an embedded NUL reads as its part before it, with no pass to find its length.

// The number of digits that p begins with, up to 8, from one load of the 8 bytes there.
// Bytes after the first non-digit do not matter, so the carries between bytes do no harm.
[[gnu::always_inline]] inline unsigned leadingDigits(std::uint64_t bytes) noexcept {
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0u, kThrees = 0x3030303030303030u;
  const std::uint64_t other =
      ((bytes & kHigh) ^ kThrees) | (((bytes + 0x0606060606060606u) & kHigh) ^ kThrees);
  return other ? static_cast<unsigned>(__builtin_ctzll(other)) / 8 : 8;
}

// The value of the first n digits of bytes (n from 1 to 8), without a loop over them.
[[gnu::always_inline]] inline std::uint64_t digitsValue(std::uint64_t bytes, unsigned n) noexcept {
  std::uint64_t v = (bytes - 0x3030303030303030u) << (64 - 8 * n);  // leading zeros below
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
      32;
  return v;
}

// The string being read: its first byte, and one past its terminator.
struct Bytes {
  const char* begin;
  const char* limit;
};

// The 8 bytes from p, the first in the lowest byte; those past the terminator read as NUL.
// Near the end, the last 8 bytes of the string are loaded and shifted instead: a copy of a
// variable length would loop over the bytes.
[[gnu::always_inline]] inline std::uint64_t load8(const char* p, Bytes text) noexcept {
  std::uint64_t v = 0;
  const std::ptrdiff_t left = text.limit - p;
  if (left >= 8) {
    std::memcpy(&v, p, sizeof v);
  } else if (text.limit - text.begin >= 8) {
    std::memcpy(&v, text.limit - 8, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v >> (8 * (8 - left));
  } else {
    std::memcpy(&v, p, static_cast<std::size_t>(left));
  }
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr std::uint64_t kScales[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The common case, at a fraction of from_chars' cost: digits with an optional fraction, at most
// 15 digits in all and no exponent. The digits then form an integer m below 2^53 and the value
// is m / 10^k with both operands exact, so the one division rounds it exactly as strtod does.
// Anything else (more digits, an exponent, hex, inf, nan) answers false and goes the long way.
bool scanPlainDecimalBytewise(const char*& p, double& out) noexcept {
  const char* q = p;
  std::uint64_t m = 0;
  int digits = 0, decimals = 0;
  while (isDigit(*q)) {
    m = m * 10 + static_cast<unsigned>(*q++ - '0');
    ++digits;
  }
  if (*q == '.') {
    ++q;
    while (isDigit(*q)) {
      m = m * 10 + static_cast<unsigned>(*q++ - '0');
      ++digits;
      ++decimals;
    }
  }
  if (digits == 0 || digits > 15) return false;
  if (*q == 'e' || *q == 'E' || *q == 'x' || *q == 'X') return false;
  out = static_cast<double>(m) / kPowersOfTen[decimals];
  p = q;
  return true;
}

// As scanPlainDecimalBytewise(), reading each run of up to 7 digits in one step: the counts
// of digits vary from number to number, and a loop over them costs a mispredicted branch each.
// A run of 8 digits or more goes the bytewise way.
[[gnu::always_inline]] inline bool scanPlainDecimal(const char*& p, Bytes text,
                                                    double& out) noexcept {
  const std::uint64_t head = load8(p, text);
  const unsigned whole = leadingDigits(head);
  if (whole == 8) return scanPlainDecimalBytewise(p, out);
  const char* q = p + whole;
  std::uint64_t m = whole ? digitsValue(head, whole) : 0;
  unsigned decimals = 0;
  if (*q == '.') {
    ++q;
    const std::uint64_t tail = load8(q, text);
    decimals = leadingDigits(tail);
    if (decimals == 8) return scanPlainDecimalBytewise(p, out);
    if (decimals) m = m * kScales[decimals] + digitsValue(tail, decimals);
    q += decimals;
  }
  if (whole + decimals == 0) return false;
  if (*q == 'e' || *q == 'E' || *q == 'x' || *q == 'X') return false;
  out = static_cast<double>(m) / kPowersOfTen[decimals];
  p = q;
  return true;
}

// The C locale, for strtod_l: strtod itself follows the program's decimal point.
locale_t cLocale() noexcept {
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// The number at q (after its sign, which the caller applies) when it is not a plain decimal:
// from_chars, which needs the end of the text, with strtod's rules where the two differ.
[[gnu::noinline]] bool scanOtherNumber(const char*& q, double& value) noexcept {
  const char* const end = q + std::strlen(q);
  std::from_chars_result r{q, std::errc::invalid_argument};
  // strtod reads a hexadecimal number only when a hex digit follows "0x", directly or after the
  // point; otherwise the number is the "0" in front of the x. from_chars would also take a sign
  // or "inf" there, which strtod never does.
  if (end - q > 2 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X') &&
      (isHexDigit(q[2]) || (q[2] == '.' && end - q > 3 && isHexDigit(q[3])))) {
    r = std::from_chars(q + 2, end, value, std::chars_format::hex);
  }
  if (r.ec == std::errc::invalid_argument) r = std::from_chars(q, end, value);
  if (r.ec == std::errc::invalid_argument) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Whether the number overflows or underflows depends on where its first non-zero digit
    // lies as much as on its exponent (0.000…1 has none, 2000…0e-2 a negative one), and the
    // text is NUL-terminated here, so strtod itself says: ±HUGE_VAL or zero, over the same
    // bytes as from_chars. Out-of-range numbers are rare enough for its cost not to matter.
    char* stop = nullptr;
    value = ::strtod_l(q, &stop, cLocale());
    q = stop;
    return true;
  }
  q = r.ptr;
  return true;
}

// Reads one number of text as strtod does in the C locale, after optional white space.
// Inlined: the five numbers of a text are most of its reading.
[[gnu::always_inline]] inline bool scanDouble(const char*& p, Bytes text, double& out) noexcept {
  const char* q = p;
  while (isSpace(*q)) ++q;
  bool negative = false;
  if (*q == '+' || *q == '-') {
    negative = *q == '-';
    ++q;
  }
  if (*q == '\0' || *q == '+' || *q == '-') return false;
  double value = 0.0;
  if (!scanPlainDecimal(q, text, value) && !scanOtherNumber(q, value)) return false;
  out = negative ? -value : value;
  p = q;
  return true;
}

}  // namespace

namespace {

// A plain coordinate's text: the body of description(), which the special kinds replace.
template <typename Out>
void appendCoordinateText(Out& out, const ZMCoordinate& c) {
  appendAxis(out, c.latitudeHemisphere(), c.latitudeDegrees(), c.latitudeMinutes());
  out.push_back(' ');
  appendAxis(out, c.longitudeHemisphere(), c.longitudeDegrees(), c.longitudeMinutes());
  const double altitude = c.altitude();
  if (altitude != 0.0) {
    const char* suffix = zelmora::platform::Bundle::mainBundle().lookupFormat(kAltitudeKey);
    std::uint64_t n = 0;
    if (suffix == kAltitudeKey && tenths(altitude, n)) {
      // The untranslated suffix as the formatter prints "%+.1f", without parsing the format
      // on every fix; the sign is the value's, "-0.0" included.
      char text[32];
      char* p = text;
      for (const char ch : std::string_view(" MSL")) *p++ = ch;
      *p++ = std::signbit(altitude) ? '-' : '+';
      p = std::to_chars(p, text + 28, n / 10).ptr;
      *p++ = '.';
      *p++ = static_cast<char>('0' + n % 10);
      out.append(text, p);
    } else {
      const std::string text = zelmora::platform::format(suffix, altitude);
      out.append(text.data(), text.data() + text.size());
    }
  }
}

}  // namespace

std::string ZMCoordinate::description() const {
  fmt::memory_buffer out;
  appendCoordinateText(out, *this);
  return fmt::to_string(out);
}

void ZMCoordinate::appendDescription(std::string& out) const {
  // In place only for this very class: a subclass may have a description() of its own.
  if (typeid(*this) == typeid(ZMCoordinate))
    appendCoordinateText(out, *this);
  else
    out += description();
}

namespace {

// The seven values of the parse form, before the hemisphere rule.
struct Reading {
  char lonHemisphere = 0, latHemisphere = 0;
  double lonDegrees = 0.0, lonMinutes = 0.0, latDegrees = 0.0, latMinutes = 0.0;
  double altitude = 0.0;
};

// Reads the parse form from the `size` bytes at `text`, behind which text[size] is a NUL (the
// reader needs no end but that terminator, and load8() no byte past it). Every entry point
// comes here, so that they all answer alike for every text.
bool readText(const char* text, std::size_t size, Reading& r) noexcept {
  const char* p = text;
  const Bytes bytes{text, text + size + 1};

  auto byte = [&](char& c) {
    if (*p == '\0') return false;
    c = *p++;
    return true;
  };
  auto literal = [&](char c) {
    if (*p != c) return false;
    ++p;
    return true;
  };
  auto spaces = [&] {
    while (isSpace(*p)) ++p;
    return true;
  };

  // The text is a coordinate once the six position values are read, whatever follows them;
  // the rest of the format only brings the altitude.
  const bool position =
      byte(r.lonHemisphere) && scanDouble(p, bytes, r.lonDegrees) && literal('\'') && spaces() &&
      scanDouble(p, bytes, r.lonMinutes) && literal('"') && spaces() && byte(r.latHemisphere) &&
      scanDouble(p, bytes, r.latDegrees) && spaces() && scanDouble(p, bytes, r.latMinutes);
  if (!position) return false;
  r.altitude = 0.0;
  if (literal('"') && spaces() && literal('M') && literal('S') && literal('L') &&
      !scanDouble(p, bytes, r.altitude))
    r.altitude = 0.0;
  return true;
}

// A new coordinate from the text, or null; the block comes from the releasing thread's spares,
// as for every coordinate, and only once the text has been found to be one.
std::shared_ptr<ZMCoordinate> coordinateFromText(const char* text, std::size_t size) {
  // A text that is not in the cache may lie across two cache lines; the reader walks it from
  // the front and would wait for the second line only when it gets there. Asked for at once,
  // both lines come in the time of one.
  __builtin_prefetch(text + size);
  Reading r;
  if (!readText(text, size, r)) return nullptr;
  auto c =
      std::allocate_shared<ZMCoordinate>(zelmora::platform::RecyclingAllocator<ZMCoordinate>());
  c->initWithLongitudeHemisphere(r.lonHemisphere, r.lonDegrees, r.lonMinutes, r.latHemisphere,
                                 r.latDegrees, r.latMinutes, r.altitude, 0.0);
  return c;
}

}  // namespace

bool ZMCoordinate::initWithString(const zelmora::platform::Text& text) {
  if (text.isNull()) return false;
  const std::string& string = text.str();
  Reading r;
  if (!readText(string.c_str(), string.size(), r)) return false;
  initWithLongitudeHemisphere(r.lonHemisphere, r.lonDegrees, r.lonMinutes, r.latHemisphere,
                              r.latDegrees, r.latMinutes, r.altitude, 0.0);
  return true;
}

std::shared_ptr<ZMCoordinate> ZMCoordinate::coordinateWithString(
    const zelmora::platform::Text& text) {
  if (text.isNull()) return nullptr;
  const std::string& string = text.str();
  return coordinateFromText(string.c_str(), string.size());
}

std::shared_ptr<ZMCoordinate> ZMCoordinate::coordinateWithString(const std::string& text) {
  return coordinateFromText(text.c_str(), text.size());
}

std::shared_ptr<ZMCoordinate> ZMCoordinate::coordinateWithString(const char* text) {
  if (text == nullptr) return nullptr;
  return coordinateFromText(text, std::strlen(text));
}

std::shared_ptr<ZMCoordinate> ZMCoordinate::coordinateWithString(std::string_view text) {
  if (text.empty()) return nullptr;  // as the empty text, which is no coordinate
  // A NUL inside the view ends the text and is the terminator the reader needs; a view without
  // one is read from a copy that has it, since the byte behind a view may not be there at all.
  if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
    return coordinateFromText(
        text.data(), static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
  }
  constexpr std::size_t kOnStack = 128;
  if (text.size() < kOnStack) {
    char copy[kOnStack];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return coordinateFromText(copy, text.size());
  }
  const std::string copy(text);
  return coordinateFromText(copy.c_str(), copy.size());
}
