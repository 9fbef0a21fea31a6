/*
 * Tests the self-test's report helpers: the progress and step lines on standard error, the key
 * order and two-space text of the report, and write_report on files, links, pipes, devices and
 * folders it cannot write. Each WriteReport test gets its own temporary folder, which is removed
 * afterwards. expect_only then checks that no file besides the named ones remains there.
 */
#include "selftest/report.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "support/temp_home.hpp"

namespace sf::selftest {
namespace {
namespace fs = std::filesystem;

// The Progress carries 10 and 100 as well, but only the step and the detail reach the printed
// line.
TEST(SelfTestLines, ProgressShowsStepAndDetailOnly) {
  testing::internal::CaptureStderr();
  self_test_progress(host::Progress{"download", "Downloading Ubuntu", 10, 100});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[self-test] download: Downloading Ubuntu\n");
}

TEST(SelfTestLines, RecordStepPrintsCompactDetailAndAppends) {
  SelfTestReport report = new_report(host::HostKind::native);
  nlohmann::ordered_json detail = nlohmann::ordered_json::object();
  detail["z"] = 1;
  detail["a"] = "x y";
  // A start one hour in the future gives a negative elapsed time, and the expected lines show it
  // printed as 0 ms.
  const auto later = Clock::now() + std::chrono::hours(1);

  // The detail is printed as compact JSON in insertion order, so "z" stays before "a". An empty
  // string prints as "" and nullptr prints as null.
  testing::internal::CaptureStderr();
  record_step(report, "sandbox created", later, detail);
  record_step(report, "shell", later, "");
  record_step(report, "sandbox deleted", later, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[self-test] sandbox created: 0 ms {\"z\":1,\"a\":\"x y\"}\n"
            "[self-test] shell: 0 ms \"\"\n"
            "[self-test] sandbox deleted: 0 ms null\n");
  ASSERT_EQ(report["steps"].size(), 3u);
  // Each stored step keeps the key order step, ms, detail, and its detail is the same compact JSON
  // that was printed.
  EXPECT_EQ(report["steps"][0].dump(), R"({"step":"sandbox created","ms":0,"detail":{"z":1,"a":"x y"}})");
}

TEST(SelfTestReport, TextHasTwoSpaceIndentAndNoFinalNewline) {
  // The wsl kind still reports platform "linux"; only the layer says "wsl".
  SelfTestReport report = new_report(host::HostKind::wsl);
  report["ok"] = false;
  report["totalMs"] = 5;
  report["error"] = "bad \"thing\"\n";
  // The arch depends on the machine, so it is read back from the report to keep the expectation
  // portable.
  const std::string arch = report["arch"];
  // The quotes and newline in the error come out escaped, the indent is two spaces and the text
  // has no final newline.
  EXPECT_EQ(report_text(report), "{\n  \"platform\": \"linux\",\n  \"arch\": \"" + arch +
                                     "\",\n  \"layer\": \"wsl\",\n  \"steps\": [],\n  \"ok\": false,\n"
                                     "  \"totalMs\": 5,\n  \"error\": \"bad \\\"thing\\\"\\n\"\n}");
}

TEST(SelfTestReport, AssigningAgainKeepsThePlace) {
  SelfTestReport report = new_report(host::HostKind::native);
  report["launchToShellMs"] = 1;
  report["ok"] = true;
  // Assigning an existing key again changes its value, but ordered_json keeps it in its first
  // place, before "ok".
  report["launchToShellMs"] = 2;
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "arch", "layer", "steps", "launchToShellMs", "ok"}));
}

class WriteReport : public testing::Test {
 protected:
  // Every test gets a fresh folder, and the destructor removes it even when an expectation failed.
  WriteReport() : dir_(test::make_temp_dir("sf-report")) {}
  ~WriteReport() override { fs::remove_all(dir_); }

  // Nothing but the named files: no temporary file is left behind.
  void expect_only(std::vector<std::string> names) const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir_)) found.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so both lists are sorted before they are compared.
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(found, names);
  }

  fs::path dir_;
};

TEST_F(WriteReport, ReplacesAFileAndKeepsItsPermissions) {
  const fs::path target = dir_ / "r.json";
  // The old content is longer than "{}", so a write without truncation would leave its tail behind
  // and fail the read-back.
  test::write_file(target, "old and longer content");
  // Mode 0640 differs from a usual default, so a replacement that got new permissions would show
  // up at the check below.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(write_report(target, "{}"));
  EXPECT_EQ(test::read_file(target), "{}");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  expect_only({"r.json"});
}

TEST_F(WriteReport, WritesThroughALinkToItsTarget) {
  const fs::path elsewhere = dir_ / "elsewhere.json";
  test::write_file(elsewhere, "old");
  fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write);
  // The link target is relative, so it resolves against the link's own folder.
  fs::create_symlink("elsewhere.json", dir_ / "r.json");
  // A dangling link: the write is expected to create the missing target and leave the link itself
  // in place.
  fs::create_symlink(dir_ / "missing.json", dir_ / "dangling.json");

  ASSERT_TRUE(write_report(dir_ / "r.json", "{\"ok\": true}"));
  ASSERT_TRUE(write_report(dir_ / "dangling.json", "{}"));
  // The link stays a link; the writes went to the files it names.
  EXPECT_TRUE(fs::is_symlink(dir_ / "r.json"));
  EXPECT_EQ(test::read_file(elsewhere), "{\"ok\": true}");
  EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.json"));
  EXPECT_EQ(test::read_file(dir_ / "missing.json"), "{}");
  expect_only({"r.json", "elsewhere.json", "dangling.json", "missing.json"});
}

// Reads what arrives at `fd` until every writer has closed it.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  // read returns 0 only once every write end is closed. EINTR is retried, and any other error ends
  // the loop with what was gathered so far.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST_F(WriteReport, APipeOrADeviceIsWrittenAsItIs) {
  // A FIFO: the reader opens it while the report is written.
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string through_fifo;
  // Opening a FIFO blocks until its other end is opened too, so the reader has to run on its own
  // thread while write_report opens the writing end.
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    // If the open fails, through_fifo stays empty and the comparison below fails.
    if (fd < 0) return;
    through_fifo = drain(fd);
    ::close(fd);
  });
  EXPECT_TRUE(write_report(fifo, "{\"via\": \"fifo\"}"));
  reader.join();
  EXPECT_EQ(through_fifo, "{\"via\": \"fifo\"}");
  // The FIFO itself is still there; it was not replaced by a regular file.
  EXPECT_TRUE(fs::is_fifo(fifo));

  // /dev/fd/N of an anonymous pipe.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // /dev/fd/N names the write end of the pipe. The short payload fits in the pipe buffer, so the
  // write finishes before anything reads.
  EXPECT_TRUE(write_report("/dev/fd/" + std::to_string(ends[1]), "{\"via\": \"pipe\"}"));
  ::close(ends[1]);
  // The write end has been closed, so drain reaches end of file after the payload.
  EXPECT_EQ(drain(ends[0]), "{\"via\": \"pipe\"}");
  ::close(ends[0]);

  EXPECT_TRUE(write_report("/dev/null", "{}"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // Neither the pipe nor /dev/null left anything in the folder; only the FIFO remains.
  expect_only({"fifo"});
}

TEST_F(WriteReport, AFolderThatCannotBeWrittenGetsNothing) {
  // A folder without write permission stops a user; one on a file system nobody may create files
  // in stops root as well.
  const fs::path read_only = dir_ / "read-only";
  fs::create_directory(read_only);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
  // Root ignores folder permissions, so for root the test writes into /proc instead.
  const fs::path folder = ::geteuid() == 0 ? fs::path("/proc") : read_only;
  EXPECT_FALSE(write_report(folder / "r.json", "{}"));
  EXPECT_FALSE(fs::exists(folder / "r.json"));
  // The folder gets full owner permissions back before the fixture removes the tree.
  fs::permissions(read_only, fs::perms::owner_all);
  expect_only({"read-only"});
}

TEST_F(WriteReport, MissingDirectoryWritesNothing) {
  // The parent folder does not exist, and write_report creates neither it nor the file.
  EXPECT_FALSE(write_report(dir_ / "missing" / "r.json", "{}"));
  expect_only({});
}

TEST_F(WriteReport, ADirectoryInTheWayStaysAndNoTemporaryFileRemains) {
  fs::create_directory(dir_ / "r.json");
  // The name is taken by a folder, so write_report fails, leaves the folder as it is and leaves no
  // temporary file beside it.
  EXPECT_FALSE(write_report(dir_ / "r.json", "{}"));
  EXPECT_TRUE(fs::is_directory(dir_ / "r.json"));
  expect_only({"r.json"});
}

}  // namespace
}  // namespace sf::selftest
