#include "zelmora/platform/text.h"

#include <string_view>

#include <gtest/gtest.h>

namespace zelmora::platform {
namespace {

struct Utf8Case {
  std::string_view bytes;
  std::size_t length;  // of the sequence at the start; 0: none is well-formed
};

// The edges of each lead byte's range of second bytes, and every way a sequence can fail.
TEST(Utf8, ASequenceIsWellFormedExactlyWhereUnicodeSaysSo) {
  using namespace std::string_view_literals;
  const Utf8Case cases[] = {
      {"A"sv, 1},
      {"\0"sv, 1},
      {"\x7f"sv, 1},
      {"\xc2\x80"sv, 2},          // U+0080, the first of two bytes
      {"\xdf\xbf"sv, 2},          // U+07FF
      {"\xc0\x80"sv, 0},          // overlong NUL
      {"\xc1\xbf"sv, 0},          // overlong
      {"\xe0\xa0\x80"sv, 3},      // U+0800
      {"\xe0\x9f\xbf"sv, 0},      // overlong
      {"\xed\x9f\xbf"sv, 3},      // U+D7FF
      {"\xed\xa0\x80"sv, 0},      // a surrogate half
      {"\xef\xbf\xbf"sv, 3},      // U+FFFF
      {"\xf0\x90\x80\x80"sv, 4},  // U+10000
      {"\xf0\x8f\xbf\xbf"sv, 0},  // overlong
      {"\xf4\x8f\xbf\xbf"sv, 4},  // U+10FFFF
      {"\xf4\x90\x80\x80"sv, 0},  // past U+10FFFF
      {"\xf5\x80\x80\x80"sv, 0},
      {"\x80"sv, 0},              // a stray continuation byte
      {"\xe2\x82"sv, 0},          // cut short by the end
      {"\xe2\x28\xa1"sv, 0},      // a third byte that is no continuation
      {"\xf0\x9f\x98\x41"sv, 0},  // a fourth byte that is no continuation
      {"\xc3\xa9\x80"sv, 2},      // what follows is not part of it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8SequenceLength(c.bytes, 0), c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(isValidUtf8(c.bytes), c.length == c.bytes.size()) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, AWholeTextIsValidWhenEverySequenceInItIs) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  EXPECT_FALSE(isValidUtf8("h\xc3\xa9 \xe2\x82"));  // the last one cut short
  EXPECT_FALSE(isValidUtf8("ok\x80"));
  const std::string_view text = "a\xc3\xa9\xe2\x82\xac";
  EXPECT_EQ(utf8SequenceLength(text, 1), 2u);  // a sequence within a text, by its offset
  EXPECT_EQ(utf8SequenceLength(text, 2), 0u);  // a continuation byte on its own
  EXPECT_EQ(utf8SequenceLength(text, 3), 3u);
  EXPECT_EQ(utf8SequenceLength(text.substr(0, 5), 3), 0u);  // the end cuts it
}

}  // namespace
}  // namespace zelmora::platform
