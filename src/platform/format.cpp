#include "zelmora/platform/format.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace zelmora::platform {

namespace {

constexpr int kMaxField = 100000;  // a width nobody means; keeps the output bounded

// The length modifier as written: hh, h, l, ll or q, j, z, t, L.
enum class Length : std::uint8_t { None, Char, Short, Long, LongLong, Max, Size, Diff, LongDouble };

// One parsed "%…" conversion.
struct Directive {
  std::string_view text;  // the whole conversion as written
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = -1;      // -1: none; -2: taken from an argument
  int precision = -1;  // -1: none; -2: taken from an argument
  Length length = Length::None;
  char conversion = 0;  // 0 when the format ends first
  bool performed = false;
};

// The letter of formatSignature for a conversion, 0 for "%%", which takes no argument.
char classOf(char conversion) {
  switch (conversion) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'c':
      return 'i';
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return 'f';
    case 's':
      return 's';
    case 'p':
      return 'p';
    case '@':
      return '@';
    default:
      return 0;
  }
}

// Which length modifiers each conversion takes here. Wide characters and strings ("%lc",
// "%ls") and a long double in hexadecimal ("%La", whose digits differ from a double's) are
// not performed; everything else printf accepts is.
bool performs(char conversion, Length length) {
  switch (conversion) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      return true;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      // "%lf" is a double; "%Lf" a long double, which prints a double's value the same way.
      return length == Length::None || length == Length::Long || length == Length::LongDouble;
    case 'a':
    case 'A':
      return length == Length::None || length == Length::Long;
    case 'c':
    case 's':
    case 'p':
    case '@':
    case '%':
      return length == Length::None;
    default:
      return false;  // 'n' and anything else
  }
}

int parseNumber(std::string_view f, std::size_t& i) {
  long value = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    value = std::min<long>(value * 10 + (f[i] - '0'), kMaxField);
    ++i;
  }
  return static_cast<int>(value);
}

// Parses the conversion that starts at f[i] == '%', leaving i behind it.
Directive parseDirective(std::string_view f, std::size_t& i) {
  Directive d;
  const std::size_t start = i++;
  for (; i < f.size(); ++i) {
    const char c = f[i];
    if (c == '-')
      d.left = true;
    else if (c == '+')
      d.plus = true;
    else if (c == ' ')
      d.space = true;
    else if (c == '#')
      d.alternate = true;
    else if (c == '0')
      d.zero = true;
    else if (c != '\'')  // grouping: the C locale has no thousands separator
      break;
  }
  if (i < f.size() && f[i] == '*') {
    d.width = -2;
    ++i;
  } else if (i < f.size() && f[i] >= '1' && f[i] <= '9') {
    d.width = parseNumber(f, i);
  }
  if (i < f.size() && f[i] == '.') {
    ++i;
    if (i < f.size() && f[i] == '*') {
      d.precision = -2;
      ++i;
    } else {
      d.precision = parseNumber(f, i);
    }
  }
  if (i < f.size()) {
    const char c = f[i];
    const bool doubled = i + 1 < f.size() && f[i + 1] == c;
    switch (c) {
      case 'h':
        d.length = doubled ? Length::Char : Length::Short;
        i += doubled ? 2 : 1;
        break;
      case 'l':
        d.length = doubled ? Length::LongLong : Length::Long;
        i += doubled ? 2 : 1;
        break;
      case 'q':  // the BSD name of "ll"
        d.length = Length::LongLong;
        ++i;
        break;
      case 'j':
        d.length = Length::Max;
        ++i;
        break;
      case 'z':
        d.length = Length::Size;
        ++i;
        break;
      case 't':
        d.length = Length::Diff;
        ++i;
        break;
      case 'L':  // glibc takes "%Ld" as "%lld"
        d.length = Length::LongDouble;
        ++i;
        break;
      default:
        break;
    }
  }
  if (i < f.size()) d.conversion = f[i++];
  d.performed = d.conversion != 0 && performs(d.conversion, d.length);
  d.text = f.substr(start, i - start);
  return d;
}

// Calls fn for every piece of literal text and every directive of the format, in order.
template <typename Literal, typename Convert>
void scan(std::string_view f, Literal literal, Convert convert) {
  std::size_t i = 0;
  while (i < f.size()) {
    const std::size_t percent = f.find('%', i);
    if (percent == std::string_view::npos) {
      literal(f.substr(i));
      return;
    }
    if (percent > i) literal(f.substr(i, percent - i));
    i = percent;
    convert(parseDirective(f, i));
  }
}

locale_t cLocale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The C locale for this thread while it lives: the decimal point is always '.'.
class CLocaleScope {
 public:
  CLocaleScope() : previous_(cLocale() ? ::uselocale(cLocale()) : nullptr) {}
  ~CLocaleScope() {
    if (previous_) ::uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

class Formatter {
 public:
  Formatter(std::span<const FormatArg> args, std::string& out) : args_(args), out_(out) {}

  void convert(const Directive& d) {
    if (!d.performed) return verbatim(d);
    // Every argument the conversion names is consumed, fitting or not, so that the
    // arguments a format takes never depend on their kinds (see formatSignature).
    bool fits = true;
    Field field{d.left, d.plus, d.space, d.alternate, d.zero, d.width, d.precision};
    if (d.width == -2) {
      long long v = 0;
      fits = starArgument(v);
      if (v < 0) field.left = true;  // a negative width means left alignment
      field.width = static_cast<int>(v < 0 ? -v : v);
    }
    if (d.precision == -2) {
      long long v = 0;
      fits = starArgument(v) && fits;
      field.precision = v < 0 ? -1 : static_cast<int>(v);  // negative: none
    }
    if (d.conversion == '%') {
      if (!fits) return verbatim(d);
      out_ += '%';  // printf ignores the field around it
      return;
    }
    const FormatArg* arg = next();
    if (!arg || !fits) return verbatim(d);

    using Kind = FormatArg::Kind;
    const Kind kind = arg->kind();
    switch (d.conversion) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
      case 'c':
        if (kind != Kind::Signed && kind != Kind::Unsigned) return verbatim(d);
        return integer(d, field, *arg);
      case 's':
        if (kind != Kind::String) return verbatim(d);
        if (arg->isNullString())  // glibc prints nothing rather than part of "(null)"
          return padded(field, field.precision >= 0 && field.precision < 6 ? "" : "(null)");
        return padded(field, arg->asString());
      case '@':
        if (kind == Kind::Object) {
          // Without a field the description is written in place, as most log lines ask.
          if (field.width <= 0 && field.precision < 0)
            return appendDescribed(out_, arg->asObject());
          return padded(field, describe(arg->asObject()));
        }
        if (kind == Kind::String)
          return padded(field, arg->isNullString() ? std::string_view("(null)") : arg->asString());
        return verbatim(d);
      case 'p':
        if (kind == Kind::Pointer) return pointer(field, arg->asPointer());
        if (kind == Kind::Object) return pointer(field, arg->asObject());
        return verbatim(d);
      default:  // floating point
        if (kind == Kind::Double) return floating(d, field, arg->asDouble());
        if (kind == Kind::Signed) return floating(d, field, static_cast<double>(arg->asSigned()));
        if (kind == Kind::Unsigned)
          return floating(d, field, static_cast<double>(arg->asUnsigned()));
        return verbatim(d);
    }
  }

 private:
  // A directive's field once '*' arguments are read.
  struct Field {
    bool left, plus, space, alternate, zero;
    int width, precision;
  };

  const FormatArg* next() { return index_ < args_.size() ? &args_[index_++] : nullptr; }

  // printf reads an int for '*'; a wider integer is taken at its value, within the cap.
  bool starArgument(long long& value) {
    const FormatArg* arg = next();
    if (!arg) return false;
    long long v = 0;
    if (arg->kind() == FormatArg::Kind::Signed) {
      v = arg->asSigned();
    } else if (arg->kind() == FormatArg::Kind::Unsigned) {
      const unsigned long long u = arg->asUnsigned();
      v = arg->integerBytes() == sizeof(int)
              ? static_cast<int>(static_cast<unsigned>(u))
              : static_cast<long long>(std::min<unsigned long long>(u, LLONG_MAX));
    } else {
      return false;
    }
    value = std::clamp<long long>(v, -kMaxField, kMaxField);
    return true;
  }

  void integer(const Directive& d, const Field& field, const FormatArg& arg) {
    // The argument's bits, at the width printf would read them.
    const unsigned long long bits = arg.kind() == FormatArg::Kind::Signed
                                        ? static_cast<unsigned long long>(arg.asSigned())
                                        : arg.asUnsigned();
    std::size_t bytes = arg.integerBytes();
    switch (d.length) {
      case Length::Char:
        bytes = 1;
        break;
      case Length::Short:
        bytes = 2;
        break;
      case Length::None:
        break;
      default:  // every wider modifier names a 64-bit type here
        bytes = 8;
        break;
    }
    const unsigned long long mask = bytes >= 8 ? ~0ULL : (1ULL << (8 * bytes)) - 1;
    const unsigned long long value = bits & mask;
    if (d.conversion == 'c') {
      const char byte = static_cast<char>(static_cast<unsigned char>(bits));
      return padded(Field{field.left, false, false, false, false, field.width, -1}, {&byte, 1});
    }
    if (d.conversion == 'd' || d.conversion == 'i') {
      const unsigned long long signBit = 1ULL << (8 * bytes - 1);
      const bool negative = (value & signBit) != 0;
      // The magnitude of a negative value, -(value) within its width, without overflow.
      const unsigned long long magnitude = negative ? ((~value + 1) & mask) : value;
      return number(field, 'd', negative, magnitude, true);
    }
    return number(field, d.conversion, false, value, false);
  }

  // The printf layout of an integer: sign or "0x", zeros up to the precision, then the field.
  void number(const Field& f, char conversion, bool negative, unsigned long long magnitude,
              bool isSigned, bool forceHexPrefix = false) {
    char digits[24];
    int n = 0;
    const unsigned base = conversion == 'o'                          ? 8
                          : (conversion == 'x' || conversion == 'X') ? 16
                                                                     : 10;
    const char* alphabet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    for (unsigned long long m = magnitude; m != 0; m /= base) digits[n++] = alphabet[m % base];
    if (magnitude == 0 && f.precision != 0) digits[n++] = '0';  // "%.0d" of 0 prints nothing
    int zeros = std::max(f.precision - n, 0);
    if (conversion == 'o' && f.alternate && zeros == 0 && (n == 0 || digits[n - 1] != '0'))
      zeros = 1;  // '#' makes the first octal digit a zero

    char prefix[3];
    int p = 0;
    if (isSigned) {
      if (negative)
        prefix[p++] = '-';
      else if (f.plus)
        prefix[p++] = '+';
      else if (f.space)
        prefix[p++] = ' ';
    }
    if ((conversion == 'x' || conversion == 'X') &&
        (forceHexPrefix || (f.alternate && magnitude != 0))) {
      prefix[p++] = '0';
      prefix[p++] = conversion;
    }
    const int length = p + zeros + n;
    const int pad = std::max(f.width - length, 0);
    if (!f.left && !(f.zero && f.precision < 0)) out_.append(static_cast<std::size_t>(pad), ' ');
    out_.append(prefix, static_cast<std::size_t>(p));
    if (!f.left && f.zero && f.precision < 0) out_.append(static_cast<std::size_t>(pad), '0');
    out_.append(static_cast<std::size_t>(zeros), '0');
    for (int k = n - 1; k >= 0; --k) out_ += digits[k];
    if (f.left) out_.append(static_cast<std::size_t>(pad), ' ');
  }

  // As glibc: "(nil)" for null, else "%#lx" that also takes '+' and ' '.
  void pointer(const Field& f, const void* p) {
    if (!p) return padded(Field{f.left, false, false, false, false, f.width, -1}, "(nil)");
    number(f, 'x', false, reinterpret_cast<std::uintptr_t>(p), true, true);
  }

  // Text in a field: the precision counts bytes, and the padding is spaces, as for "%s".
  void padded(const Field& f, std::string_view value) {
    if (f.precision >= 0 && value.size() > static_cast<std::size_t>(f.precision))
      value = value.substr(0, static_cast<std::size_t>(f.precision));
    const std::size_t width = static_cast<std::size_t>(std::max(f.width, 0));
    const std::size_t pad = width > value.size() ? width - value.size() : 0;
    if (!f.left) out_.append(pad, ' ');
    out_ += value;
    if (f.left) out_.append(pad, ' ');
  }

  // "%f" and "%e" of a finite value with a modest precision, the common cases, are printed
  // from std::to_chars, which rounds exactly as printf does; the field is laid out here.
  bool fixedOrScientific(char conversion, const Field& f, double value) {
    const bool fixed = conversion == 'f' || conversion == 'F';
    if (!(fixed || conversion == 'e' || conversion == 'E') || !std::isfinite(value) ||
        f.precision > 64)
      return false;
    char digits[400];  // the 309 digits of the largest double, a point and the precision
    const auto r = std::to_chars(digits, digits + sizeof digits, value,
                                 fixed ? std::chars_format::fixed : std::chars_format::scientific,
                                 f.precision < 0 ? 6 : f.precision);
    if (r.ec != std::errc()) return false;
    std::string_view body(digits, static_cast<std::size_t>(r.ptr - digits));
    char sign = 0;
    if (body.front() == '-') {
      sign = '-';
      body.remove_prefix(1);
    } else if (f.plus) {
      sign = '+';
    } else if (f.space) {
      sign = ' ';
    }
    if (conversion == 'E')
      for (char* c = digits; c < r.ptr; ++c)
        if (*c == 'e') *c = 'E';
    // '#' keeps the point when no digit follows it: "1." and "1.e+00".
    const std::size_t mantissa = fixed ? body.size() : body.find_first_of("eE");
    const bool point = f.alternate && f.precision == 0;
    const std::size_t length = (sign ? 1 : 0) + body.size() + (point ? 1 : 0);
    const std::size_t width = static_cast<std::size_t>(std::max(f.width, 0));
    const std::size_t pad = width > length ? width - length : 0;
    if (!f.left && !f.zero) out_.append(pad, ' ');
    if (sign) out_ += sign;
    if (!f.left && f.zero) out_.append(pad, '0');
    out_ += body.substr(0, mantissa);
    if (point) out_ += '.';
    out_ += body.substr(mantissa);
    if (f.left) out_.append(pad, ' ');
    return true;
  }

  // The other floating-point conversions are printed by the C library itself, in the C
  // locale, from a conversion rebuilt from the parsed fields (so nothing of the format
  // reaches it unchecked).
  void floating(const Directive& d, const Field& f, double value) {
    if (fixedOrScientific(d.conversion, f, value)) return;
    char rebuilt[32];
    char* s = rebuilt;
    *s++ = '%';
    if (f.left) *s++ = '-';
    if (f.plus) *s++ = '+';
    if (f.space) *s++ = ' ';
    if (f.alternate) *s++ = '#';
    if (f.zero) *s++ = '0';
    if (f.width >= 0)
      s += std::snprintf(s, static_cast<std::size_t>(rebuilt + sizeof rebuilt - s), "%d", f.width);
    if (f.precision >= 0)
      s += std::snprintf(s, static_cast<std::size_t>(rebuilt + sizeof rebuilt - s), ".%d",
                         f.precision);
    *s++ = d.conversion;
    *s = '\0';

    CLocaleScope c;
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, rebuilt, value);
    if (n < 0) return verbatim(d);
    if (static_cast<std::size_t>(n) < sizeof buffer) {
      out_.append(buffer, static_cast<std::size_t>(n));
      return;
    }
    const std::size_t at = out_.size();
    out_.resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out_.data() + at, static_cast<std::size_t>(n) + 1, rebuilt, value);
    out_.resize(at + static_cast<std::size_t>(n));
  }

  void verbatim(const Directive& d) { out_ += d.text; }

  std::span<const FormatArg> args_;
  std::string& out_;
  std::size_t index_ = 0;
};

}  // namespace

std::string vformat(std::string_view f, std::span<const FormatArg> args) {
  std::string out;
  // An object's description is longer than a number's text: room for both at once (an
  // update's notification takes about 200 bytes).
  std::size_t room = f.size();
  for (const FormatArg& arg : args) room += arg.kind() == FormatArg::Kind::Object ? 256 : 16;
  out.reserve(room);
  Formatter formatter(args, out);
  scan(
      f, [&](std::string_view literal) { out += literal; },
      [&](const Directive& d) { formatter.convert(d); });
  return out;
}

std::string formatSignature(std::string_view f) {
  std::string signature;
  scan(
      f, [](std::string_view) {},
      [&](const Directive& d) {
        if (!d.performed) return;
        if (d.width == -2) signature += 'i';
        if (d.precision == -2) signature += 'i';
        if (const char c = classOf(d.conversion)) signature += c;
      });
  return signature;
}

bool canPerformFormat(std::string_view f) noexcept {
  bool all = true;
  scan(
      f, [](std::string_view) {}, [&](const Directive& d) { all = all && d.performed; });
  return all;
}

FormatTranslationProblem checkFormatTranslation(std::string_view original,
                                                std::string_view translation) {
  if (!isValidUtf8(translation)) return FormatTranslationProblem::InvalidUtf8;
  if (!canPerformFormat(translation)) return FormatTranslationProblem::UnperformedConversion;
  if (formatSignature(translation) != formatSignature(original))
    return FormatTranslationProblem::DifferentArguments;
  return FormatTranslationProblem::None;
}

}  // namespace zelmora::platform
