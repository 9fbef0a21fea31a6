#pragma once
// This process's environment variables and id.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sf::platform {

// The variable's value as a path, in the platform's own characters; nothing when it is unset.
std::optional<std::filesystem::path> env_path(const char* name);

// The variable's value as UTF-8 text; nothing when it is unset or is no text (bytes that are not
// UTF-8, or on Windows an unpaired surrogate).
std::optional<std::string> env_text(const char* name);

std::uint64_t process_id();

}  // namespace sf::platform
