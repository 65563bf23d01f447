// The block scanners of log lines and JSON strings against a plain loop over the bytes: every
// byte value at every place of a block and its neighbours, and random texts.
#include "byte_scan.h"

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zelmora::platform {
namespace {

template <typename Plain>
std::size_t plainEnd(std::string_view bytes, std::size_t at, Plain plain) {
  while (at < bytes.size() && plain(static_cast<unsigned char>(bytes[at]))) ++at;
  return at;
}

bool logPlain(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c != 0x7f);
}
// One-byte UTF-8 (DEL included, which JSON leaves as it is) but for the two that JSON escapes.
bool jsonPlainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

void expectAgreement(std::string_view text) {
  for (std::size_t at = 0; at <= text.size(); ++at) {
    ASSERT_EQ(logPlainEnd(text, at), plainEnd(text, at, logPlain)) << "at " << at;
    ASSERT_EQ(jsonPlainEnd(text, at), plainEnd(text, at, jsonPlainByte)) << "at " << at;
  }
}

TEST(ByteScan, EveryByteAtEveryPlaceOfABlock) {
  // Fillers next to the classes' edges, so that a borrow between bytes would show.
  for (const char filler : {'a', ' ', '!', '#', '[', ']', '~', '\t'}) {
    for (int value = 0; value < 256; ++value) {
      for (std::size_t length = 1; length <= 19; ++length) {
        for (std::size_t place = 0; place < length; ++place) {
          std::string text(length, filler);
          text[place] = static_cast<char>(value);
          SCOPED_TRACE(testing::Message() << "byte " << value << " at " << place << " of " << length
                                          << ", filler " << int(filler));
          expectAgreement(text);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(ByteScan, RandomTexts) {
  std::mt19937 random(27);
  std::uniform_int_distribution<int> length(0, 64), byte(0, 255), often(0x20, 0x7e);
  for (int i = 0; i < 20000; ++i) {
    std::string text(static_cast<std::size_t>(length(random)), ' ');
    // Mostly printable, as messages are, with a stray byte of any value now and then.
    for (char& c : text) c = static_cast<char>(random() % 16 == 0 ? byte(random) : often(random));
    expectAgreement(text);
    if (HasFatalFailure()) return;
  }
}

TEST(ByteScan, EmptyAndPastTheEnd) {
  EXPECT_EQ(logPlainEnd(""), 0u);
  EXPECT_EQ(jsonPlainEnd(""), 0u);
  EXPECT_EQ(logPlainEnd("abc", 3), 3u);
  EXPECT_EQ(jsonPlainEnd(std::string_view("ab\0cd", 5)), 2u);
  EXPECT_EQ(logPlainEnd(std::string_view("abcdefghij\nkl", 13)), 10u);
}

}  // namespace
}  // namespace zelmora::platform
