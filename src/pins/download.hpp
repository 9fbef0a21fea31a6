#pragma once
// Bringing a pinned file onto the disk, checked against its pinned digest.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "pins/pins.hpp"
#include "util/result.hpp"

namespace sf::pins {

struct DownloadRequest {
  std::string url;
  std::string cause;  // the HTTP client's error text
};
struct DownloadStatus {
  std::string url;
  int status;
};
struct DownloadDigest {
  std::string url;
  std::string actual;
  std::string expected;
};
struct DownloadWrite {
  std::string path;
  std::error_code cause;
};
using DownloadError = std::variant<DownloadRequest, DownloadStatus, DownloadDigest, DownloadWrite>;

// The bytes that have arrived so far, and the whole size when the server declared one.
using ByteProgress = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

// Fails with Digest when the SHA-256 of `bytes` is not `expected` (compared ignoring ASCII case).
Result<Unit, DownloadError> verify_sha256(std::string_view what, std::string_view bytes,
                                                std::string_view expected);

// `target` with its extension replaced by "partial": ubuntu.wsl -> ubuntu.partial.
std::filesystem::path partial_path(const std::filesystem::path& target);

// Reuses a target that already has the pinned digest (no request, no progress); otherwise streams
// the download into the partial file while hashing it, calls `on_bytes` each time another 8 MiB
// has arrived, and moves the file onto `target` only when its digest matches.
boost::asio::awaitable<Result<Unit, DownloadError>> download_pinned(const Pinned& pinned, std::filesystem::path target,
                                                                    ByteProgress on_bytes);

}  // namespace sf::pins
