#pragma once
// Standard base64 with padding, as browsers write it.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace sf {

// Strict: padding required, no trailing bits. The error is one of "Invalid symbol {byte},
// offset {n}.", "Invalid input length: {n}", "Invalid last symbol {byte}, offset {n}." and
// "Invalid padding".
Result<std::string, std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);
void append_base64(std::string& out, std::string_view bytes);

}  // namespace sf
