// The page encodes request bodies with the browser's standard base64; a body that is not exactly
// that is refused with a description of the first fault, in the order the faults are looked for:
// a stray last byte of a length that leaves one symbol over, then the complete groups of four
// before the last one, then the last group.
#include <array>
#include <cstdint>
#include <cstring>

#include "util/base64.hpp"

namespace sf {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xFF;
constexpr char pad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = invalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr auto table = make_table();

// Both symbols of every 12-bit value, so that encoding looks up twice per three bytes, not four
// times: the body of a large response passes through here.
constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
  std::array<std::array<char, 2>, 4096> t{};
  for (std::size_t v = 0; v < 4096; ++v) t[v] = {alphabet[v >> 6], alphabet[v & 63]};
  return t;
}
constexpr auto pairs = make_pairs();

std::uint8_t value_of(char c) { return table[static_cast<unsigned char>(c)]; }

std::string invalid_symbol(char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Result<std::string, std::string> decode_base64(std::string_view in) {
  const std::size_t rem = in.size() % 4;
  if (rem == 1 && in.back() != pad && value_of(in.back()) == invalid)
    return Err{invalid_symbol(in.back(), in.size() - 1)};

  // The last group, complete or not, may hold padding and is read on its own.
  std::size_t body_len = in.size() - rem;
  if (rem == 0 && body_len >= 4) body_len -= 4;

  std::string out(body_len / 4 * 3 + 3, '\0');
  char* o = out.data();
  for (std::size_t i = 0; i < body_len; i += 4) {
    const std::uint8_t a = value_of(in[i]), b = value_of(in[i + 1]), c = value_of(in[i + 2]), d = value_of(in[i + 3]);
    // Symbols are below 64, so a high bit marks an invalid byte somewhere in the group.
    if (((a | b | c | d) & 0xC0) != 0) {
      for (std::size_t j = 0; j < 4; ++j)
        if (value_of(in[i + j]) == invalid) return Err{invalid_symbol(in[i + j], i + j)};
    }
    const std::uint32_t group = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
    *o++ = static_cast<char>(group >> 16);
    *o++ = static_cast<char>(group >> 8 & 0xFF);
    *o++ = static_cast<char>(group & 0xFF);
  }

  std::uint32_t bits = 0;
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; body_len + k < in.size(); ++k) {
    const char c = in[body_len + k];
    if (c == pad) {
      // Padding may only follow two or three symbols.
      if (k < 2) return Err{invalid_symbol(c, body_len + k)};
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return Err{invalid_symbol(pad, body_len + first_pad)};
    const std::uint8_t v = value_of(c);
    if (v == invalid) return Err{invalid_symbol(c, body_len + k)};
    last_symbol = c;
    bits |= static_cast<std::uint32_t>(v) << (26 - 6 * symbols);
    ++symbols;
  }
  if (!in.empty() && symbols < 2) return Err{"Invalid input length: " + std::to_string(body_len + symbols)};
  if ((pads + symbols) % 4 != 0) return Err{std::string("Invalid padding")};

  // Bits of the last symbol beyond the data must be zero, so that every body has one encoding.
  const std::size_t whole_bytes = symbols * 6 / 8;
  const std::uint32_t beyond = ~std::uint32_t{0} >> (whole_bytes * 8);
  if ((bits & beyond) != 0)
    return Err{"Invalid last symbol " + std::to_string(static_cast<unsigned char>(last_symbol)) + ", offset " +
               std::to_string(body_len + symbols - 1) + "."};
  for (std::size_t b = 0; b < whole_bytes; ++b) *o++ = static_cast<char>(bits >> (24 - 8 * b) & 0xFF);
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

void append_base64(std::string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + at;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t g = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    std::memcpy(o, pairs[g >> 12].data(), 2);
    std::memcpy(o + 2, pairs[g & 0xFFF].data(), 2);
    o += 4;
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    const std::uint32_t g = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
    *o++ = alphabet[g >> 18];
    *o++ = alphabet[g >> 12 & 63];
    *o++ = left == 2 ? alphabet[g >> 6 & 63] : pad;
    *o++ = pad;
  }
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

}  // namespace sf
