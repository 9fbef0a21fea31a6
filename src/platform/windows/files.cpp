#include "platform/files.hpp"

#include <windows.h>

#include "platform/known_folders.hpp"
#include "util/text.hpp"

namespace sf::platform {

Result<FileHandle, std::error_code> create_truncated(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return Err(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  return FileHandle(h);
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(path.c_str(), wide_mode.c_str());
}

// UTF-16 to UTF-8 by hand, because the library conversions throw on an unpaired surrogate.
std::string path_text(const std::filesystem::path& path) {
  const std::wstring& w = path.native();
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const auto c = static_cast<char32_t>(w[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      text::append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(w[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, c);
    }
  }
  return out;
}

Result<FileHandle, std::error_code> duplicate(const FileHandle& handle) {
  HANDLE out = nullptr;
  HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle.get(), self, &out, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return Err(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  return FileHandle(out);
}

// A process's handle table grows to millions of entries; there is nothing to run out of here.
std::error_code handles_available(int) { return {}; }

std::error_code create_private_dirs(const std::filesystem::path& dir) {
  // The per-user folders on Windows (LocalAppData, the user's own temporary folder) are already
  // closed to other users; their access lists are inherited.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return ec;
}

std::filesystem::path private_temp_dir(std::string_view prefix) {
  (void)prefix;
  return temp_dir();
}

}  // namespace sf::platform
