#pragma once
// Text helpers shared by the modules that turn child-process output and files into display text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sf::text {

// Decodes UTF-8 leniently: every maximal invalid subsequence becomes U+FFFD (the WHATWG
// decoder's rule); everything else, NUL and line ends included, is kept.
std::string decode_utf8_lenient(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view utf8);

// The first `n` Unicode scalar values of valid UTF-8 text, never splitting a character.
std::string_view first_scalars(std::string_view utf8, std::size_t n);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// The lines of a log: a line feed ends a line, together with one carriage return right before it;
// a last line without a line feed counts, and a final line feed starts no further line.
std::vector<std::string_view> split_lines(std::string_view text);

// Removes every NUL character.
std::string strip_nuls(std::string_view s);

// Lower-case hexadecimal of the bytes.
std::string to_hex(std::string_view bytes);

// ASCII case-insensitive equality.
bool iequals_ascii(std::string_view a, std::string_view b);

// Whether `s` holds an ASCII control character (below 0x20, or DEL).
bool has_control_character(std::string_view s);

// "%" and two hexadecimal digits become that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace sf::text
