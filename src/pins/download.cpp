/*
 * Downloads a pinned file and checks its SHA-256. download_pinned skips the work when the target
 * already has the pinned digest. Otherwise it streams the body into a partial file beside the
 * target, hashing each chunk and reporting progress about every 8 MiB. It renames that file over
 * the target only when the digest matches. verify_sha256 is the same check for bytes already in
 * memory.
 */
#include "pins/download.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>

#include "pins/sha256.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "util/text.hpp"

namespace asio = boost::asio;

namespace sf::pins {
namespace {

constexpr std::uint64_t progress_every = 0x800000;  // 8 MiB

// Hex digests are compared without regard to letter case, so a pin written in either case matches.
bool digest_matches(std::string_view actual, std::string_view expected) {
  return text::iequals_ascii(actual, expected);
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes the file on every early return. The success path takes the handle out with std::exchange
// so it is not closed twice.
struct File {
  std::FILE* f = nullptr;
  ~File() {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

Result<Unit, DownloadError> verify_sha256(std::string_view what, std::string_view bytes,
                                                std::string_view expected) {
  Sha256 sha;
  sha.update(bytes);
  std::string actual = sha.hex();
  if (digest_matches(actual, expected)) return Unit{};
  return Err(DownloadError(DownloadDigest{std::string(what), std::move(actual), std::string(expected)}));
}

std::filesystem::path partial_path(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  // replace_extension swaps the last extension, so ubuntu.wsl becomes ubuntu.partial, and a name
  // without one gains .partial.
  p.replace_extension("partial");
  return p;
}

asio::awaitable<Result<Unit, DownloadError>> download_pinned(const Pinned& pinned, std::filesystem::path target,
                                                             ByteProgress on_bytes) {
  const std::string target_text = target.string();
  auto write_error = [&](std::error_code ec) {
    return Err(DownloadError(DownloadWrite{target_text, ec}));
  };

  // A missing or unreadable target simply falls through to the download.
  if (auto existing = sha256_file(target); existing && digest_matches(*existing, pinned.sha256)) co_return Unit{};

  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) co_return write_error(ec);
  }

  http::Client client(co_await asio::this_coro::executor,
                      http::Options{.follow_redirects = true, .timeout = {}, .proxy = http::Proxy::environment});
  http::Transfer transfer = http::send(client, http::Request{.method = "GET", .url = pinned.url, .headers = {}, .body = {}});
  auto head = co_await transfer.head();
  if (!head) co_return Err(DownloadError(DownloadRequest{pinned.url, head.error().text()}));
  if (head->status < 200 || head->status > 299)
    co_return Err(DownloadError(DownloadStatus{pinned.url, head->status}));
  const std::optional<std::uint64_t> total = head->content_length;

  const std::filesystem::path partial = partial_path(target);
  File out{platform::open_file(partial, "wb")};
  if (out.f == nullptr) co_return write_error(last_error());

  Sha256 sha;
  std::uint64_t done = 0;
  for (;;) {
    auto chunk = co_await transfer.next();
    if (!chunk) co_return Err(DownloadError(DownloadRequest{pinned.url, chunk.error().text()}));
    // An empty optional marks the end of the body.
    if (!*chunk) break;
    const std::string& bytes = **chunk;
    sha.update(bytes);
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.f) != bytes.size()) co_return write_error(last_error());
    const std::uint64_t now = done + bytes.size();
    // done ^ now reaches 8 MiB only when a multiple of 8 MiB is crossed. For example, done
    // 8,000,000 and now 8,500,000 differ in bit 23 (8,388,608), so progress is reported, while 100
    // to 200 is not.
    if ((done ^ now) >= progress_every) on_bytes(now, total);
    done = now;
  }
  if (std::fflush(out.f) != 0) co_return write_error(last_error());
  std::fclose(std::exchange(out.f, nullptr));

  std::string actual = sha.hex();
  if (!digest_matches(actual, pinned.sha256)) {
    std::error_code ignored;
    // A mismatched partial file is deleted, and the target keeps whatever it held before.
    std::filesystem::remove(partial, ignored);
    co_return Err(DownloadError(DownloadDigest{pinned.url, std::move(actual), pinned.sha256}));
  }
  std::error_code ec;
  // The target is replaced only once the full content has passed the digest check.
  std::filesystem::rename(partial, target, ec);
  if (ec) co_return write_error(ec);
  co_return Unit{};
}

}  // namespace sf::pins
