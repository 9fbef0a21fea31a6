/*
 * Tests download_pinned, which streams a pinned URL into a target path by way of a ".partial" file
 * beside it, checks the bytes against the pinned SHA-256 and reports progress to a sink. The
 * fixture combines a local HTTP server, a temporary folder that is removed on teardown and a
 * vector that records each Progress event, and fetch runs one download to completion against
 * these. The tests cover reusing a file that already matches its pin, replacing a file that does
 * not, following redirects, missing Content-Length, and which files each kind of failure leaves
 * behind. verify_sha256 and partial_path are also checked on their own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "host/errors.hpp"
#include "host/progress.hpp"
#include "pins/download.hpp"
#include "pins/sha256.hpp"
#include "support/async.hpp"
#include "support/http_fixture.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using sf::pins::DownloadError;
using sf::host::Progress;
using sf::pins::Pinned;

// 1 << 20 is 1,048,576 bytes, well inside an int before the conversion to uint64_t.
constexpr std::uint64_t MiB = 1 << 20;

// Byte i comes from pattern_byte(i % 256). The server's body is compared byte for byte with this
// string, so both sides must build the same sequence.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = sf::test::pattern_byte(i % 256);
  return s;
}

// The hex SHA-256 of the bytes, used as the pin that a download must match.
std::string digest_of(const std::string& bytes) {
  sf::pins::Sha256 sha;
  sha.update(bytes);
  return sha.hex();
}

struct Download : ::testing::Test {
  sf::test::HttpFixture server;
  fs::path dir = sf::test::make_temp_dir("sf-download");
  fs::path target = dir / "images" / "ubuntu.wsl";
  std::vector<Progress> events;

  ~Download() override { fs::remove_all(dir); }

  // Each event the download reports is appended to events, and download_progress attaches the
  // detail text that the first test checks. sf::test::run drives the coroutine until it finishes.
  sf::Result<sf::Unit, DownloadError> fetch(const Pinned& pinned) {
    sf::host::ProgressSink sink = [this](const Progress& p) { events.push_back(p); };
    return sf::test::run(
        sf::pins::download_pinned(pinned, target, sf::host::download_progress(sink, "Downloading Ubuntu for WSL")));
  }
};

// 20 MiB arrives in 1 MiB chunks. Events fire once 8 MiB and then 16 MiB have passed, and since
// they can fire only at chunk boundaries, each done value is checked against a range rather than
// an exact count.
TEST_F(Download, StreamsIntoPlaceWithProgressEvery8MiB) {
  const std::string body = pattern(20 * MiB);
  const Pinned pinned{server.url("/bytes?n=" + std::to_string(20 * MiB) + "&chunk=" + std::to_string(MiB)),
                      digest_of(body)};
  auto r = fetch(pinned);
  ASSERT_TRUE(r.ok()) << sf::host::display(r.error());
  EXPECT_EQ(sf::test::read_file(target), body);
  // After a successful download the partial file is gone, and only the target holds the bytes.
  EXPECT_FALSE(fs::exists(dir / "images" / "ubuntu.partial"));
  // 20 MiB crosses the 8 MiB and 16 MiB marks but never reaches 24 MiB, so there are exactly two
  // events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_STREQ(events[0].step, "download");
  EXPECT_EQ(events[0].detail, "Downloading Ubuntu for WSL");
  EXPECT_GE(*events[0].done, 8 * MiB);
  EXPECT_LT(*events[0].done, 16 * MiB);
  EXPECT_GE(*events[1].done, 16 * MiB);
  EXPECT_LT(*events[1].done, 20 * MiB);
  EXPECT_EQ(events[1].total, 20 * MiB);
}

TEST_F(Download, ReusesAFileWithThePinnedDigestWithoutARequest) {
  const std::string body = pattern(1000);
  sf::test::write_file(target, body);
  // The pin is given in upper case, so this test also shows that the digest comparison ignores
  // case.
  std::string upper = digest_of(body);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The URL answers 404, so any request would fail the download.
  auto r = fetch(Pinned{server.url("/status?code=404"), upper});
  ASSERT_TRUE(r.ok()) << sf::host::display(r.error());
  // Nothing was streamed, so no progress was reported.
  EXPECT_TRUE(events.empty());
}

TEST_F(Download, ReplacesAFileWithAnotherDigest) {
  sf::test::write_file(target, "stale");
  const std::string body = pattern(5000);
  // The file holding "stale" has a different digest, so it is fetched again and overwritten.
  auto r = fetch(Pinned{server.url("/bytes?n=5000"), digest_of(body)});
  ASSERT_TRUE(r.ok()) << sf::host::display(r.error());
  EXPECT_EQ(sf::test::read_file(target), body);
  EXPECT_TRUE(events.empty());  // under 8 MiB: no event at all
}

TEST_F(Download, FollowsRedirectsAndReportsNoTotalWithoutContentLength) {
  const std::string body = pattern(9 * MiB);
  // "%26" is an encoded '&'. It keeps length=0 in the redirect target's query instead of the
  // /redirect URL's own, so the final response comes without a Content-Length.
  const std::string to = "/bytes?n=" + std::to_string(9 * MiB) + "%26length=0";
  auto r = fetch(Pinned{server.url("/redirect?to=" + to), digest_of(body)});
  ASSERT_TRUE(r.ok()) << sf::host::display(r.error());
  // 9 MiB crosses the 8 MiB mark once, and that event carries no total.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].total.has_value());
}

TEST_F(Download, FailuresAndWhatTheyLeaveBehind) {
  const fs::path partial = dir / "images" / "ubuntu.partial";

  const std::string missing = server.url("/status?code=404");
  // The request fails before any body arrives, so any pin of 64 characters will do here.
  auto r404 = fetch(Pinned{missing, std::string(64, 'a')});
  ASSERT_FALSE(r404.ok());
  EXPECT_EQ(sf::host::display(r404.error()), missing + " answered 404 Not Found");
  EXPECT_FALSE(fs::exists(partial));

  const std::string wrong = server.url("/bytes?n=100");
  const std::string pin = std::string(64, 'b');
  auto bad = fetch(Pinned{wrong, pin});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(sf::host::display(bad.error()),
            wrong + " has SHA-256 " + digest_of(pattern(100)) + ", but this build pins " + pin);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(target));

  // The server declares 5000 bytes but sends only 1000 before the body ends.
  const std::string cut = server.url("/drop?n=1000&declared=5000");
  auto dropped = fetch(Pinned{cut, pin});
  ASSERT_FALSE(dropped.ok());
  ASSERT_TRUE(std::holds_alternative<sf::pins::DownloadRequest>(dropped.error()));
  EXPECT_EQ(sf::host::display(dropped.error()),
            "downloading " + cut + ": request or response body error for url (" + cut + ")");
  // Unlike the 404 and digest failures, a cut body leaves its partial file on disk, and the target
  // is still never created.
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(target));
}

// The error records the computed digest as actual and the pin exactly as given as expected, so a
// pin with one extra character fails even though its first 64 characters match.
TEST(VerifySha256, ComparesIgnoringCaseAndLength) {
  const std::string d = digest_of("abc");
  EXPECT_TRUE(sf::pins::verify_sha256("u", "abc", d).ok());
  std::string upper = d;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(sf::pins::verify_sha256("u", "abc", upper).ok());
  auto longer = sf::pins::verify_sha256("u", "abc", d + "0");
  ASSERT_FALSE(longer.ok());
  const auto& e = std::get<sf::pins::DownloadDigest>(longer.error());
  EXPECT_EQ(e.url, "u");
  EXPECT_EQ(e.actual, d);
  EXPECT_EQ(e.expected, d + "0");
}

// Only the last extension is replaced, so "lima-2.3.0.tar.gz" becomes "lima-2.3.0.tar.partial",
// and a name without an extension gets ".partial" appended.
TEST(PartialPath, ReplacesTheLastExtension) {
  EXPECT_EQ(sf::pins::partial_path("/d/ubuntu.wsl"), fs::path("/d/ubuntu.partial"));
  EXPECT_EQ(sf::pins::partial_path("/d/lima-2.3.0.tar.gz"), fs::path("/d/lima-2.3.0.tar.partial"));
  EXPECT_EQ(sf::pins::partial_path("/d/image"), fs::path("/d/image.partial"));
}

}  // namespace
