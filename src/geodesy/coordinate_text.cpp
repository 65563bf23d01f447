// The printed and the parsed text of a coordinate.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/bundle.h"
#include "zelmora/platform/format.h"

namespace {

constexpr const char* kAltitudeKey = " MSL%+.1f";

// Appends "<letter><degrees>° <minutes>'" as "%c%.0lf° %.4lf'" prints it, except that minutes
// which round to 60.0000 carry into the degrees.
void appendAxis(fmt::memory_buffer& out, char letter, double degrees, double minutes) {
  // Four decimals round up to 60.0000 from a little below 59.99995; look closer only there.
  if (minutes > 59.9999 && minutes < 60.0 && degrees != -2147483648.0) {
    char probe[32];
    auto end = fmt::format_to_n(probe, sizeof probe, "{:.4f}", minutes).out;
    if (std::string_view(probe, static_cast<std::size_t>(end - probe)) == "60.0000") {
      degrees += 1.0;
      minutes = 0.0;
    }
  }
  // Whole degrees are integers within 33 bits, so printing them as integers gives the same
  // digits as "%.0f" at a fraction of the cost.
  // A compiled format written straight into the buffer: this is most of description's cost.
  fmt::format_to(fmt::appender(out), FMT_COMPILE("{}{}\u00b0 {:.4f}'"), letter,
                 static_cast<std::int64_t>(degrees), minutes);
}

bool isSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isHexDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// The common case, at a fraction of from_chars' cost: digits with an optional fraction, at most
// 15 digits in all and no exponent. The digits then form an integer m below 2^53 and the value
// is m / 10^k with both operands exact, so the one division rounds it exactly as strtod does.
// Anything else (more digits, an exponent, hex, inf, nan) answers false and goes the long way.
bool scanPlainDecimal(const char*& p, const char* end, double& out) noexcept {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* q = p;
  std::uint64_t m = 0;
  int digits = 0, decimals = 0;
  while (q < end && isDigit(*q)) {
    m = m * 10 + static_cast<unsigned>(*q++ - '0');
    ++digits;
  }
  if (q < end && *q == '.') {
    ++q;
    while (q < end && isDigit(*q)) {
      m = m * 10 + static_cast<unsigned>(*q++ - '0');
      ++digits;
      ++decimals;
    }
  }
  if (digits == 0 || digits > 15) return false;
  if (q < end && (*q == 'e' || *q == 'E' || *q == 'x' || *q == 'X')) return false;
  out = static_cast<double>(m) / kPowersOfTen[decimals];
  p = q;
  return true;
}

// Reads one number as strtod does in the C locale, after optional white space.
bool scanDouble(const char*& p, const char* end, double& out) noexcept {
  const char* q = p;
  while (q < end && isSpace(*q)) ++q;
  bool negative = false;
  if (q < end && (*q == '+' || *q == '-')) {
    negative = *q == '-';
    ++q;
  }
  if (q == end || *q == '+' || *q == '-') return false;
  if (scanPlainDecimal(q, end, out)) {
    if (negative) out = -out;
    p = q;
    return true;
  }
  double value = 0.0;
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
    // strtod answers ±HUGE_VAL on overflow and zero on underflow.
    const char* e = r.ptr;
    while (e > q && !std::strchr("eEpP", *(e - 1))) --e;
    const bool underflow = e > q && e < r.ptr && *e == '-';
    value = underflow ? 0.0 : HUGE_VAL;
  }
  out = negative ? -value : value;
  p = r.ptr;
  return true;
}

}  // namespace

std::string ZMCoordinate::description() const {
  fmt::memory_buffer out;
  appendAxis(out, latitudeHemisphere(), latitudeDegrees(), latitudeMinutes());
  out.push_back(' ');
  appendAxis(out, longitudeHemisphere(), longitudeDegrees(), longitudeMinutes());
  if (altitude_ != 0.0) {
    const char* suffix = zelmora::platform::Bundle::mainBundle().lookupFormat(kAltitudeKey);
    const std::string text = zelmora::platform::format(suffix, altitude_);
    out.append(text.data(), text.data() + text.size());
  }
  return fmt::to_string(out);
}

bool ZMCoordinate::initWithString(const zelmora::platform::Text& text) {
  if (text.isNull()) return false;
  // The text is read as a C string: an embedded NUL ends it.
  const char* p = text.c_str();
  const char* const end = p + std::strlen(p);

  auto byte = [&](char& c) {
    if (p == end) return false;
    c = *p++;
    return true;
  };
  auto literal = [&](const char* s) {
    const std::size_t n = std::strlen(s);
    if (static_cast<std::size_t>(end - p) < n || std::memcmp(p, s, n) != 0) return false;
    p += n;
    return true;
  };
  auto spaces = [&] {
    while (p < end && isSpace(*p)) ++p;
    return true;
  };

  char lonHemisphere = 0, latHemisphere = 0;
  double lonDegrees = 0.0, lonMinutes = 0.0, latDegrees = 0.0, latMinutes = 0.0;
  // The text is a coordinate once the six position values are read, whatever follows them;
  // the rest of the format only brings the altitude.
  const bool position = byte(lonHemisphere) && scanDouble(p, end, lonDegrees) && literal("'") &&
                        spaces() && scanDouble(p, end, lonMinutes) && literal("\"") && spaces() &&
                        byte(latHemisphere) && scanDouble(p, end, latDegrees) && spaces() &&
                        scanDouble(p, end, latMinutes);
  if (!position) return false;
  double altitude = 0.0;
  if (literal("\"") && spaces() && literal("MSL") && !scanDouble(p, end, altitude)) altitude = 0.0;
  initWithLongitudeHemisphere(lonHemisphere, lonDegrees, lonMinutes, latHemisphere, latDegrees,
                              latMinutes, altitude, 0.0);
  return true;
}
