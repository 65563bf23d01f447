#include "zelmora/platform/format.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <fmt/printf.h>

namespace zelmora::platform {

namespace {

enum class Class : char {
  Integer = 'i',
  Floating = 'f',
  String = 's',
  Pointer = 'p',
  Object = '@',
  Unknown = '?',
};

// One parsed "%…" conversion.
struct Directive {
  std::string_view text;   // the whole conversion as written
  std::string_view flags;  // "-+ #0'"
  int width = -1;          // -1: none; -2: taken from an argument
  int precision = -1;      // -1: none; -2: taken from an argument
  std::string_view length;
  char conversion = 0;  // 0 when the conversion is cut short or not understood
};

Class classOf(char conversion) {
  switch (conversion) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'c':
      return Class::Integer;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return Class::Floating;
    case 's':
      return Class::String;
    case 'p':
      return Class::Pointer;
    case '@':
      return Class::Object;
    default:
      return Class::Unknown;  // 'n' and anything else: never performed
  }
}

int parseNumber(std::string_view f, std::size_t& i) {
  long value = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    value = value * 10 + (f[i] - '0');
    if (value > 100000) value = 100000;  // a width nobody means; keeps the output bounded
    ++i;
  }
  return static_cast<int>(value);
}

// Parses the conversion that starts at f[i] == '%', leaving i behind it.
Directive parseDirective(std::string_view f, std::size_t& i) {
  Directive directive;
  const std::size_t start = i++;
  std::size_t p = i;
  while (i < f.size() && std::strchr("-+ #0'", f[i]) && f[i] != '\0') ++i;
  directive.flags = f.substr(p, i - p);
  if (i < f.size() && f[i] == '*') {
    directive.width = -2;
    ++i;
  } else if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    directive.width = parseNumber(f, i);
  }
  if (i < f.size() && f[i] == '.') {
    ++i;
    if (i < f.size() && f[i] == '*') {
      directive.precision = -2;
      ++i;
    } else {
      directive.precision = parseNumber(f, i);
    }
  }
  p = i;
  while (i < f.size() && std::strchr("hljztLq", f[i]) && f[i] != '\0' && i - p < 2) ++i;
  directive.length = f.substr(p, i - p);
  if (i < f.size()) directive.conversion = f[i++];
  if (classOf(directive.conversion) == Class::Unknown) directive.conversion = 0;
  directive.text = f.substr(start, i - start);
  return directive;
}

class Formatter {
 public:
  Formatter(std::span<const FormatArg> args, std::string& out) : args_(args), out_(out) {}

  void convert(const Directive& directive) {
    if (directive.conversion == 0) {
      out_ += directive.text;
      return;
    }
    // Widths and precisions taken from arguments come first, as in printf.
    int width = directive.width;
    std::string_view extraFlags;
    if (directive.width == -2) {
      long long v = 0;
      if (!starArgument(v)) return verbatim(directive);
      if (v < 0) {
        extraFlags = "-";  // a negative width means left alignment
        v = -v;
      }
      width = static_cast<int>(std::min(v, 100000LL));
    }
    int precision = directive.precision;
    if (directive.precision == -2) {
      long long v = 0;
      if (!starArgument(v)) return verbatim(directive);
      precision = v < 0 ? -1 : static_cast<int>(std::min(v, 100000LL));  // negative: none
    }

    const FormatArg* arg = next();
    if (!arg) return verbatim(directive);
    std::string head = "%";
    head += directive.flags;
    head += extraFlags;
    if (width >= 0) head += std::to_string(width);
    // Appended piecewise: GCC 12 at -O3 misreads "." + std::string as an overlapping copy.
    if (precision >= 0) {
      head += '.';
      head += std::to_string(precision);
    }

    using Kind = FormatArg::Kind;
    try {
      switch (classOf(directive.conversion)) {
        case Class::Integer: {
          std::string length(directive.length == "q" ? "ll" : directive.length);
          if (length == "L") length.clear();
          const std::string conv = head + length + directive.conversion;
          if (arg->kind() == Kind::Signed)
            out_ += fmt::sprintf(conv, arg->asSigned());
          else if (arg->kind() == Kind::Unsigned)
            out_ += fmt::sprintf(conv, arg->asUnsigned());
          else
            verbatim(directive);
          return;
        }
        case Class::Floating: {
          const std::string conv = head + directive.conversion;
          if (arg->kind() == Kind::Double)
            out_ += fmt::sprintf(conv, arg->asDouble());
          else if (arg->kind() == Kind::Signed)
            out_ += fmt::sprintf(conv, static_cast<double>(arg->asSigned()));
          else if (arg->kind() == Kind::Unsigned)
            out_ += fmt::sprintf(conv, static_cast<double>(arg->asUnsigned()));
          else
            verbatim(directive);
          return;
        }
        case Class::String:
          if (arg->kind() != Kind::String) return verbatim(directive);
          return text(head, arg->isNullString() ? std::string_view("(null)") : arg->asString());
        case Class::Object:
          if (arg->kind() == Kind::Object) return text(head, describe(arg->asObject()));
          if (arg->kind() == Kind::String)
            return text(head, arg->isNullString() ? std::string_view("(null)") : arg->asString());
          return verbatim(directive);
        case Class::Pointer:
          if (arg->kind() == Kind::Pointer)
            out_ += fmt::sprintf(head + "p", arg->asPointer());
          else if (arg->kind() == Kind::Object)
            out_ += fmt::sprintf(head + "p", static_cast<const void*>(arg->asObject()));
          else
            verbatim(directive);
          return;
        case Class::Unknown:
          break;
      }
    } catch (const fmt::format_error&) {
      // A combination of flags that the formatter does not take.
    }
    verbatim(directive);
  }

 private:
  const FormatArg* next() { return index_ < args_.size() ? &args_[index_++] : nullptr; }

  bool starArgument(long long& value) {
    const FormatArg* arg = next();
    if (!arg) return false;
    if (arg->kind() == FormatArg::Kind::Signed) {
      value = std::max(arg->asSigned(), -100000LL);
      return true;
    }
    if (arg->kind() == FormatArg::Kind::Unsigned) {
      value = static_cast<long long>(std::min<unsigned long long>(arg->asUnsigned(), 100000));
      return true;
    }
    return false;
  }

  void text(const std::string& head, std::string_view value) {
    if (head.size() == 1) {
      out_ += value;  // the common case: no flags, width or precision
      return;
    }
    out_ += fmt::sprintf(head + "s", std::string(value));
  }

  void verbatim(const Directive& directive) { out_ += directive.text; }

  std::span<const FormatArg> args_;
  std::string& out_;
  std::size_t index_ = 0;
};

}  // namespace

std::string vformat(std::string_view f, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(f.size() + 16 * args.size());
  Formatter formatter(args, out);
  std::size_t i = 0;
  while (i < f.size()) {
    const std::size_t percent = f.find('%', i);
    if (percent == std::string_view::npos) {
      out += f.substr(i);
      break;
    }
    out += f.substr(i, percent - i);
    i = percent;
    if (i + 1 < f.size() && f[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    formatter.convert(parseDirective(f, i));
  }
  return out;
}

std::string formatSignature(std::string_view f) {
  std::string signature;
  std::size_t i = 0;
  while ((i = f.find('%', i)) != std::string_view::npos) {
    if (i + 1 < f.size() && f[i + 1] == '%') {
      i += 2;
      continue;
    }
    const Directive directive = parseDirective(f, i);
    if (directive.width == -2) signature += 'i';
    if (directive.precision == -2) signature += 'i';
    signature +=
        static_cast<char>(directive.conversion ? classOf(directive.conversion) : Class::Unknown);
  }
  return signature;
}

}  // namespace zelmora::platform
