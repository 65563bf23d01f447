// Scans for the bytes that a log line or a JSON string must write out, eight bytes a step:
// most messages have none, and a byte-by-byte loop was a good part of a console line's cost.
// Each scanner answers where the run of bytes that are copied as they are ends; the caller
// handles the byte found there one at a time, as before. The words are tested for the
// presence of a byte in a class (exactly: never a miss, a word that holds one is always
// stopped at), and a word that holds one is walked byte by byte to find it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace zelmora::platform {

namespace byte_scan {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Nonzero when some byte of w is below n (n at most 0x80).
constexpr std::uint64_t hasLess(std::uint64_t w, std::uint8_t n) {
  return (w - kOnes * n) & ~w & kHighs;
}
// Nonzero when some byte of w is b.
constexpr std::uint64_t hasByte(std::uint64_t w, std::uint8_t b) {
  return hasLess(w ^ (kOnes * b), 1);
}

inline std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The end of the run from `at` of bytes for which plain(byte) holds; stuck(word) is nonzero for
// every word that holds a byte for which it does not.
template <typename Plain, typename Stuck>
std::size_t runEnd(std::string_view bytes, std::size_t at, Plain plain, Stuck stuck) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  while (at + 8 <= n && !stuck(load(p + at))) at += 8;
  while (at < n && plain(static_cast<unsigned char>(p[at]))) ++at;
  return at;
}

}  // namespace byte_scan

/// Whether a log line writes the byte out as an escape: a control character other than tab.
constexpr bool logEscapes(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

/// The end of the run from `at` of bytes a log line copies as they are (see logEscapes).
inline std::size_t logPlainEnd(std::string_view bytes, std::size_t at = 0) {
  using namespace byte_scan;
  // A tab stops the word test too; the byte walk then passes it.
  return runEnd(
      bytes, at, [](unsigned char c) { return !logEscapes(c); },
      [](std::uint64_t w) { return hasLess(w, 0x20) | hasByte(w, 0x7f); });
}

/// Whether a JSON string copies the byte as it is without a closer look: printable ASCII other
/// than '"' and '\\'. The others are escapes or the start of a UTF-8 sequence to check.
constexpr bool jsonPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

/// The end of the run from `at` of bytes for which jsonPlain() holds.
inline std::size_t jsonPlainEnd(std::string_view bytes, std::size_t at = 0) {
  using namespace byte_scan;
  return runEnd(bytes, at, jsonPlain, [](std::uint64_t w) {
    return hasLess(w, 0x20) | hasByte(w, '"') | hasByte(w, '\\') | (w & kHighs);
  });
}

}  // namespace zelmora::platform
