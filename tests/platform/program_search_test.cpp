// The program search's walk along the search path. Both systems' searches are the same code, so
// the Windows spelling is checked here too.
#include "platform/program_search.hpp"

#include <gtest/gtest.h>

namespace sf::platform {
namespace {
namespace fs = std::filesystem;

// The extension list is lowercased and kept in order, and an empty entry between two semicolons
// becomes an empty extension, which tries the bare name.
TEST(PathSearch, WindowsSpellingTriesEveryExtensionFolderByFolder) {
  const std::vector<std::string> exts = program_extensions(".EXE;.Cmd;;.bat");
  EXPECT_EQ(exts, (std::vector<std::string>{".exe", ".cmd", "", ".bat"}));
  // With no variable at all, the default list .exe, .cmd, .bat is used.
  EXPECT_EQ(program_extensions(nullptr), (std::vector<std::string>{".exe", ".cmd", ".bat"}));
  // A value holding a non-ASCII byte is not split; it falls back to the same default.
  EXPECT_EQ(program_extensions("\xff.EXE"), (std::vector<std::string>{".exe", ".cmd", ".bat"}));

  const std::vector<std::string> two = {".exe", ""};
  // Candidates go folder by folder, and each folder tries every extension in order before the next
  // folder; the empty folder between the two semicolons adds no candidates.
  EXPECT_EQ(path_candidates("C:\\bin;;D:/tools", "claude", PathStyle::windows, two),
            (std::vector<fs::path>{fs::path("C:\\bin") / "claude.exe", fs::path("C:\\bin") / "claude",
                                   fs::path("D:/tools") / "claude.exe", fs::path("D:/tools") / "claude"}));
  // The POSIX style splits on colons, and with one empty extension each folder gives just the bare
  // name.
  EXPECT_EQ(path_candidates("/usr/bin::/bin", "code", PathStyle::posix, std::vector<std::string>{""}),
            (std::vector<fs::path>{"/usr/bin/code", "/bin/code"}));
  // An empty search path yields no candidates.
  EXPECT_TRUE(path_candidates("", "code", PathStyle::posix, std::vector<std::string>{""}).empty());
}

// Only absolute folders are searched, on both systems: a relative one names a folder under the
// working directory, where a "claude.cmd" or "code" may be anyone's.
TEST(PathSearch, OnlyAbsoluteFoldersAreSearched) {
  // Each row gives a folder, the system whose rules judge it, and whether it is searched; a drive
  // letter without a separator, a rooted path without a drive, a bare UNC prefix and a quoted
  // folder are all refused.
  const struct {
    const char* folder;
    PathStyle style;
    bool searched;
  } cases[] = {
      {"/usr/bin", PathStyle::posix, true},
      {"/", PathStyle::posix, true},
      {".", PathStyle::posix, false},
      {"bin", PathStyle::posix, false},
      {"./bin", PathStyle::posix, false},
      {"~/bin", PathStyle::posix, false},
      {"", PathStyle::posix, false},
      {"C:\\Tools", PathStyle::posix, false},
      {"C:\\Tools", PathStyle::windows, true},
      {"c:/tools", PathStyle::windows, true},
      {"C:\\", PathStyle::windows, true},
      {"\\\\server\\share\\bin", PathStyle::windows, true},
      {"//server/share/bin", PathStyle::windows, true},
      {"\\\\?\\C:\\Tools", PathStyle::windows, true},
      {".", PathStyle::windows, false},
      {".\\bin", PathStyle::windows, false},
      {"..", PathStyle::windows, false},
      {"bin", PathStyle::windows, false},
      {"C:", PathStyle::windows, false},
      {"C:tools", PathStyle::windows, false},
      {"\\tools", PathStyle::windows, false},
      {"/usr/bin", PathStyle::windows, false},
      {"\\\\", PathStyle::windows, false},
      {"\\\\\\share", PathStyle::windows, false},
      {"1:\\Tools", PathStyle::windows, false},
      {"\"C:\\Program Files\\Tools\"", PathStyle::windows, false},
      {"", PathStyle::windows, false},
  };
  for (const auto& c : cases) {
    // The separator and the absolute last folder follow the system under test.
    const bool windows = c.style == PathStyle::windows;
    EXPECT_EQ(is_searched_folder(c.folder, c.style), c.searched) << (windows ? "Windows: " : "POSIX: ") << c.folder;
    // The walk keeps exactly the folders that are searched.
    const std::string search = std::string(c.folder) + (windows ? ";" : ":") + (windows ? "C:\\last" : "/last");
    // The folder under test comes before an absolute last folder, so two candidates mean it was
    // kept and one means only the last folder was.
    const auto candidates = path_candidates(search, "claude", c.style, std::vector<std::string>{windows ? ".cmd" : ""});
    EXPECT_EQ(candidates.size(), c.searched ? 2u : 1u) << c.folder;
  }
}

}  // namespace
}  // namespace sf::platform
