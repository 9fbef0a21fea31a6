#include "platform/replace_file.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/temporary_names.hpp"

namespace sf::platform {
namespace {

std::error_code last_error() {
  const DWORD code = ::GetLastError();
  // Callers tell a missing file or folder apart by its portable condition.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return std::make_error_code(std::errc::no_such_file_or_directory);
  return {static_cast<int>(code), std::system_category()};
}

// A reparse point whose tag names another place (the name-surrogate bit: symbolic links,
// junctions, and the links other subsystems make) redirects; the others (files kept in the cloud,
// say) are the file itself.
bool redirects(const FILE_ATTRIBUTE_TAG_INFO& info) {
  constexpr DWORD name_surrogate = 0x20000000;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (info.ReparseTag & name_surrogate) != 0;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The path itself, a link at it not followed; an invalid handle when it cannot be opened.
FileHandle open_unfollowed(const std::filesystem::path& path, DWORD access) {
  return FileHandle(::CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

bool write_all(native_handle_t file, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool is_symlink(const std::filesystem::path& path) {
  const FileHandle file = open_unfollowed(path, FILE_READ_ATTRIBUTES);
  if (!file.valid()) return false;
  FILE_ATTRIBUTE_TAG_INFO info{};
  return ::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &info, sizeof info) && redirects(info);
}

Result<std::optional<FileText>, std::error_code> read_regular_file(const std::filesystem::path& path, AtLink links) {
  FileHandle file = links == AtLink::refuse
                        ? open_unfollowed(path, GENERIC_READ)
                        : FileHandle(::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    const std::error_code error = last_error();
    if (error == std::errc::no_such_file_or_directory) return std::optional<FileText>{};
    return Err(error);
  }
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &info, sizeof info)) return Err(last_error());
  if (links == AtLink::refuse && redirects(info)) return Err(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Err(std::make_error_code(std::errc::is_a_directory));
  if (links == AtLink::refuse && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Opened as a reparse point its content may not be there (a file kept in the cloud): read it
    // as a file, which it is.
    file = FileHandle(::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Err(last_error());
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Err(std::make_error_code(std::errc::not_supported));
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return Err(last_error());
  if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > max_read_bytes) return Err(too_large);
  FileText text;
  // Windows keeps no permission bits; the read-only attribute is the nearest.
  text.mode = (info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  char buf[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return Err(last_error());
    if (n == 0) break;
    // The size seen before is no bound: the file may grow while it is read.
    if (text.bytes.size() + n > max_read_bytes) return Err(too_large);
    text.bytes.append(buf, n);
  }
  return std::optional<FileText>(std::move(text));
}

// A byte-range lock over the whole of the folder's handle, which other handles cannot take, in this
// process or another; closing the handle (or the process ending) releases it.
Result<FileHandle, std::error_code> try_lock_directory(const std::filesystem::path& dir) {
  FileHandle handle(::CreateFileW(dir.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return Err(last_error());
  OVERLAPPED at{};
  if (::LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at))
    return handle;
  if (::GetLastError() == ERROR_LOCK_VIOLATION)
    return Err(std::make_error_code(std::errc::resource_unavailable_try_again));
  return Err(last_error());
}

// Windows keeps no permission bits, so `mode` has nothing to carry, and no owner apart from the
// access list: the new file gets its access list from the folder, as the one it replaces did.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                           std::optional<unsigned> /*mode*/, std::string_view temp_prefix,
                                           std::optional<FileOwner> /*owner*/) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::filesystem::path temp;
  FileHandle file;
  for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
    temp = folder / (std::string(temp_prefix) + detail::random_temporary_suffix());
    // CREATE_NEW fails on anything already there, a link included, so nothing is written through one.
    file = FileHandle(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS) return ReplaceFailure{ReplaceStep::write, last_error()};
  }
  if (!file.valid()) return ReplaceFailure{ReplaceStep::write, std::make_error_code(std::errc::file_exists)};

  std::error_code error;
  if (!write_all(file.get(), bytes) || !::FlushFileBuffers(file.get())) error = last_error();
  if (!::CloseHandle(file.release()) && !error) error = last_error();
  if (error) {
    ::DeleteFileW(temp.c_str());
    return ReplaceFailure{ReplaceStep::write, error};
  }
  // A link at the target is replaced, not followed; the write-through makes the rename durable.
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = last_error();
    ::DeleteFileW(temp.c_str());
    return ReplaceFailure{ReplaceStep::rename, error};
  }
  return std::nullopt;
}

void remove_unfinished_replacements(const std::filesystem::path& target, std::string_view temp_prefix) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::wstring prefix = std::filesystem::path(std::string(temp_prefix)).wstring();
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW((folder / (prefix + L"*")).c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // A folder or a reparse point (a link, a junction) is never ours; DeleteFileW removes neither
    // a folder nor what a link points to.
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    if (!detail::is_temporary_name(std::wstring_view(found.cFileName), std::wstring_view(prefix))) continue;
    (void)::DeleteFileW((folder / found.cFileName).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace sf::platform
