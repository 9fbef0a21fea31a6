#include "platform/replace_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/files.hpp"
#include "platform/temporary_names.hpp"
#include "util/log.hpp"

namespace sf::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Run by root on another user's file, the new file would be root's, and its owner could no longer
// read it. Only root may give a file away and only a member may hand it to a group: what this
// process may not do leaves the new file as it was made.
void give_to(int fd, FileOwner owner) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_uid == owner.user && st.st_gid == owner.group)) return;
  if (::fchown(fd, owner.user, owner.group) == 0) return;
  (void)::fchown(fd, static_cast<uid_t>(-1), owner.group);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool is_symlink(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<std::optional<FileText>, std::error_code> read_regular_file(const std::filesystem::path& path, AtLink links) {
  // Non-blocking, so that a pipe planted at the path cannot hold the open.
  const int no_follow = links == AtLink::refuse ? O_NOFOLLOW : 0;
  const int fd = ::open(path.c_str(), O_RDONLY | no_follow | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<FileText>{};
    return Err(last_error());
  }
  const FileHandle file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(last_error());
  if (S_ISDIR(st.st_mode)) return Err(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return Err(std::make_error_code(std::errc::not_supported));
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_read_bytes) return Err(too_large);
  FileText text;
  text.mode = st.st_mode & 07777;
  text.owner = FileOwner{st.st_uid, st.st_gid};
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_error());
    }
    if (n == 0) break;
    // The size seen before is no bound: the file may grow while it is read.
    if (text.bytes.size() + static_cast<std::size_t>(n) > max_read_bytes) return Err(too_large);
    text.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<FileText>(std::move(text));
}

Result<FileHandle, std::error_code> try_lock_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(last_error());
  FileHandle handle(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Err(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (errno != EINTR) return Err(last_error());
  }
  return handle;
}

std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                           std::optional<unsigned> mode, std::string_view temp_prefix,
                                           std::optional<FileOwner> owner) {
  const std::filesystem::path folder = folder_of(target);
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder / (std::string(temp_prefix) + detail::random_temporary_suffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return ReplaceFailure{ReplaceStep::write, last_error()};
  }
  if (fd < 0) return ReplaceFailure{ReplaceStep::write, std::make_error_code(std::errc::file_exists)};

  FileHandle file(fd);
  std::error_code error;
  if (owner) give_to(fd, *owner);
  // After the owner: a change of owner clears the set-user-id and set-group-id bits.
  if (!write_all(fd, bytes) || (mode && ::fchmod(fd, *mode & 07777) != 0) || ::fsync(fd) != 0) error = last_error();
  if (::close(file.release()) != 0 && !error) error = last_error();
  if (error) {
    ::unlink(temp.c_str());
    return ReplaceFailure{ReplaceStep::write, error};
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    error = last_error();
    ::unlink(temp.c_str());
    return ReplaceFailure{ReplaceStep::rename, error};
  }
  // The rename itself is durable only once the folder's entry is on disk.
  const FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid() || ::fsync(dir.get()) != 0) {
    const std::error_code flush_error = last_error();
    log_warning("flushing the folder of " + path_text(target) + " after replacing it: " + flush_error.message());
  }
  return std::nullopt;
}

void remove_unfinished_replacements(const std::filesystem::path& target, std::string_view temp_prefix) {
  const int fd = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (!detail::is_temporary_name(std::string_view(entry->d_name), temp_prefix)) continue;
    // Looked at and removed by its name in this folder: a link is neither followed nor removed,
    // and unlinkat removes no folder.
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      (void)::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace sf::platform
