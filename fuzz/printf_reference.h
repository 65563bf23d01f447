// A reference reading of printf formats for the format and guard fuzzers, written apart from
// the library's own parser: which conversions are well defined for a typed argument (and so
// must be performed exactly as glibc performs them), what arguments each takes, and whether a
// text is UTF-8. The fuzzers compare the library against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzref {

struct Conversion {
  std::size_t begin = 0, end = 0;  // the bytes of the conversion in the format
  bool wellDefined = false;        // the library must perform it
  bool starWidth = false, starPrecision = false;
  long width = -1, precision = -1;  // as written; -1 when absent
  std::string length;               // "", "hh", "h", "l", "ll", "q", "j", "z", "t", "L"
  char conversion = 0;
};

struct Reading {
  std::vector<Conversion> conversions;
  std::vector<std::string_view> literals;  // literals[k] precedes conversions[k]; one more
  bool allWellDefined = true;
};

inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

inline bool takes(char conversion, const std::string& length) {
  static const std::string_view integerLengths[] = {"",  "hh", "h", "l", "ll",
                                                    "q", "j",  "z", "t", "L"};
  switch (conversion) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      for (std::string_view l : integerLengths)
        if (length == l) return true;
      return false;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      return length.empty() || length == "l" || length == "L";
    case 'a':
    case 'A':
      return length.empty() || length == "l";
    case 'c':
    case 's':
    case 'p':
    case '@':
    case '%':
      return length.empty();
    default:
      return false;
  }
}

inline Reading read(std::string_view f) {
  Reading r;
  std::size_t i = 0, literalStart = 0;
  while (i < f.size()) {
    if (f[i] != '%') {
      ++i;
      continue;
    }
    r.literals.push_back(f.substr(literalStart, i - literalStart));
    Conversion c;
    c.begin = i++;
    while (i < f.size() && std::string_view("-+ #0'").find(f[i]) != std::string_view::npos) ++i;
    if (i < f.size() && f[i] == '*') {
      c.starWidth = true;
      ++i;
    } else if (i < f.size() && isDigit(f[i])) {
      c.width = 0;
      for (; i < f.size() && isDigit(f[i]); ++i)
        c.width = std::min(c.width * 10 + (f[i] - '0'), 1L << 40);
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      c.precision = 0;
      if (i < f.size() && f[i] == '*') {
        c.starPrecision = true;
        c.precision = -1;
        ++i;
      } else {
        for (; i < f.size() && isDigit(f[i]); ++i)
          c.precision = std::min(c.precision * 10 + (f[i] - '0'), 1L << 40);
      }
    }
    for (std::string_view l : {"hh", "h", "ll", "l", "q", "j", "z", "t", "L"}) {
      if (f.substr(i, l.size()) == l) {
        c.length = std::string(l);
        i += l.size();
        break;
      }
    }
    if (i < f.size()) c.conversion = f[i++];
    c.end = i;
    c.wellDefined = c.conversion != 0 && takes(c.conversion, c.length);
    r.allWellDefined = r.allWellDefined && c.wellDefined;
    r.conversions.push_back(c);
    literalStart = i;
  }
  r.literals.push_back(f.substr(literalStart));
  return r;
}

// The arguments a format takes, one letter each, counting only well-defined conversions.
inline std::string signature(const Reading& r) {
  std::string s;
  for (const Conversion& c : r.conversions) {
    if (!c.wellDefined) continue;
    if (c.starWidth) s += 'i';
    if (c.starPrecision) s += 'i';
    switch (c.conversion) {
      case 's':
      case 'p':
      case '@':
        s += c.conversion;
        break;
      case '%':
        break;
      case 'c':
        s += 'i';
        break;
      default:
        s += std::string_view("diouxX").find(c.conversion) != std::string_view::npos ? 'i' : 'f';
    }
  }
  return s;
}

// UTF-8 as the Unicode standard defines it: decodes each sequence and checks the shortest
// form, the range and the surrogates.
inline bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = lead < 0x80           ? 0
                : (lead >> 5) == 0x6  ? 1
                : (lead >> 4) == 0xe  ? 2
                : (lead >> 3) == 0x1e ? 3
                                      : -1;
    if (extra < 0 || text.size() - i < static_cast<std::size_t>(extra) + 1) return false;
    std::uint32_t cp = extra == 0 ? lead : lead & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((b & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3f);
    }
    static const std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < smallest[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

}  // namespace fuzzref
