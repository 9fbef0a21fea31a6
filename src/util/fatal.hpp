#pragma once
#include <string_view>

namespace sf {

// Writes the message to standard error and ends the process with exit status 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace sf
