/*
 * Writes each warning to standard error as one line built first, then sent in one write and
 * flushed.
 */
#include "util/log.hpp"

#include <cstdio>
#include <string>

namespace sf {

void log_warning(std::string_view message) {
  std::string line = "warning: ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace sf
