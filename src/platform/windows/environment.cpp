/*
 * Reads environment variables through the wide C runtime so that values keep their UTF-16 form.
 * env_path hands a value over as a path, while env_text turns it into UTF-8 only when it holds no
 * unpaired surrogate.
 */
#include "platform/environment.hpp"

#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "platform/files.hpp"

namespace sf::platform {
namespace {

// The variable names used here are ASCII.
const wchar_t* wide_value(const char* name) {
  const std::string_view n(name);
  return ::_wgetenv(std::wstring(n.begin(), n.end()).c_str());
}

bool has_unpaired_surrogate(std::wstring_view w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    const bool high = w[i] >= 0xD800 && w[i] <= 0xDBFF;
    const bool low = w[i] >= 0xDC00 && w[i] <= 0xDFFF;
    // A low half with no high half before it, or a high half not followed by a low one, is
    // unpaired; a valid pair is skipped as a unit.
    if (low || (high && !(i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF))) return true;
    if (high) ++i;
  }
  return false;
}

}  // namespace

std::optional<std::filesystem::path> env_path(const char* name) {
  const wchar_t* value = wide_value(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::string> env_text(const char* name) {
  const wchar_t* value = wide_value(name);
  if (value == nullptr || has_unpaired_surrogate(value)) return std::nullopt;
  return path_text(std::filesystem::path(value));
}

std::uint64_t process_id() { return ::GetCurrentProcessId(); }

}  // namespace sf::platform
