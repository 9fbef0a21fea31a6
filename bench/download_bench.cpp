// Compares download_pinned of a 256 MiB file from a loopback server with the one-pass pipeline
// `curl | tee FILE | openssl dgst -sha256` on the same URL (written and hashed as it arrives, as
// download_pinned does), and prints both and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/errors.hpp"
#include "pins/download.hpp"
#include "pins/sha256.hpp"
#include "support/async.hpp"
#include "support/http_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// 256 MiB is 268435456 bytes, a multiple of 256, so the block loop below covers it exactly.
constexpr std::size_t size = std::size_t{256} << 20;

// Takes a copy, so the caller's times keep their order; with three runs it picks index 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  sf::test::HttpFixture server;
  const std::string url = server.url("/bytes?n=" + std::to_string(size) + "&chunk=" + std::to_string(1 << 20));
  // The pin is the hash of the 256-byte block of pattern_byte values repeated 1048576 times, which
  // download_pinned's bytes must match.
  sf::pins::Sha256 sha;
  std::string block(256, '\0');
  for (std::size_t i = 0; i < 256; ++i) block[i] = sf::test::pattern_byte(i);
  for (std::size_t done = 0; done < size; done += block.size()) sha.update(block);
  const std::string digest = sha.hex();

  const fs::path dir = sf::test::make_temp_dir("sf-bench");
  const fs::path target = dir / "file.bin";
  std::vector<double> ours, pipeline;
  for (int run = 0; run < 3; ++run) {
    // Each run starts with no file at the target, so neither method writes over an earlier run's
    // file.
    fs::remove(target);
    auto t0 = clock_type::now();
    auto r = sf::test::run(sf::pins::download_pinned({url, digest}, target, [](std::uint64_t, std::optional<std::uint64_t>) {}));
    ours.push_back(std::chrono::duration<double>(clock_type::now() - t0).count());
    if (!r) {
      std::fprintf(stderr, "download_pinned failed: %s\n", sf::host::display(r.error()).c_str());
      return 1;
    }
    fs::remove(target);
    // With pipefail, curl's -f failure on an HTTP error fails the whole pipeline instead of being
    // hidden by openssl's status.
    const std::string cmd = "set -o pipefail; curl -sf '" + url + "' | tee '" + target.string() +
                            "' | openssl dgst -sha256 > /dev/null";
    t0 = clock_type::now();
    // The command sits in double quotes for bash -c, so the single quotes around the URL and path
    // reach bash intact.
    if (std::system(("bash -c \"" + cmd + "\"").c_str()) != 0) return 1;
    pipeline.push_back(std::chrono::duration<double>(clock_type::now() - t0).count());
  }
  fs::remove_all(dir);
  const double mib = static_cast<double>(size >> 20);
  const double a = median(ours), b = median(pipeline);
  std::printf("download_pinned 256 MiB:           %.3f s (%.0f MiB/s)\n", a, mib / a);
  std::printf("curl | tee | openssl dgst -sha256: %.3f s (%.0f MiB/s)\n", b, mib / b);
  // A ratio above 1 means download_pinned took longer than the pipeline.
  std::printf("ratio (ours / pipeline): %.2f  (goal: <= 1.00)\n", a / b);
  return 0;
}
