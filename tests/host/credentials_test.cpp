/*
 * Covers how the connection to the service is found and read: the fixed shell one-liner that
 * chooses the config file, the texts parse_connection accepts and refuses, and read_credentials
 * run on real files under a per-test HOME. read_credentials is driven through test::run with a
 * default Host, and the variables SALLOWFEN_CONFIG, XDG_CONFIG_HOME and PATH steer which file is
 * read and whether the read can start at all. The last tests pass capture limits and check that a
 * pipe, an endless device or an oversized file gives nothing, and that the process the read
 * started does not stay behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "host/credentials.hpp"
#include "support/async.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace sf::host {
namespace {

namespace fs = std::filesystem;

// The one-liner uses SALLOWFEN_CONFIG, else XDG_CONFIG_HOME, else $HOME/.config, and falls back to
// the home path when the chosen one is no regular file; `${VAR:-...}` treats an empty value as
// unset, and `|| true` makes the line exit 0 even when nothing could be read.
TEST(CredentialsTest, OneLinerIsTheFixedText) {
  EXPECT_EQ(credentials_one_liner.size(), 166u);
  EXPECT_EQ(credentials_one_liner,
            R"(f="${SALLOWFEN_CONFIG:-${XDG_CONFIG_HOME:-$HOME/.config}/sallowfen/client.json}"; )"
            R"([ -f "$f" ] || f="$HOME/.config/sallowfen/client.json"; cat "$f" 2>/dev/null || true)");
}

// Two forms pass: an object with string url and key, whose other members are ignored even when
// repeated, and a two-item array [url, key]; white space around either is allowed, and escapes are
// decoded, so a surrogate-pair escape becomes one four-byte UTF-8 character.
TEST(ParseConnectionTest, AcceptedForms) {
  const struct {
    std::string text;
    std::string url;
    std::string key;
  } cases[] = {
      {"\n\n{\"key\": \"k1\", \"url\": \"http://127.0.0.1:7331/\", \"port\": 7331}\n\n", "http://127.0.0.1:7331/", "k1"},
      {R"(["http://127.0.0.1:7331", "k2"])", "http://127.0.0.1:7331", "k2"},
      {R"({"url":"","key":""})", "", ""},
      {R"({"url":"http:\/\/a\u00e9","key":"\ud83d\ude00\n","extra":{"url":1,"key":[2]},"extra":null})",
       "http://a\xC3\xA9", "\xF0\x9F\x98\x80\n"},
      {"\t[\"u\",\"k\"]\r\n", "u", "k"},
  };
  for (const auto& c : cases) {
    const auto conn = parse_connection(c.text);
    ASSERT_TRUE(conn.has_value()) << c.text;
    EXPECT_EQ(conn->url, c.url) << c.text;
    EXPECT_EQ(conn->key, c.key) << c.text;
  }
}

// Refused here: a repeated url or key, a missing or non-string member, arrays of another length or
// with non-string items, a bare string or null, trailing text or a second value, a trailing comma,
// a leading byte-order mark and a lone surrogate escape.
TEST(ParseConnectionTest, RefusedTexts) {
  const char* cases[] = {
      "",
      "   ",
      R"({"url":"u","url":"v","key":"k"})",
      R"({"url":"u","key":"k","key":"k"})",
      R"({"url":"u"})",
      R"({"key":"k"})",
      R"({"url":"u","key":7})",
      R"({"url":"u","key":null})",
      R"({"url":["u"],"key":"k"})",
      R"(["u","k","x"])",
      R"(["u"])",
      R"([])",
      R"(["u",1])",
      R"([["u"],"k"])",
      R"("u")",
      "null",
      R"({"url":"u","key":"k"} x)",
      R"({"url":"u","key":"k"}{"url":"u","key":"k"})",
      R"({"url":"u","key":"k",})",
      "\xEF\xBB\xBF{\"url\":\"u\",\"key\":\"k\"}",
      R"({"url":"\ud800","key":"k"})",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_connection(text).has_value()) << text;
}

// A default Host reads from the test's own HOME; write always stores the same url, so the tests
// tell the files apart by their key alone.
struct CredentialsFile : ::testing::Test {
  test::TempHome home;
  std::optional<Connection> read() { return test::run(read_credentials(Host{})); }
  void write(const fs::path& p, const std::string& key) {
    test::write_file(p, "{\"url\":\"http://127.0.0.1:7331/\",\"key\":\"" + key + "\"}\n");
  }
};

TEST_F(CredentialsFile, DefaultPlaceUnderTheConfigFolder) {
  ::unsetenv("XDG_CONFIG_HOME");
  write(home.path() / ".config/sallowfen/client.json", "home");
  const auto conn = read();
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(conn->url, "http://127.0.0.1:7331/");
  EXPECT_EQ(conn->key, "home");
}

TEST_F(CredentialsFile, SallowfenConfigComesFirst) {
  ::setenv("SALLOWFEN_CONFIG", (home.path() / "elsewhere.json").c_str(), 1);
  write(home.path() / "elsewhere.json", "config");
  write(home.path() / ".config/sallowfen/client.json", "home");
  EXPECT_EQ(read().value().key, "config");
}

TEST_F(CredentialsFile, XdgConfigHome) {
  ::setenv("XDG_CONFIG_HOME", (home.path() / "xdg").c_str(), 1);
  ::setenv("SALLOWFEN_CONFIG", "", 1);
  write(home.path() / "xdg/sallowfen/client.json", "xdg");
  write(home.path() / ".config/sallowfen/client.json", "home");
  EXPECT_EQ(read().value().key, "xdg");
}

// The chosen path fails the one-liner's `-f` test, so its fallback to $HOME/.config is read
// instead.
TEST_F(CredentialsFile, FallsBackToTheHomeConfigWhenTheChosenFileIsMissing) {
  ::setenv("SALLOWFEN_CONFIG", (home.path() / "missing.json").c_str(), 1);
  write(home.path() / ".config/sallowfen/client.json", "fallback");
  EXPECT_EQ(read().value().key, "fallback");
}

// A missing file, a three-item array and blank text all give nullopt rather than an error.
TEST_F(CredentialsFile, NoFileOrABadFileGivesNothing) {
  EXPECT_FALSE(read().has_value());
  test::write_file(home.path() / ".config/sallowfen/client.json", R"(["u","k","x"])");
  EXPECT_FALSE(read().has_value());
  test::write_file(home.path() / ".config/sallowfen/client.json", "  \n");
  EXPECT_FALSE(read().has_value());
}

TEST_F(CredentialsFile, AFileThatIsNoFileIsNone) {
  // Short limits, so that the time limit shows without a long wait.
  const platform::CaptureLimits limits{4096, std::chrono::seconds(2)};
  const fs::path file = home.path() / ".config/sallowfen/client.json";
  const std::string valid = "{\"url\":\"http://127.0.0.1:7331/\",\"key\":\"k\"}";
  struct Case {
    std::string what;
    std::function<void()> make;
  };
  // The pipe has no writer, so only the 2-second limit ends that read; /dev/zero never ends, so
  // the 4096-byte limit stops it; 8192 spaces after valid JSON go past 4096 bytes, so even valid
  // content is refused.
  const Case cases[] = {
      {"a pipe nobody writes", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file); }},
      {"a file past the size", [&] { test::write_file(file, valid + std::string(8192, ' ')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    fs::create_directories(file.parent_path());
    c.make();
    EXPECT_FALSE(test::run(read_credentials(Host{}, limits)).has_value());
  }
  // What the read started goes with it: soon nobody waits to read the pipe any more (a killed
  // process lets go of its files a moment after the kill).
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(test::run(read_credentials(Host{}, limits)).has_value());
  // A non-blocking write-only open of a FIFO fails with ENXIO only while no reader holds it, so
  // each try that succeeds is closed at once and retried until the reader the read started is
  // gone.
  int open_error = 0;
  EXPECT_TRUE(test::wait_until([&] {
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) open_error = errno;
    else ::close(writer);
    return writer < 0;
  }));
  EXPECT_EQ(open_error, ENXIO);

  // Within the size limit the same file reads as usual, with the time a busy machine may take.
  fs::remove(file);
  test::write_file(file, valid);
  // Same 4096-byte limit as above, with only the time raised to 60 seconds.
  EXPECT_EQ(test::run(read_credentials(Host{}, {limits.max_output, std::chrono::seconds(60)})).value().key, "k");
}

// A valid file exists, but with PATH naming an empty folder the guest command cannot be started,
// and that too must give nullopt.
TEST_F(CredentialsFile, GuestThatCannotRunGivesNothing) {
  write(home.path() / ".config/sallowfen/client.json", "k");
  const fs::path empty = home.path() / "empty-bin";
  fs::create_directories(empty);
  ::setenv("PATH", empty.c_str(), 1);
  EXPECT_FALSE(read().has_value());
}

}  // namespace
}  // namespace sf::host
