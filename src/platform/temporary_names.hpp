#pragma once
// The names of replace_file's temporary files, which each platform's implementation makes and
// finds again: a caller's prefix and a random suffix of 16 lower-case hexadecimal digits.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace sf::platform::detail {

inline constexpr std::size_t temporary_suffix_digits = 16;

std::string random_temporary_suffix();

// Whether `name` is `prefix` followed by a suffix of that form, and nothing else.
template <class Char>
bool is_temporary_name(std::basic_string_view<Char> name, std::basic_string_view<Char> prefix) {
  if (name.size() != prefix.size() + temporary_suffix_digits || !name.starts_with(prefix)) return false;
  const auto suffix = name.substr(prefix.size());
  return std::all_of(suffix.begin(), suffix.end(),
                     [](Char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace sf::platform::detail
