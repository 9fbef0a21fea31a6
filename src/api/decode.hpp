#pragma once
// The commands' argument objects as the command bridge hands them over, for fetch.cpp and the
// fuzz target. Errors are the bridge's "invalid args `{key}` for command `{command}`: {reason}".
#include <cstdint>
#include <string>
#include <string_view>

#include "api/api.hpp"

namespace sf::api {

Result<ApiRequest, std::string> decode_fetch_args(std::string_view args_json);
Result<std::uint64_t, std::string> decode_abort_args(std::string_view args_json);

}  // namespace sf::api
