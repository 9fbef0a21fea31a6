#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/known_folders.hpp"
#include "util/text.hpp"

namespace sf::platform {

Result<FileHandle, std::error_code> create_truncated(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err(std::error_code(errno, std::system_category()));
  return FileHandle(fd);
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::string path_text(const std::filesystem::path& path) { return text::decode_utf8_lenient(path.native()); }

Result<FileHandle, std::error_code> duplicate(const FileHandle& handle) {
  const int fd = ::fcntl(handle.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Err(std::error_code(errno, std::system_category()));
  return FileHandle(fd);
}

std::error_code handles_available(int count) {
  std::vector<FileHandle> held;
  held.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::system_category()};
    held.emplace_back(fd);
  }
  return {};
}

namespace {

bool writable_by_anyone(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

// An existing folder must be this user's own too: in a shared place someone else may have made it.
// A link to a folder of the user's is fine when the user made the link as well. A folder on the way
// may also be root's, who can change anything anyway.
std::error_code own_folder(const std::filesystem::path& dir, bool root_may_own = false) {
  const auto trusted = [root_may_own](uid_t owner) { return owner == ::geteuid() || (root_may_own && owner == 0); };
  struct stat link {};
  if (::lstat(dir.c_str(), &link) != 0) return {errno, std::system_category()};
  if (S_ISLNK(link.st_mode) && !trusted(link.st_uid)) return std::make_error_code(std::errc::permission_denied);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {errno, std::system_category()};
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if (!trusted(st.st_uid)) return std::make_error_code(std::errc::permission_denied);
  return {};
}

}  // namespace

std::error_code create_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  const bool exists = std::filesystem::is_directory(dir, ec);
  // A folder on the way that lies in a place anyone may write to (the shared temporary directory)
  // must be this user's as well: whoever owns it can swap what it holds.
  std::filesystem::path built;
  for (const auto& part : dir) {
    const bool shared = !built.empty() && writable_by_anyone(built);
    built /= part;
    if (!exists && ::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::system_category()};
    if (shared) {
      if (auto refused = own_folder(built, true)) return refused;
    }
  }
  return own_folder(dir);
}

std::filesystem::path private_temp_dir(std::string_view prefix) {
  return temp_dir() / (std::string(prefix) + "-" + std::to_string(::geteuid()));
}

}  // namespace sf::platform
