// Feeds arbitrary bytes to the coordinate text reader and checks it against two readings of
// its format: a plain scan with strtod in the C locale, whose syntax the reader promises, and
// the C library's own sscanf, wherever that reads its numbers as strtod does.
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "zelmora/geodesy/coordinate.h"
#include "zelmora/platform/text.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

locale_t cLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return c;
}

// The values of a reading: the hemisphere bytes, the five numbers, and how many were read.
struct Reading {
  int count = 0;
  char lonHemisphere = 0, latHemisphere = 0;
  double values[5] = {};  // lon degrees, lon minutes, lat degrees, lat minutes, altitude
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "%c%lf' %lf\" %c%lf %lf\" MSL%lf", one piece after another, each number by strtod_l.
Reading readWithStrtod(const char* p) {
  Reading r;
  auto byte = [&](char& c) {
    if (!*p) return false;
    c = *p++;
    return true;
  };
  auto number = [&](double& v) {
    char* end = nullptr;
    v = strtod_l(p, &end, cLocale());
    if (end == p) return false;
    p = end;
    return true;
  };
  auto literal = [&](const char* s) {
    const std::size_t n = std::strlen(s);
    if (std::strncmp(p, s, n) != 0) return false;
    p += n;
    return true;
  };
  auto spaces = [&] {
    while (isSpace(*p)) ++p;
    return true;
  };
  double* v = r.values;
  if (!byte(r.lonHemisphere) || !number(v[0])) return r;
  r.count = 2;
  if (!literal("'") || !spaces() || !number(v[1])) return r;
  r.count = 3;
  if (!literal("\"") || !spaces() || !byte(r.latHemisphere)) return r;
  r.count = 4;
  if (!number(v[2])) return r;
  r.count = 5;
  if (!spaces() || !number(v[3])) return r;
  r.count = 6;
  if (!literal("\"") || !spaces() || !literal("MSL") || !number(v[4])) return r;
  r.count = 7;
  return r;
}

// sscanf of the format under the C locale; false where glibc's scan reads a number otherwise
// than strtod (it takes "1e+" or "0x." whole, and refuses "0x" alone, "nan(...)" and a cut
// "infinity").
bool readWithSscanf(const char* text, Reading& r) {
  const locale_t previous = uselocale(cLocale());
  int begin[5] = {-1, -1, -1, -1, -1}, end[5] = {-1, -1, -1, -1, -1};
  double* v = r.values;
  r.count =
      std::sscanf(text, "%c%n%lf%n' %n%lf%n\" %c%n%lf%n %n%lf%n\" MSL%n%lf%n", &r.lonHemisphere,
                  &begin[0], &v[0], &end[0], &begin[1], &v[1], &end[1], &r.latHemisphere, &begin[2],
                  &v[2], &end[2], &begin[3], &v[3], &end[3], &begin[4], &v[4], &end[4]);
  uselocale(previous);
  if (r.count == EOF) r.count = 0;
  for (int k = 0; k < 5 && begin[k] >= 0; ++k) {
    char* stop = nullptr;
    strtod_l(text + begin[k], &stop, cLocale());
    if (stop - (text + begin[k]) != (end[k] < 0 ? 0 : end[k] - begin[k])) return false;
    if (end[k] < 0) break;
  }
  return true;
}

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

void requireAgreement(const std::shared_ptr<ZMCoordinate>& parsed, const Reading& r) {
  require((parsed != nullptr) == (r.count >= 6));
  if (!parsed) return;
  const auto expected = ZMCoordinate::coordinateWithLongitudeHemisphere(
      r.lonHemisphere, r.values[0], r.values[1], r.latHemisphere, r.values[2], r.values[3],
      r.count == 7 ? r.values[4] : 0.0, 0.0);
  require(same(parsed->longitude(), expected->longitude()));
  require(same(parsed->latitude(), expected->latitude()));
  require(same(parsed->altitude(), expected->altitude()));
  require(parsed->precision() == 0.0);
}

// Every entry form reads the bytes to the very bits of the Text form.
void requireSame(const std::shared_ptr<ZMCoordinate>& a, const std::shared_ptr<ZMCoordinate>& b) {
  require((a != nullptr) == (b != nullptr));
  if (!a) return;
  const double x[] = {a->longitude(), a->latitude(), a->altitude(), a->precision()};
  const double y[] = {b->longitude(), b->latitude(), b->altitude(), b->precision()};
  require(std::memcmp(x, y, sizeof x) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader takes a C string: the text ends at the first NUL.
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  const auto parsed = ZMCoordinate::coordinateWithString(zelmora::platform::Text(text));
  requireAgreement(parsed, readWithStrtod(text.c_str()));
  Reading scanned;
  if (readWithSscanf(text.c_str(), scanned)) requireAgreement(parsed, scanned);
  // The other forms: the view over all the bytes, NULs and all and nothing behind them, the
  // string with them, and the C string.
  requireSame(parsed, ZMCoordinate::coordinateWithString(
                          std::string_view(reinterpret_cast<const char*>(data), size)));
  requireSame(parsed, ZMCoordinate::coordinateWithString(
                          std::string(reinterpret_cast<const char*>(data), size)));
  requireSame(parsed, ZMCoordinate::coordinateWithString(text.c_str()));
  return 0;
}
