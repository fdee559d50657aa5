// Tests of the shared text scanning: escapes and the final-backslash policy
// of quoted strings, run ends, and UTF-8 boundaries on multi-byte and broken
// input.

#include "util/text_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mavel::text_scan {
namespace {

struct QuotedCase {
  std::string_view text;  // starts just after the opening quote
  FinalBackslash policy;
  std::string_view expected;
  size_t end;
};

class ReadQuotedTest : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(ReadQuotedTest, ReadsUpToTheQuote) {
  const QuotedCase& c = GetParam();
  std::string out = "x";  // appended to, never replaced
  EXPECT_EQ(read_quoted(c.text, 0, '\'', c.policy, out), c.end);
  EXPECT_EQ(out, "x" + std::string(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadQuotedTest,
    ::testing::Values(QuotedCase{"ab' rest", FinalBackslash::Keep, "ab", 3},
                      QuotedCase{"a\\nb\\rc\\td'", FinalBackslash::Keep, "a\nb\rc\td", 11},
                      QuotedCase{"a\\'b\\\\c\"'", FinalBackslash::Drop, "a'b\\c\"", 9},
                      QuotedCase{"open", FinalBackslash::Keep, "open", 4},
                      QuotedCase{"end\\", FinalBackslash::Keep, "end\\", 4},
                      QuotedCase{"end\\", FinalBackslash::Drop, "end", 4},
                      QuotedCase{"'", FinalBackslash::Drop, "", 1}));

TEST(TextScanTest, RunsEndAtTheFirstOtherByte) {
  EXPECT_EQ(digits_end("x123.5", 1), 4u);
  EXPECT_EQ(digits_end("x123", 0), 0u);
  EXPECT_EQ(digits_end("42", 2), 2u);
  EXPECT_EQ(word_end("$a_1b-c", 1), 5u);
  EXPECT_EQ(word_end("$-", 1), 1u);
  EXPECT_EQ(word_end("ab\xC3\xA9", 0), 2u);  // letters are ASCII only
}

TEST(TextScanTest, CharacterEndsAndIndexes) {
  const std::string_view text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(utf8_char_end(text, 0), 1u);
  EXPECT_EQ(utf8_char_end(text, 1), 3u);
  EXPECT_EQ(utf8_char_end(text, 3), 6u);
  EXPECT_EQ(utf8_char_end(text, 6), 10u);
  EXPECT_EQ(utf8_char_index(text, 10), 4u);
  EXPECT_EQ(utf8_char_index(text, 99), 5u);
  // A sequence cut short by the end or by a byte that does not continue it.
  EXPECT_EQ(utf8_char_end("\xE2\x82", 0), 2u);
  EXPECT_EQ(utf8_char_end("\xE2x\x82", 0), 1u);
  EXPECT_EQ(utf8_char_end("\x80\x80", 0), 1u);
}

TEST(TextScanTest, FloorStepsBackToACharacterStart) {
  const std::string_view text =
      "ab\xE2\x82\xAC"
      "cd";
  EXPECT_EQ(utf8_floor(text, 2), 2u);
  EXPECT_EQ(utf8_floor(text, 3), 2u);
  EXPECT_EQ(utf8_floor(text, 4), 2u);
  EXPECT_EQ(utf8_floor(text, 5), 5u);
  EXPECT_EQ(utf8_floor("\x80\x80x", 1), 0u);
}

}  // namespace
}  // namespace mavel::text_scan
