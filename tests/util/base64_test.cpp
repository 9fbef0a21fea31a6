/*
 * Checks that the decoder accepts only padded standard base64 and reports the exact text of its
 * first fault. Also checks that encoding round-trips random byte strings of every length from 0 to
 * 199.
 */
#include <gtest/gtest.h>

#include <random>

#include "util/base64.hpp"

namespace {

using sf::decode_base64;
using sf::encode_base64;

TEST(Base64, DecodesOnlyCanonicalStandardBase64) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  // Every accepted text has a length that is a multiple of four, padded with '='. "+/+/" covers
  // the alphabet's last two symbols, and "AAAA" shows that zero bytes survive.
  const Case good[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string(3, '\0')},
  };
  for (const auto& c : good) {
    auto r = decode_base64(c.text);
    // ASSERT rather than EXPECT, since *r is only valid on success.
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.bytes) << c.text;
  }
}

TEST(Base64, NamesTheFirstFault) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A length leaving remainder 1 mod 4 reports the length, while remainders 2 and 3 report
  // padding. Bad symbols are named by their unsigned byte value, e.g. '$' is 36 and the first byte
  // of "é" is 195. In "Zh==", 'h' is index 33 (100001): one output byte uses only its top two
  // bits, so the low four (0001) must be zero, while 'g' (100000) passes.
  const Case bad[] = {
      {"abc", "Invalid padding"},
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9vZm9", "Invalid padding"},
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vYmFyZ", "Invalid input length: 9"},
      {"Zm$v", "Invalid symbol 36, offset 2."},
      {"-_==", "Invalid symbol 45, offset 0."},
      {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
      {"\xc3\xa9"
       "AA",
       "Invalid symbol 195, offset 0."},
      // A stray last byte is named before faults earlier in the text.
      {"Z$9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      // Padding where data must be, or data after padding.
      {"====", "Invalid symbol 61, offset 0."},
      {"Z=9v", "Invalid symbol 61, offset 1."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zg===", "Invalid symbol 61, offset 2."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9v====", "Invalid symbol 61, offset 4."},
      // Bits beyond the data in the last symbol.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZm9=", "Invalid last symbol 57, offset 6."},
  };
  for (const auto& c : bad) {
    auto r = decode_base64(c.text);
    // Stops at the first text that decodes, because r.error() is only valid on failure.
    ASSERT_FALSE(r) << c.text << " decoded";
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Base64, EncodingRoundTripsEveryLength) {
  // A fixed seed gives the same bytes on every run, so a failure reproduces.
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 200; ++n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::string text = encode_base64(bytes);
    // For n = 4 this is (6 / 3) * 4 = 8 characters, two of them padding; for n = 0 it is 0.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    auto back = decode_base64(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, bytes);
  }
}

}  // namespace
