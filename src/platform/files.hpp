#pragma once
// Opening and duplicating files as handles a child process can be given.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_handle.hpp"
#include "util/result.hpp"

namespace sf::platform {

// Opens for writing, creating the file when missing and truncating it when present.
Result<FileHandle, std::error_code> create_truncated(const std::filesystem::path& path);

// std::fopen for a path of any characters (the path's own encoding on Windows); nullptr with
// errno set when it fails.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// The path as UTF-8 text, for messages and for other programs' arguments: what cannot be text (a
// byte that is not UTF-8, or on Windows an unpaired surrogate) becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// A second handle to the same open file.
Result<FileHandle, std::error_code> duplicate(const FileHandle& handle);

// The whole content of a file; empty when it cannot be read, which callers that only show a file's
// tail treat like an empty file.
inline std::string read_file_or_empty(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the directory and its missing parents with access for this user only. An existing one
// (or the user's own link to one) is fine; a directory of someone else's, or a link another user
// made, is refused with EACCES, and something that is no directory with ENOTDIR. So is a folder on
// the way that someone else owns in a place anyone may write to, such as the temporary directory.
std::error_code create_private_dirs(const std::filesystem::path& dir);

// Whether `count` more handles could be opened now: the system's error (on POSIX "Too many open
// files") when not. For work that would fail without recovery when a handle cannot be had.
std::error_code handles_available(int count);

// A folder of this user's own under the shared temporary directory: prefix plus the user's id.
// Nothing is created.
std::filesystem::path private_temp_dir(std::string_view prefix);

}  // namespace sf::platform
