/*
 * Tests the UTF-8 text helpers, each case on its own with no shared state. The lenient decoder is
 * checked against a named table, and the validity check is checked against the decoder. The other
 * cases cover trimming Unicode white space, cutting a string to a number of scalars, removing
 * NULs, hex output, finding control characters and ASCII-only case folding.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;
using sf::text::decode_utf8_lenient;
using sf::text::first_scalars;
using sf::text::is_valid_utf8;
using sf::text::trim_white_space;

// The three-byte sequence that the lenient decoder puts in place of each invalid subpart.
const std::string fffd = "\xEF\xBF\xBD";

struct DecodeCase {
  const char* name;
  std::string in;
  std::string out;
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ReplacesEachMaximalInvalidSubpart) {
  const auto& c = GetParam();
  EXPECT_EQ(decode_utf8_lenient(c.in), c.out);
  // A row's output equals its input exactly when the input is valid, so every row also tests
  // is_valid_utf8.
  EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  // Whatever the input, the decoder's output must pass the validity check.
  EXPECT_TRUE(is_valid_utf8(decode_utf8_lenient(c.in)));
}

// Each row's name becomes the test's name, so the names must be unique identifiers.
// TruncatedThreeByteIsOneSubpart yields one replacement and then "z", while OverlongThreeByte
// yields three, because a byte that cannot continue its lead ends the subpart at the lead.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeTest,
    testing::Values(
        DecodeCase{"Empty", "", ""},
        DecodeCase{"AsciiWithNulAndLineEnds", "a\0b\r\n"s, "a\0b\r\n"s},
        DecodeCase{"AllLengths", "\x24\xC2\xA3\xE2\x82\xAC\xF0\x90\x8D\x88", "\x24\xC2\xA3\xE2\x82\xAC\xF0\x90\x8D\x88"},
        DecodeCase{"Boundaries", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        DecodeCase{"LoneContinuation", "a\x80z", "a" + fffd + "z"},
        DecodeCase{"TwoContinuations", "\x80\xBF", fffd + fffd},
        DecodeCase{"OverlongLeadBytes", "\xC0\xAF\xC1\xBF", fffd + fffd + fffd + fffd},
        DecodeCase{"OverlongThreeByte", "\xE0\x80\x80", fffd + fffd + fffd},
        DecodeCase{"Surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        DecodeCase{"AboveMaximum", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        DecodeCase{"InvalidLeadBytes", "\xF5\xFF\xFE", fffd + fffd + fffd},
        DecodeCase{"TruncatedThreeByteIsOneSubpart", "\xE2\x82z", fffd + "z"},
        DecodeCase{"TruncatedFourByteIsOneSubpart", "\xF0\x90\x8D", fffd},
        DecodeCase{"TruncatedAtEndAfterValid", "\xC2\xA3\xE2\x82", "\xC2\xA3" + fffd},
        DecodeCase{"LeadFollowedByLead", "\xC2\xC2\xA3", fffd + "\xC2\xA3"},
        DecodeCase{"NulInsideSequence", "\xE2\x82\0x"s, fffd + "\0x"s}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::string nel = "\xC2\x85", nbsp = "\xC2\xA0", ogham = "\xE1\x9A\x80", em = "\xE2\x80\x83",
                    line_sep = "\xE2\x80\xA8", ideographic = "\xE3\x80\x80";
  // Both ASCII and multi-byte white space are removed at each end, but the space inside "a b"
  // stays.
  EXPECT_EQ(trim_white_space(" \t\n\v\f\r" + nel + nbsp + "a b" + ogham + em + line_sep + ideographic), "a b");
  EXPECT_EQ(trim_white_space(ideographic + "x" + nbsp + "y" + nel), "x" + nbsp + "y");
  EXPECT_EQ(trim_white_space(" \t" + ideographic), "");
  EXPECT_EQ(trim_white_space(""), "");
  // Not White_Space: zero width space, word joiner, BOM, and NUL.
  const std::string zwsp = "\xE2\x80\x8B", bom = "\xEF\xBB\xBF";
  EXPECT_EQ(trim_white_space(zwsp + "a" + bom), zwsp + "a" + bom);
  // NUL is not white space, so only the outer spaces go.
  EXPECT_EQ(trim_white_space(" \0a\0 "s), "\0a\0"s);
  // U+0120 ends in the byte 0xA0, which is no-break space only in Latin-1.
  EXPECT_EQ(trim_white_space("\xC4\xA0"), "\xC4\xA0");
}

TEST(FirstScalars, CountsScalarsAndNeverSplitsOne) {
  const std::string s = "a\xC2\xA3\xE2\x82\xAC\xF0\x90\x8D\x88z";
  EXPECT_EQ(first_scalars(s, 0), "");
  EXPECT_EQ(first_scalars(s, 1), "a");
  EXPECT_EQ(first_scalars(s, 2), "a\xC2\xA3");
  EXPECT_EQ(first_scalars(s, 3), "a\xC2\xA3\xE2\x82\xAC");
  EXPECT_EQ(first_scalars(s, 4), "a\xC2\xA3\xE2\x82\xAC\xF0\x90\x8D\x88");
  // A count past the last scalar returns the whole string unchanged.
  EXPECT_EQ(first_scalars(s, 5), s);
  EXPECT_EQ(first_scalars(s, 4000), s);
  // The count is of scalars, so 4000 ASCII scalars come to exactly 4000 bytes.
  EXPECT_EQ(first_scalars(std::string(5000, 'x'), 4000).size(), 4000u);
}

TEST(StripNuls, RemovesEveryNul) {
  // The "s literals keep the embedded NULs, which a plain C string would cut short.
  EXPECT_EQ(sf::text::strip_nuls("\0a\0\0b\0"s), "ab");
  EXPECT_EQ(sf::text::strip_nuls("\0"s), "");
}

// The leading zero byte must still give "00", so the input keeps its full length.
TEST(ToHex, LowerCaseTwoDigitsPerByte) { EXPECT_EQ(sf::text::to_hex("\x00\x0F\xA0\xFF"s), "000fa0ff"); }

TEST(HasControlCharacter, CountsC0AndDeleteButNotSpaceOrUtf8) {
  EXPECT_TRUE(sf::text::has_control_character("a\0b"s));
  EXPECT_TRUE(sf::text::has_control_character("\x1F"));
  EXPECT_TRUE(sf::text::has_control_character("x\x7F"));
  EXPECT_FALSE(sf::text::has_control_character(" ~"));
  // Only single bytes below space, plus delete, count, so a C1 scalar written as two UTF-8 bytes
  // does not.
  EXPECT_FALSE(sf::text::has_control_character("\xC3\xA4\xC2\x80"));
  EXPECT_FALSE(sf::text::has_control_character(""));
}

TEST(IequalsAscii, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(sf::text::iequals_ascii("Path", "PATH"));
  EXPECT_FALSE(sf::text::iequals_ascii("Path", "PATHS"));
  EXPECT_FALSE(sf::text::iequals_ascii("\xC3\xA4", "\xC3\x84"));
  // '@' and '`' differ only in the bit that separates upper from lower case, so folding must check
  // for letters and not just mask that bit.
  EXPECT_FALSE(sf::text::iequals_ascii("@", "`"));
}

}  // namespace
