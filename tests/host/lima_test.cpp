// The Lima side of the macOS backend: its paths, the VM template, the decisions of provisioning as
// plain functions, and provisioning itself against the stand-in limactl and the real tar.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/bring_up.hpp"
#include "host/lima/paths.hpp"
#include "host/lima/provision.hpp"
#include "host/lima/template.hpp"
#include "host/seam.hpp"
#include "support/lima_standin.hpp"
#include "pins/download.hpp"
#include "pins/pins.hpp"
#include "support/async.hpp"
#include "support/temp_home.hpp"

namespace sf::host {
namespace {

namespace fs = std::filesystem;
using test::Step;

// This is the progress detail shown when a machine is made from the template rather than started
// by name.
const std::string making_vm = "Making the Linux VM (the first time downloads Ubuntu, about 600 MB)";

TEST(LimaPathsTest, VersionNamesTheArchiveTheStagingAndTheRelease) {
  // The expected paths below hard-code this version, so this assertion fails first if the pin
  // changes. Note the names: "lima-2.3.0.tar.gz" has a partial file named
  // "lima-2.3.0.tar.partial", and the staging folder is "lima-2.3.partial", not
  // "lima-2.3.0.partial".
  ASSERT_EQ(pins::pins().lima.version, "2.3.0");
  const fs::path d = "/data/app";
  EXPECT_EQ(lima_archive(d), fs::path("/data/app/lima-2.3.0.tar.gz"));
  EXPECT_EQ(pins::partial_path(lima_archive(d)), fs::path("/data/app/lima-2.3.0.tar.partial"));
  EXPECT_EQ(lima_staging_dir(d), fs::path("/data/app/lima-2.3.partial"));
  EXPECT_EQ(lima_dir(d), fs::path("/data/app/lima-2.3.0"));
  EXPECT_EQ(limactl_path(d), fs::path("/data/app/lima-2.3.0/bin/limactl"));
}

// A fixed image pin lets the rendered template be compared with the checked-in golden file no
// matter what the compiled pins hold.
const pins::Pinned golden_image{"https://images.example/release-20261017/ubuntu-24.04-server-cloudimg-amd64.img",
                                "7e1a4c9d0b3f62e8a5c1d7b0f4e93a26c8d5b1e0a7f4c3d92b6e8a1f0c5d7b42"};

TEST(VmTemplateTest, IsTheGoldenFileWithTheImageFilledIn) {
  const std::string golden = test::read_file(SF_SOURCE_DIR "/tests/host/golden/sallowfen.yaml");
  ASSERT_FALSE(golden.empty());
  // render_vm_template and vm_template, given the same x86_64 image, must both yield the golden
  // text. vm_template picks the x86_64 entry here and ignores aarch64.
  EXPECT_EQ(render_vm_template("x86_64", golden_image), golden);

  auto from_pins = vm_template(pins::ByArch{.aarch64 = std::nullopt, .x86_64 = golden_image});
  ASSERT_TRUE(from_pins.ok()) << display(from_pins.error());
  EXPECT_EQ(*from_pins, golden);
}

TEST(VmTemplateTest, CompiledPinsFillInTheirGuestImage) {
  // This dereferences the x86_64 guest pin, so the compiled pins must carry one.
  const auto& image = *pins::pins().guest.x86_64;
  auto text = vm_template();
  ASSERT_TRUE(text.ok()) << display(text.error());
  EXPECT_EQ(*text, render_vm_template("x86_64", image));
  // The URL and the digest, with a "sha256:" prefix, each appear quoted on their own line of the
  // YAML.
  EXPECT_NE(text->find("- location: \"" + image.url + "\"\n"), std::string::npos);
  EXPECT_NE(text->find("\n  digest: \"sha256:" + image.sha256 + "\"\n"), std::string::npos);
}

TEST(VmTemplateTest, WithoutAGuestImageForThisProcessorItFails) {
  auto text = vm_template(pins::ByArch{.aarch64 = golden_image, .x86_64 = std::nullopt});
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(display(text.error()), "no guest image is pinned for x86_64");
}

TEST(VmProgressTest, IsTheVmStepWithoutCounts) {
  // A VM step carries no done or total counts, which is why ProgressLog's counted stays false
  // during provisioning below.
  const Progress p = vm_progress("Starting the Linux VM");
  EXPECT_STREQ(p.step, "vm");
  EXPECT_EQ(p.detail, "Starting the Linux VM");
  EXPECT_EQ(p.done, std::nullopt);
  EXPECT_EQ(p.total, std::nullopt);
}

TEST(VmStatusTest, TrimmedAnswerOfASuccessfulQuery) {
  // Only exit code 0 with non-blank output gives a status. The output is trimmed, including CR,
  // and its case is kept, so "running" stays lowercase. A non-zero exit or a signal gives nullopt
  // even when the output looks valid.
  const struct {
    ExitStatus exit;
    std::string out;
    std::optional<std::string> status;
  } cases[] = {
      {ExitCode{0}, " Running\n", "Running"},
      {ExitCode{0}, "running", "running"},
      {ExitCode{0}, "Stopped\r\n", "Stopped"},
      {ExitCode{0}, " \n", std::nullopt},
      {ExitCode{0}, "", std::nullopt},
      {ExitCode{1}, "", std::nullopt},
      {ExitCode{1}, "Running\n", std::nullopt},
      {KilledBySignal{9}, "Running\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vm_status_from(c.exit, c.out), c.status) << testing::PrintToString(c.out) << exit_status_text(c.exit);
}

TEST(VmStartTest, NewMachineIsMadeFromTheTemplateAnExistingOneStartedByName) {
  const fs::path file = "/data/app/sallowfen.yaml";
  // With no known status the machine is new, so the start gets --name and the template file. Any
  // known status, even a lowercase or unfamiliar one, starts the existing machine by name.
  EXPECT_EQ(vm_start_args(std::nullopt, file),
            (std::vector<std::string>{"start", "--tty=false", "--name=sallowfen", "/data/app/sallowfen.yaml"}));
  for (const char* status : {"Stopped", "running", "Broken"})
    EXPECT_EQ(vm_start_args(status, file), (std::vector<std::string>{"start", "--tty=false", "sallowfen"}));
}

// Builds "1<end>2<end>…" up to count, used as a log's content.
std::string numbered_lines(int count, const char* end) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += std::to_string(i) + end;
  return out;
}

TEST(VmStartTest, FailureOutputIsStandardErrorThenTheLogNewestFirst) {
  // The result is standard error, then a newline, then the log's lines newest first, at most 20 of
  // them: 25 lines give 25 down to 6. CRLF is stripped from each line, and only the final line
  // ending is dropped. So the log "a\n\n" reverses to an empty line and then a, and "W\n" plus
  // "\n" plus "\na" gives "W\n\n\na".
  const struct {
    std::string err;
    std::string log;
    std::string output;
  } cases[] = {
      {"W", numbered_lines(25, "\n"),
       "W\n25\n24\n23\n22\n21\n20\n19\n18\n17\n16\n15\n14\n13\n12\n11\n10\n9\n8\n7\n6"},
      {"W", numbered_lines(3, "\r\n"), "W\n3\n2\n1"},
      {"W", "", "W\n"},
      {"", "a\nb", "\nb\na"},
      {"W\n", "a\n\n", "W\n\n\na"},
      {"W", "ok\n\xff\n", "W\n"},                          // a log that is not UTF-8 counts as empty
      {"bad \xff byte", "", "bad \xEF\xBF\xBD byte\n"},  // standard error is decoded leniently
  };
  for (const auto& c : cases)
    EXPECT_EQ(vm_start_failure_output(c.err, c.log), c.output) << testing::PrintToString(c.log);
}

// Provisioning against the stand-in limactl, in a HOME of its own.
class ProvisionLimaTest : public testing::Test {
 protected:
  // Runs the lima seam's provision synchronously against data_, recording progress into progress_.
  Result<Unit, HostError> provision_now() {
    const Host host{HostKind::lima, data_};
    return test::run(seam(host.kind).provision(host, progress_.sink()));
  }
  fs::path template_file() const { return data_ / "sallowfen.yaml"; }
  static nlohmann::json list_call() { return {"list", "--format", "{{.Status}}", "sallowfen"}; }

  // Order matters here: data_ is built from home_'s path and lima_ from data_, and members are
  // initialised in the order they are declared.
  test::TempHome home_;
  fs::path data_ = home_.path() / ".local/share/dev.sallowfen.desktop";
  test::LimaStandin lima_{data_};
  test::ProgressLog progress_;
};

TEST_F(ProvisionLimaTest, WhatTheStatusQueryReportsDecidesTheStart) {
  const struct {
    std::optional<std::string> listed;  // the machine's status file; nullopt: Lima does not know it
    std::vector<nlohmann::json> calls;
    std::vector<Step> steps;
  } cases[] = {
      {" Running\n", {list_call()}, {}},
      {"running", {list_call(), {"start", "--tty=false", "sallowfen"}}, {{"vm", "Starting the Linux VM"}}},
      {"Stopped\n", {list_call(), {"start", "--tty=false", "sallowfen"}}, {{"vm", "Starting the Linux VM"}}},
      {std::nullopt, {list_call(), {"start", "--tty=false", "--name=sallowfen", ""}}, {{"vm", making_vm}}},
  };
  // Lima is installed once. Each case then removes the machine, the template file and the call
  // log, so every case starts from the same state.
  lima_.install();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed.value_or("(unknown machine)"));
    fs::remove_all(lima_.instance());
    fs::remove(template_file());
    fs::remove(lima_.log_path());
    progress_.steps.clear();
    if (c.listed) lima_.make_machine(*c.listed);

    auto ready = provision_now();
    ASSERT_TRUE(ready.ok()) << display(ready.error());
    auto calls = c.calls;
    // The expected start call for a new machine needs the template path, which is only known from
    // the fixture, so it is filled in here.
    if (!c.listed) calls.back()[3] = template_file().string();
    EXPECT_EQ(lima_.argvs(), calls);
    EXPECT_EQ(progress_.steps, c.steps);
    EXPECT_FALSE(progress_.counted);
    for (const auto& call : lima_.calls()) EXPECT_EQ(call["LIMA_HOME"], lima_home_dir(data_).string());
    // Only a new machine gets the template.
    EXPECT_EQ(fs::exists(template_file()), !c.listed);
    if (!c.listed) {
      EXPECT_EQ(test::read_file(template_file()), *vm_template());
    }
    // After provisioning the machine is running. The " Running\n" file that was left untouched
    // keeps its blanks, while any machine that was started ends up with "Running\n".
    EXPECT_EQ(test::read_file(lima_.instance() / "status"), c.listed == " Running\n" ? " Running\n" : "Running\n");
  }
}

TEST_F(ProvisionLimaTest, NewMachineReplacesAnOldTemplateFile) {
  lima_.install();
  // An existing template file is overwritten, not reused, when a new machine is made.
  test::write_file(template_file(), "vmType: qemu\n");
  ASSERT_TRUE(provision_now().ok());
  EXPECT_EQ(test::read_file(template_file()), *vm_template());
}

TEST_F(ProvisionLimaTest, FailedStartShowsStandardErrorAndTheNewestLogLines) {
  const struct {
    const char* lines;  // nullptr: no log
    bool crlf;
    std::string output;
  } cases[] = {
      {"25", false, "W\n25\n24\n23\n22\n21\n20\n19\n18\n17\n16\n15\n14\n13\n12\n11\n10\n9\n8\n7\n6"},
      {"3", true, "W\n3\n2\n1"},
      {nullptr, false, "W\n"},
  };
  lima_.install();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines ? c.lines : "(no log)");
    // Each case reuses a stopped machine and removes the previous ha.stderr.log. The variables set
    // below make the start fail with standard error W and a log of the given number of lines, or
    // no log at all.
    lima_.make_machine("Stopped\n");
    fs::remove(lima_.instance() / "ha.stderr.log");
    ::setenv("SF_LIMA_START_FAIL", "W", 1);
    if (c.lines) ::setenv("SF_LIMA_HA_LINES", c.lines, 1);
    else ::unsetenv("SF_LIMA_HA_LINES");
    ::setenv("SF_LIMA_HA_CRLF", c.crlf ? "1" : "0", 1);

    auto ready = provision_now();
    ASSERT_FALSE(ready.ok());
    // The expected outputs match the vm_start_failure_output cases above: 25 log lines are cut to
    // the newest 20.
    EXPECT_EQ(display(ready.error()), "starting the Linux VM failed (exit code: 1): " + c.output);
  }
}

TEST_F(ProvisionLimaTest, ArchiveAlreadyInTheDataDirectoryIsUnpackedWithoutADownload) {
  // With the archive already present, the only progress step is making the VM, and no download
  // step is reported. Afterwards the archive and the staging folder are gone and LIMA_HOME exists.
  lima_.place_archive();
  auto ready = provision_now();
  ASSERT_TRUE(ready.ok()) << display(ready.error());

  EXPECT_EQ(progress_.steps, (std::vector<Step>{{"vm", making_vm}}));
  EXPECT_EQ(test::read_file(limactl_path(data_)), test::read_file(SF_SOURCE_DIR "/tests/standin/lima/limactl"));
  EXPECT_TRUE(fs::is_directory(lima_dir(data_) / "share/lima"));
  EXPECT_FALSE(fs::exists(lima_archive(data_)));
  EXPECT_FALSE(fs::exists(lima_staging_dir(data_)));
  EXPECT_TRUE(fs::is_directory(lima_home_dir(data_)));
}

TEST_F(ProvisionLimaTest, DownloadThatCannotConnectEndsTheStartBeforeAnythingIsMade) {
  const test::ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");  // nothing listens on port 1
  // no_proxy is cleared so the unreachable proxy is used for every host.
  const test::ScopedEnv no_proxy("no_proxy", std::nullopt);
  auto ready = provision_now();
  ASSERT_FALSE(ready.ok());
  ASSERT_TRUE(std::holds_alternative<pins::DownloadError>(ready.error())) << display(ready.error());
  EXPECT_TRUE(display(ready.error()).starts_with("downloading " + pins::pins().lima.darwin_x86_64.url + ": "))
      << display(ready.error());
  // The failed download stops provisioning before any progress is reported, any staging folder or
  // LIMA_HOME is made, or limactl is called.
  EXPECT_TRUE(progress_.steps.empty());
  EXPECT_FALSE(fs::exists(lima_staging_dir(data_)));
  EXPECT_FALSE(fs::exists(lima_home_dir(data_)));
  EXPECT_TRUE(lima_.calls().empty());
}

TEST_F(ProvisionLimaTest, LeftoverLimaDirectoryWithoutLimactlIsReplaced) {
  lima_.place_archive();
  // A Lima folder without bin/limactl does not count as installed. It is replaced from the
  // archive, and the leftover file is lost.
  test::write_file(lima_dir(data_) / "share/lima/left-over", "x");
  auto ready = provision_now();
  ASSERT_TRUE(ready.ok()) << display(ready.error());
  EXPECT_TRUE(fs::exists(limactl_path(data_)));
  EXPECT_FALSE(fs::exists(lima_dir(data_) / "share/lima/left-over"));
  EXPECT_FALSE(fs::exists(lima_archive(data_)));
}

TEST_F(ProvisionLimaTest, FailingTarLeavesTheArchiveAndTheStagingForTheNextStart) {
  lima_.place_archive();
  test::write_file(lima_staging_dir(data_) / "stale", "from an earlier try");
  const fs::path bin = home_.path() / "failing-bin";
  // This tar always exits with 2 and is put first on PATH.
  test::write_file(bin / "tar", "#!/bin/sh\nexit 2\n");
  fs::permissions(bin / "tar", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);

  auto ready = provision_now();
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(display(ready.error()), "tar could not unpack " + lima_archive(data_).string());
  // When tar fails, the archive stays and the staging folder is left, emptied of the stale file,
  // while lima_dir is never created. A retry can therefore unpack again without downloading.
  EXPECT_TRUE(fs::exists(lima_archive(data_)));
  EXPECT_TRUE(fs::is_directory(lima_staging_dir(data_)));
  EXPECT_FALSE(fs::exists(lima_staging_dir(data_) / "stale"));
  EXPECT_FALSE(fs::exists(lima_dir(data_)));
  EXPECT_TRUE(lima_.calls().empty());

  // The next start, with a working tar, picks up where this one stopped.
  ::setenv("PATH", path.c_str(), 1);
  auto again = provision_now();
  ASSERT_TRUE(again.ok()) << display(again.error());
  EXPECT_TRUE(fs::exists(limactl_path(data_)));
  EXPECT_FALSE(fs::exists(lima_staging_dir(data_)));
}

TEST_F(ProvisionLimaTest, FileSystemFailuresNameTheirStep) {
  lima_.install();
  // A plain file where LIMA_HOME's folder belongs makes its creation fail before limactl is
  // called. The message names the step and carries the system's reason after it.
  test::write_file(lima_home_dir(data_), "a file where Lima's home belongs");
  auto ready = provision_now();
  ASSERT_FALSE(ready.ok());
  EXPECT_TRUE(display(ready.error()).starts_with("making LIMA_HOME: ")) << display(ready.error());
  EXPECT_GT(display(ready.error()).size(), std::string("making LIMA_HOME: ").size());
  EXPECT_TRUE(lima_.calls().empty());

  fs::remove(lima_home_dir(data_));
  // A folder at the template's path makes writing the template fail, after the status query has
  // already run.
  fs::create_directories(template_file());
  ready = provision_now();
  ASSERT_FALSE(ready.ok());
  EXPECT_TRUE(display(ready.error()).starts_with("writing the VM template: ")) << display(ready.error());
  EXPECT_EQ(lima_.argvs(), (std::vector<nlohmann::json>{list_call()}));
}

TEST_F(ProvisionLimaTest, LimactlThatCannotStartIsAnIoError) {
  fs::create_directories(limactl_path(data_));  // an entry counts as Lima, even when it cannot run
  auto ready = provision_now();
  ASSERT_FALSE(ready.ok());
  // A limactl that cannot be spawned gives an error labelled with the subcommand it was running,
  // "limactl list".
  EXPECT_TRUE(display(ready.error()).starts_with("limactl list: ")) << display(ready.error());
}

}  // namespace
}  // namespace sf::host
