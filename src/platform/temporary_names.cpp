/*
 * Two random_device draws, each printed as eight zero-padded lower-case hexadecimal digits, make
 * the suffix.
 */
#include "platform/temporary_names.hpp"

#include <cstdio>
#include <random>

namespace sf::platform::detail {

std::string random_temporary_suffix() {
  std::random_device rd;
  char buf[temporary_suffix_digits + 1];
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

}  // namespace sf::platform::detail
