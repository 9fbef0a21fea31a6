// The configuration editor: golden files, the refusals, what it leaves on disk, edits that run at
// the same time or are cut short, and edits that wait for a lock another program keeps.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "agents/agents.hpp"
#include "platform/process.hpp"
#include "platform/replace_file.hpp"
#include "support/async.hpp"
#include "support/lock_holder.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace sf::agents {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::read_file;
using test::write_file;

const json entry = {{"command", "/home/ada/.local/bin/sallowfen"}, {"args", {"mcp"}}};

// Edits that only wait for one another wait as long as a slow machine takes.
constexpr std::chrono::minutes as_long_as_it_takes(10);

// Sets the entry, waiting for the folder's lock as long as a slow machine takes.
boost::asio::awaitable<void> wait_and_edit(fs::path path, boost::asio::any_io_executor pool,
                                           std::optional<Result<Unit, AgentError>>& out) {
  auto edit = edit_json_config(std::move(path), "mcpServers", entry, std::move(pool), as_long_as_it_takes);
  out = co_await std::move(edit);
}

fs::path golden(const std::string& agent, const std::string& name) {
  return fs::path(SF_SOURCE_DIR) / "tests/agents/golden" / agent / name;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The folder's entries besides the configuration and its backup: temporary files left behind.
std::vector<std::string> strays(const fs::path& dir, const std::vector<std::string>& known) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

class Editor : public testing::Test {
 protected:
  fs::path dir() const { return home_.path() / "config"; }
  fs::path config() const { return dir() / "mcp.json"; }
  fs::path backup() const { return dir() / "mcp.json.bak"; }

  test::TempHome home_;
};

TEST_F(Editor, GoldenFilesForEachTool) {
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"claude-desktop", "mcpServers"}, {"cursor", "mcpServers"}, {"vs-code", "servers"}};
  for (const auto& [agent, top_key] : tools) {
    SCOPED_TRACE(agent);
    const std::string original = read_file(golden(agent, "original.json"));
    write_file(config(), original);
    ::chmod(config().c_str(), 0600);

    ASSERT_TRUE(try_edit_json_config(config(), top_key, entry));
    const std::string connected = read_file(golden(agent, "connected.json"));
    EXPECT_EQ(read_file(config()), connected);
    EXPECT_EQ(read_file(backup()), original);
    EXPECT_EQ(mode_of(config()), 0600u);
    EXPECT_EQ(mode_of(backup()), 0600u);

    ASSERT_TRUE(try_edit_json_config(config(), top_key, std::nullopt));
    EXPECT_EQ(read_file(config()), read_file(golden(agent, "disconnected.json")));
    EXPECT_EQ(read_file(backup()), connected);
    EXPECT_EQ(mode_of(config()), 0600u);
    EXPECT_EQ(strays(dir(), {"mcp.json", "mcp.json.bak"}), std::vector<std::string>{});
    fs::remove_all(dir());
  }
}

TEST_F(Editor, RefusalsLeaveTheFileUntouched) {
  struct Refusal {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string text;  // "{}" stands for the path
  };
  const auto contents = [](std::string text) {
    return [text](const fs::path& p) { write_file(p, text); };
  };
  const std::vector<Refusal> refusals = {
      {"link", [&](const fs::path& p) {
         write_file(p.parent_path() / "real.json", "{}");
         fs::create_symlink("real.json", p);
       }, "{} is a symlink; Sallowfen writes only a regular file"},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere.json", p); },
       "{} is a symlink; Sallowfen writes only a regular file"},
      {"directory", [](const fs::path& p) { fs::create_directories(p); }, "reading {}: Is a directory"},
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "reading {}: Operation not supported"},
      {"over the size bound", contents("{}" + std::string(platform::max_read_bytes - 1, ' ')),
       "reading {}: File too large"},
      {"invalid UTF-8", contents("{\"a\": \"\xC3\x28\"}"), "reading {}: Invalid or incomplete multibyte or wide character"},
      {"comments", contents("{\n  // mine\n  \"mcpServers\": {}\n}"),
       "{} is not plain JSON (parse error at line 2, column 3: expected a member name); add the sallowfen "
       "entry by hand"},
      {"trailing comma", contents("{\"mcpServers\": {},}"),
       "{} is not plain JSON (parse error at line 1, column 19: expected a member name); add the sallowfen "
       "entry by hand"},
      {"byte-order mark", contents("\xEF\xBB\xBF{}"),
       "{} is not plain JSON (parse error at line 1, column 1: unexpected byte order mark); add the sallowfen entry by hand"},
      {"array", contents("[{\"mcpServers\": {}}]"), "{} is not a JSON object"},
      {"string", contents("\"mcpServers\""), "{} is not a JSON object"},
      {"top key null", contents("{\"mcpServers\": null}"), "mcpServers in {} is not an object"},
      {"top key array", contents("{\"mcpServers\": []}"), "mcpServers in {} is not an object"},
      {"deep nesting", contents("{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}"),
       "{} is not plain JSON (parse error at line 1, column 518: nesting deeper than 512 levels); add the sallowfen "
       "entry by hand"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    fs::create_directories(dir());
    r.make(config());
    const bool regular = fs::is_regular_file(fs::symlink_status(config()));
    const std::string before = regular ? read_file(config()) : "";

    auto edited = try_edit_json_config(config(), "mcpServers", entry);
    ASSERT_FALSE(edited);
    std::string expected = r.text;
    expected.replace(expected.find("{}"), 2, config().string());
    EXPECT_EQ(display(edited.error()), expected);
    if (regular) {
      EXPECT_EQ(read_file(config()), before);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup())));
    EXPECT_EQ(strays(dir(), {"mcp.json", "real.json"}), std::vector<std::string>{});
    if (r.name == "link") {
      EXPECT_EQ(read_file(dir() / "real.json"), "{}");
    }
    fs::remove_all(dir());
  }
}

// Two spaces a level on every line: a file of deep nesting grows many times over in the written
// form. Whatever this program could not read back is refused before anything changes, so the
// next edit and detection can read every file an edit wrote.
TEST_F(Editor, NeverWritesWhatItCannotReadBack) {
  // Numbers 500 levels deep: each takes a line of a thousand blanks when written.
  const auto document = [](std::size_t numbers, std::size_t padding) {
    std::string text = "{\"mcpServers\": {}, \"pad\": \"" + std::string(padding, 'p') + "\", \"deep\": " +
                       std::string(500, '[') + "1";
    for (std::size_t k = 1; k < numbers; ++k) text += ",1";
    return text + std::string(500, ']') + "}";
  };

  // 40 KB as read, 20 MB as written.
  const std::string deep = document(20000, 0);
  write_file(config(), deep);
  write_file(backup(), "the backup before\n");
  for (const std::optional<json>& change : {std::optional<json>(entry), std::optional<json>()}) {
    auto refused = try_edit_json_config(config(), "mcpServers", change);
    ASSERT_FALSE(refused);
    EXPECT_EQ(display(refused.error()), "writing " + config().string() + ": File too large");
    EXPECT_EQ(read_file(config()), deep);
    EXPECT_EQ(read_file(backup()), "the backup before\n");
    EXPECT_EQ(strays(dir(), {"mcp.json", "mcp.json.bak"}), std::vector<std::string>{});
  }

  // At the bound exactly the file is written, and read back as holding the entry; a byte more is
  // refused. The written form grows by a line for each number, and byte for byte with the padding.
  const auto written_size = [&](std::size_t numbers) {
    write_file(config(), document(numbers, 0));
    EXPECT_TRUE(try_edit_json_config(config(), "mcpServers", entry));
    return static_cast<std::size_t>(fs::file_size(config()));
  };
  const std::size_t one = written_size(1);
  const std::size_t line = written_size(2) - one;
  const std::size_t numbers = 1 + (platform::max_read_bytes - one) / line;
  const std::size_t padding = platform::max_read_bytes - (one + (numbers - 1) * line);
  for (const std::size_t over : {1, 0}) {
    SCOPED_TRACE(over);
    const std::string text = document(numbers, padding + over);
    write_file(config(), text);
    auto edited = try_edit_json_config(config(), "mcpServers", entry);
    if (over > 0) {
      ASSERT_FALSE(edited);
      EXPECT_EQ(display(edited.error()), "writing " + config().string() + ": File too large");
      EXPECT_EQ(read_file(config()), text);
    } else {
      ASSERT_TRUE(edited) << display(edited.error());
      EXPECT_EQ(fs::file_size(config()), platform::max_read_bytes);
      EXPECT_TRUE(json_has_entry(config(), "mcpServers"));
    }
  }
}

TEST_F(Editor, NewAndBlankFiles) {
  // A missing file and its folders are made; there is no backup.
  ASSERT_TRUE(try_edit_json_config(config(), "servers", std::nullopt));
  EXPECT_EQ(read_file(config()), "{\n  \"servers\": {}\n}\n");
  EXPECT_FALSE(fs::exists(backup()));
  fs::remove_all(dir());
  ASSERT_TRUE(try_edit_json_config(config(), "mcpServers", entry));
  EXPECT_EQ(read_file(config()),
            "{\n  \"mcpServers\": {\n    \"sallowfen\": {\n      \"command\": \"/home/ada/.local/bin/sallowfen\",\n"
            "      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n");
  EXPECT_FALSE(fs::exists(backup()));

  // Blank text is an empty object, and the blank text is what the backup keeps.
  write_file(config(), " \n\t\u00a0\n");
  ASSERT_TRUE(try_edit_json_config(config(), "servers", std::nullopt));
  EXPECT_EQ(read_file(config()), "{\n  \"servers\": {}\n}\n");
  EXPECT_EQ(read_file(backup()), " \n\t\u00a0\n");

  // The same edit twice gives the same file, and the backup the first result.
  ASSERT_TRUE(try_edit_json_config(config(), "servers", std::nullopt));
  EXPECT_EQ(read_file(config()), "{\n  \"servers\": {}\n}\n");
  EXPECT_EQ(read_file(backup()), "{\n  \"servers\": {}\n}\n");
}

TEST_F(Editor, NeverWritesThroughALinkNorLeavesItsTemporaryFile) {
  write_file(config(), "{}");
  ::chmod(config().c_str(), 0640);
  // A link planted where the backup goes is replaced, not followed.
  write_file(home_.path() / "elsewhere", "keep");
  fs::create_symlink(home_.path() / "elsewhere", backup());
  // So is one at the fixed temporary name another writer might use.
  fs::create_symlink(home_.path() / "elsewhere", dir() / "mcp.json.sallowfen-tmp");
  ASSERT_TRUE(try_edit_json_config(config(), "mcpServers", entry));
  EXPECT_EQ(read_file(home_.path() / "elsewhere"), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(backup())));
  EXPECT_EQ(read_file(backup()), "{}");
  EXPECT_EQ(mode_of(backup()), 0640u);
  EXPECT_EQ(strays(dir(), {"mcp.json", "mcp.json.bak", "mcp.json.sallowfen-tmp"}), std::vector<std::string>{});

  // A failed edit removes the temporary file it made.
  fs::remove(backup());
  fs::create_directories(backup() / "inside");
  const std::string before = read_file(config());
  auto failed = try_edit_json_config(config(), "servers", entry);
  ASSERT_FALSE(failed);
  EXPECT_EQ(display(failed.error()), "backing up " + config().string() + ": Is a directory");
  EXPECT_EQ(read_file(config()), before);
  EXPECT_EQ(strays(dir(), {"mcp.json", "mcp.json.bak", "mcp.json.sallowfen-tmp"}), std::vector<std::string>{});
}

// An edit cut short (the program killed, the machine stopped) leaves its temporary file, a copy as
// large as the file. The next edit of the file removes such copies of the file and of its backup,
// once it holds the folder's lock, so no edit of them is under way; it leaves everything else,
// links and whatever they point to included.
TEST_F(Editor, TheNextEditRemovesWhatEditsCutShortLeftBehind) {
  write_file(config(), "{}");
  write_file(home_.path() / "elsewhere", "keep");
  struct Entry {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  const auto regular = [](const fs::path& p) { write_file(p, "{\"a copy\": 1}"); };
  const std::vector<Entry> entries = {
      {"mcp.json.sallowfen-tmp.0123456789abcdef", regular, true},
      {"mcp.json.json.sallowfen-tmp.fedcba9876543210", regular, true},  // the backup's
      {"mcp.json.sallowfen-tmp.0123456789ABCDEF", regular, false},
      {"mcp.json.sallowfen-tmp.0123456789abcdeg", regular, false},
      {"mcp.json.sallowfen-tmp.0123456789abcde", regular, false},
      {"mcp.json.sallowfen-tmp.0123456789abcdef0", regular, false},
      {"mcp.json.sallowfen-tmp", regular, false},
      {"xmcp.json.sallowfen-tmp.0123456789abcdef", regular, false},
      {"cursor.json.sallowfen-tmp.0123456789abcdef", regular, false},
      {"mcp.json.sallowfen-tmp.1111111111111111", [this](const fs::path& p) {
         fs::create_symlink(home_.path() / "elsewhere", p);
       }, false},
      {"mcp.json.sallowfen-tmp.2222222222222222", [](const fs::path& p) { write_file(p / "inside", "keep"); }, false},
      {"mcp.json.sallowfen-tmp.3333333333333333", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       false},
  };
  for (const Entry& e : entries) e.make(dir() / e.name);
  const auto left = [this] {
    auto names = strays(dir(), {"mcp.json", "mcp.json.bak"});
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> all, kept;
  for (const Entry& e : entries) {
    all.push_back(e.name);
    if (!e.removed) kept.push_back(e.name);
  }
  std::sort(all.begin(), all.end());
  std::sort(kept.begin(), kept.end());

  // While another program holds the lock, its edit may be writing one of them: all stay.
  {
    auto other_program = test::hold_folder_lock(dir());
    ASSERT_FALSE(try_edit_json_config(config(), "mcpServers", entry));
    EXPECT_EQ(left(), all);
    other_program->stop();
  }
  const auto edited = try_edit_json_config(config(), "mcpServers", entry);
  ASSERT_TRUE(edited) << display(edited.error());
  EXPECT_EQ(left(), kept);
  EXPECT_EQ(read_file(home_.path() / "elsewhere"), "keep");
  EXPECT_EQ(read_file(dir() / "mcp.json.sallowfen-tmp.2222222222222222/inside"), "keep");
  EXPECT_TRUE(json::parse(read_file(config()))["mcpServers"].contains("sallowfen"));
}

TEST_F(Editor, APathUnderAFileCannotBeRead) {
  write_file(home_.path() / "plain", "");
  const fs::path path = home_.path() / "plain/sub/mcp.json";
  auto failed = try_edit_json_config(path, "mcpServers", entry);
  ASSERT_FALSE(failed);
  EXPECT_EQ(display(failed.error()), "reading " + path.string() + ": Not a directory");
}

TEST_F(Editor, CrlfTextComesBackWithLineFeedsAndTheBackupKeepsItAsItWas) {
  const std::string crlf = "{\r\n  \"a\": \"x\\r\\ny\",\r\n  \"mcpServers\": {}\r\n}\r\n";
  write_file(config(), crlf);
  ASSERT_TRUE(try_edit_json_config(config(), "mcpServers", entry));
  EXPECT_EQ(read_file(config()),
            "{\n  \"a\": \"x\\r\\ny\",\n  \"mcpServers\": {\n    \"sallowfen\": {\n      \"command\": "
            "\"/home/ada/.local/bin/sallowfen\",\n      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n");
  EXPECT_EQ(read_file(backup()), crlf);
}

// Each file step's failure names its step and the configuration file, made here in ways that hold
// for root as well.
TEST_F(Editor, FailedStepsAreNamed) {
  // The folder to make is a link to nowhere.
  fs::create_symlink(home_.path() / "nowhere", dir());
  auto failed = try_edit_json_config(config(), "mcpServers", entry);
  ASSERT_FALSE(failed);
  EXPECT_EQ(display(failed.error()), "making the directory of " + config().string() + ": File exists");
  fs::remove(dir());

  // A new file whose name fits but whose temporary file's name, longer by its suffix, does not.
  fs::create_directories(dir());
  const fs::path long_name = dir() / (std::string(240, 'c') + ".json");
  failed = try_edit_json_config(long_name, "mcpServers", entry);
  ASSERT_FALSE(failed);
  EXPECT_EQ(display(failed.error()), "writing " + long_name.string() + ": File name too long");
  EXPECT_EQ(strays(dir(), {}), std::vector<std::string>{});
}

// The rename onto a file that is a mount point fails (EBUSY); the mount is made in a mount
// namespace of the edit's own.
TEST_F(Editor, AFailedRenameIsReplacing) {
  const std::string original = "{\"mcpServers\": {}}";
  write_file(config(), original);
  write_file(home_.path() / "mounted", original);
  platform::Command probe{.program = "unshare", .args = {"-rm", "true"}, .env = {}, .creation_flags = 0};
  auto can = test::run(platform::run_captured(probe, platform::Stdio::null()));
  if (!can || !succeeded(can->status)) GTEST_SKIP() << "no mount namespace of our own here";

  platform::Command edit{.program = "unshare",
                         .args = {"-rm", "sh", "-c", "mount --bind \"$1\" \"$2\" && exec \"$3\" \"$2\" mcpServers 1", "sh",
                                  (home_.path() / "mounted").string(), config().string(), SF_EDIT_TOOL},
                         .env = {},
                         .creation_flags = 0};
  auto ran = test::run(platform::run_captured(edit, platform::Stdio::null()));
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->err, "replacing " + config().string() + ": Device or resource busy\n");
  EXPECT_EQ(read_file(config()), original);
  EXPECT_EQ(read_file(backup()), original);
  EXPECT_EQ(strays(dir(), {"mcp.json", "mcp.json.bak"}), std::vector<std::string>{});
}

TEST_F(Editor, KeepsTheOwnerAndGroupOfTheFile) {
  write_file(config(), "{}");
  if (::chown(config().c_str(), 4321, 8765) != 0) GTEST_SKIP() << "cannot give a file away: not root";
  ::chmod(config().c_str(), 0600);
  ASSERT_TRUE(try_edit_json_config(config(), "mcpServers", entry));
  for (const fs::path& file : {config(), backup()}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u) << file;
    EXPECT_EQ(st.st_gid, 8765u) << file;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  }
}

// Once the file is renamed into place the edit is done: a folder that cannot be flushed after
// that (here one this process may write in but not read) is a warning, not a failed edit.
TEST_F(Editor, AFolderThatCannotBeFlushedIsAWarning) {
  write_file(config(), "{}");
  ::chmod(dir().c_str(), 0300);
  platform::Command edit{.program = SF_EDIT_TOOL, .args = {config().string(), "mcpServers", "1"}, .env = {},
                         .creation_flags = 0};
  // Root reads any folder; without its capabilities it is held to the folder's bits like anyone.
  if (::geteuid() == 0) {
    edit.args.insert(edit.args.begin(), {"--bounding-set=-all", "--inh-caps=-all", "--", SF_EDIT_TOOL});
    edit.program = "setpriv";
  }
  auto ran = test::run(platform::run_captured(edit, platform::Stdio::null()));
  ::chmod(dir().c_str(), 0700);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(succeeded(ran->status)) << ran->err;
  EXPECT_EQ(ran->err, "warning: flushing the folder of " + backup().string() +
                          " after replacing it: Permission denied\n"
                          "warning: flushing the folder of " + config().string() +
                          " after replacing it: Permission denied\n");
  EXPECT_TRUE(json::parse(read_file(config())).contains("mcpServers0"));
  EXPECT_EQ(read_file(backup()), "{}");
}

pid_t start_tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {SF_EDIT_TOOL};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, SF_EDIT_TOOL, nullptr, nullptr, argv.data(), environ) != 0) ADD_FAILURE() << "spawn";
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Editor, ConcurrentEditsAcrossThreadsAndProcessesLoseNothing) {
  write_file(config(), read_file(golden("cursor", "original.json")));
  // 25 edits in another process, 25 on threads of this one, each under a top key of its own.
  const pid_t other = start_tool({config().string(), "process", "25"});
  boost::asio::thread_pool pool(4);
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 25; ++i) {
    threads.emplace_back([this, i, &failures, &pool] {
      auto edit = edit_json_config(config(), "thread" + std::to_string(i), entry, pool.get_executor(), as_long_as_it_takes);
      if (!test::run(std::move(edit))) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(exit_code(other), 0);
  EXPECT_EQ(failures, 0);

  const json result = json::parse(read_file(config()));
  for (int i = 0; i < 25; ++i) {
    for (const std::string prefix : {"thread", "process"}) {
      const std::string key = prefix + std::to_string(i);
      ASSERT_TRUE(result.contains(key)) << key;
      EXPECT_EQ(result[key]["sallowfen"]["command"], prefix == "thread" ? entry["command"] : "/bin/sallowfen") << key;
    }
  }
  EXPECT_EQ(result["mcpServers"].size(), 4u);
  EXPECT_EQ(result.size(), 52u);
}

TEST_F(Editor, GivesUpOnAFolderAnotherProgramKeepsLockedAndChangesNothing) {
  const std::string original = read_file(golden("cursor", "original.json"));
  write_file(config(), original);
  write_file(backup(), "the backup before\n");
  const std::string held = config().string() + " is being edited by another program: " +
                           std::make_error_code(std::errc::resource_unavailable_try_again).message();
  boost::asio::thread_pool pool(1);
  auto other_program = test::hold_folder_lock(dir());
  for (const std::optional<json>& change : {std::optional<json>(entry), std::optional<json>()}) {
    auto tried = try_edit_json_config(config(), "mcpServers", change);
    ASSERT_FALSE(tried);
    EXPECT_TRUE(std::holds_alternative<IoError>(tried.error()));
    EXPECT_EQ(display(tried.error()), held);
    auto waited =
        test::run(edit_json_config(config(), "mcpServers", change, pool.get_executor(), std::chrono::milliseconds(100)));
    ASSERT_FALSE(waited);
    EXPECT_EQ(display(waited.error()), held);
  }
  EXPECT_EQ(read_file(config()), original);
  EXPECT_EQ(read_file(backup()), "the backup before\n");
  EXPECT_EQ(strays(dir(), {"mcp.json", "mcp.json.bak"}), std::vector<std::string>{});

  other_program->stop();
  auto edited = test::run(edit_json_config(config(), "mcpServers", entry, pool.get_executor(), as_long_as_it_takes));
  ASSERT_TRUE(edited) << display(edited.error());
  EXPECT_EQ(read_file(backup()), original);
}

// The pool's one thread goes on with other work while an edit waits for a lock that another
// program keeps, and the edit has its turn once the lock is let go.
TEST_F(Editor, WaitingForTheLockHoldsNoThread) {
  write_file(config(), "{}");
  boost::asio::thread_pool pool(1);
  auto other_program = test::hold_folder_lock(dir());

  boost::asio::io_context io;
  std::optional<Result<Unit, AgentError>> edited;
  boost::asio::co_spawn(io, wait_and_edit(config(), pool.get_executor(), edited), boost::asio::detached);
  // Runs the edit up to its first try, which so comes before the other work in the pool's queue.
  io.poll();
  std::atomic<bool> other_work_done = false;
  boost::asio::post(pool, [&other_work_done] { other_work_done = true; });
  EXPECT_TRUE(test::wait_until([&] { return other_work_done.load(); }));

  other_program->stop();
  io.run();
  ASSERT_TRUE(edited);
  ASSERT_TRUE(*edited) << display(edited->error());
  EXPECT_TRUE(json::parse(read_file(config()))["mcpServers"].contains("sallowfen"));
}

TEST_F(Editor, AnEditKilledAnywhereLeavesTheOldOrTheNewText) {
  // The tool flips the entry on and off, so the file holds one of two texts between edits.
  write_file(config(), "{}");
  ASSERT_TRUE(try_edit_json_config(config(), "mcpServers", json{{"command", "/bin/sallowfen"}, {"args", {"mcp"}}}));
  const std::string on = read_file(config());
  ASSERT_TRUE(try_edit_json_config(config(), "mcpServers", std::nullopt));
  const std::string off = read_file(config());

  // The kill times are drawn at random. The seed is logged, and SF_TEST_SEED draws a failing run's
  // times again.
  const char* given = std::getenv("SF_TEST_SEED");
  const auto seed = given != nullptr ? static_cast<std::uint32_t>(std::stoul(given)) : std::random_device{}();
  std::cout << "[   SEED   ] " << seed << "\n";
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  for (int run = 0; run < 100; ++run) {
    const pid_t tool = start_tool({config().string(), "--flip"});
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(tool, SIGKILL);
    ::waitpid(tool, nullptr, 0);
    const std::string now = read_file(config());
    ASSERT_TRUE(now == on || now == off) << "run " << run << " left: " << now;
  }
  // What the kills left in the middle of writing is gone after the next edit.
  ASSERT_TRUE(try_edit_json_config(config(), "mcpServers", std::nullopt));
  EXPECT_EQ(strays(dir(), {"mcp.json", "mcp.json.bak"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace sf::agents
