// The program search's walk along the search path.
#include "platform/program_search.hpp"

#include <gtest/gtest.h>

namespace sf::platform {
namespace {
namespace fs = std::filesystem;

// The search as Windows spells it (";" between folders, every PATHEXT extension tried in each
// folder before the next folder) is the same code as the POSIX one, so it is checked here.
TEST(PathSearch, WindowsSpellingTriesEveryExtensionFolderByFolder) {
  const std::vector<std::string> exts = program_extensions(".EXE;.Cmd;;.bat");
  EXPECT_EQ(exts, (std::vector<std::string>{".exe", ".cmd", "", ".bat"}));
  EXPECT_EQ(program_extensions(nullptr), (std::vector<std::string>{".exe", ".cmd", ".bat"}));
  EXPECT_EQ(program_extensions("\xff.EXE"), (std::vector<std::string>{".exe", ".cmd", ".bat"}));

  const std::vector<std::string> two = {".exe", ""};
  EXPECT_EQ(path_candidates("C:\\bin;;rel", "claude", ';', two, true),
            (std::vector<fs::path>{fs::path("C:\\bin") / "claude.exe", fs::path("C:\\bin") / "claude",
                                   fs::path("rel") / "claude.exe", fs::path("rel") / "claude"}));
  // The POSIX search keeps to absolute folders.
  EXPECT_EQ(path_candidates("rel:/usr/bin::/bin", "code", ':', std::vector<std::string>{""}, false),
            (std::vector<fs::path>{"/usr/bin/code", "/bin/code"}));
  EXPECT_TRUE(path_candidates("", "code", ':', std::vector<std::string>{""}, false).empty());
}

}  // namespace
}  // namespace sf::platform
