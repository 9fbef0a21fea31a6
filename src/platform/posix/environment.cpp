/*
 * Reads environment variables, as raw paths or as text, and gives the process id.
 */
#include "platform/environment.hpp"

#include <unistd.h>

#include <cstdlib>

#include "util/text.hpp"

namespace sf::platform {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // A value that is not valid UTF-8 answers nothing, just like an unset variable, while env_path
  // keeps any bytes.
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace sf::platform
