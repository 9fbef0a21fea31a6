#pragma once
// Bringing a pinned file onto the disk, checked against its pinned digest.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/errors.hpp"
#include "host/progress.hpp"
#include "pins/pins.hpp"
#include "util/result.hpp"

namespace sf::pins {

// Fails with Digest when the SHA-256 of `bytes` is not `expected` (compared ignoring ASCII case).
Result<Unit, host::DownloadError> verify_sha256(std::string_view what, std::string_view bytes,
                                                std::string_view expected);

// `target` with its extension replaced by "partial": ubuntu.wsl -> ubuntu.partial.
std::filesystem::path partial_path(const std::filesystem::path& target);

// Reuses a target that already has the pinned digest (no request, no progress); otherwise streams
// the download into the partial file while hashing it, reports "download" progress each time
// another 8 MiB has arrived, and moves the file onto `target` only when its digest matches.
boost::asio::awaitable<Result<Unit, host::DownloadError>> download_pinned(const Pinned& pinned,
                                                                          std::filesystem::path target,
                                                                          const host::ProgressSink& sink,
                                                                          std::string detail);

}  // namespace sf::pins
