/*
 * Prints a last message and ends the process.
 */
#include "util/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace sf {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // _Exit runs no exit handlers, hence the flush first.
  std::_Exit(101);
}

}  // namespace sf
