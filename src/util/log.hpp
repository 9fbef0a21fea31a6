#pragma once
// Messages for whoever reads the program's standard error: things that went wrong without making
// the operation fail.
#include <string_view>

namespace sf {

// One line, "warning: " and the message, written at once so lines of threads never interleave.
void log_warning(std::string_view message);

}  // namespace sf
