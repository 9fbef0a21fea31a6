#pragma once
// Reading and replacing files that belong to other programs without ever losing them: whole reads
// that do not follow a link, replacement through a unique temporary file and a rename, and a
// lock that serialises writers of one folder across threads and processes.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_handle.hpp"
#include "util/result.hpp"

namespace sf::platform {

// Writes every byte to the open file, going on after interruptions; false on a write error.
bool write_all(native_handle_t file, std::string_view bytes);

// True when the path itself is a symbolic link.
bool is_symlink(const std::filesystem::path& path);

// Who a file belongs to, as user and group ids (POSIX only).
struct FileOwner {
  unsigned user = 0;
  unsigned group = 0;
};

struct FileText {
  std::string bytes;
  unsigned mode = 0;                 // the permission bits
  std::optional<FileOwner> owner;  // nothing on Windows, which keeps owners in access lists
};

// Whether a read goes through a link at the path itself or refuses it (with ELOOP).
enum class AtLink { refuse, follow };

// The most a whole read takes: a larger file is an error (EFBIG), so a huge file costs neither
// the time nor the memory to read it.
inline constexpr std::size_t max_read_bytes = std::size_t{16} << 20;

// The whole file; nothing when it does not exist. Never waits on what it finds: anything but a
// regular file (a folder, a pipe, a device) is an error, opened without blocking and never read.
Result<std::optional<FileText>, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                                   AtLink links = AtLink::refuse);

// An exclusive lock on the folder, held until the handle is dropped; a process that dies releases
// it. Never waited for: while another handle holds it, in this process or another, the call fails
// at once with std::errc::resource_unavailable_try_again, and the caller chooses how to wait.
Result<FileHandle, std::error_code> try_lock_directory(const std::filesystem::path& dir);

enum class ReplaceStep { write, rename };
struct ReplaceFailure {
  ReplaceStep step;
  std::error_code error;
};

// Writes `bytes` to a new file beside `target`, named `temp_prefix` plus a random suffix and
// created exclusively (never through a link), with the permission bits `mode` (else the usual
// 0666 less the umask) and the owner `owner` as far as this process may give it one (else its
// own), flushes it to disk, renames it onto `target` (a link there is replaced, not followed) and
// flushes the folder. On failure the temporary file is removed again and the target is as it
// was. Once the rename is done the file is in place: a failed flush of the folder is then logged,
// not reported.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                           std::optional<unsigned> mode, std::string_view temp_prefix,
                                           std::optional<FileOwner> owner = std::nullopt);

// Removes what replacements of `target` with `temp_prefix` left beside it when their process ended
// in the middle of one (killed, or the machine stopped): regular files named `temp_prefix` and a
// suffix of the form replace_file gives, nothing else, and nothing through a link. Only for a
// caller that knows no such replacement is under way, as the holder of the folder's lock does.
// What cannot be removed stays.
void remove_unfinished_replacements(const std::filesystem::path& target, std::string_view temp_prefix);

}  // namespace sf::platform
