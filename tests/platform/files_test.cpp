/*
 * Tests create_private_dirs, which creates a folder and any missing parents readable only by the
 * current user and returns an error_code that is empty on success. The PrivateDirs fixture
 * provides a fresh temporary folder and removes it afterwards. Existing folders, and links to the
 * user's own folders, are reused, while files, links to files and dangling links are refused with
 * the matching system error. With root, the tests also check refusal of folders and links owned by
 * another user, a sticky shared folder where each folder on the way must be the user's, and
 * another user working under root's folders in a forked child.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_home.hpp"

namespace sf::platform {
namespace {
namespace fs = std::filesystem;

class PrivateDirs : public testing::Test {
 protected:
  PrivateDirs() : dir_(test::make_temp_dir("sf-files")) {}
  ~PrivateDirs() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(PrivateDirs, CreatesMissingFoldersForThisUserOnly) {
  const fs::path data = dir_ / "a" / "b" / "data";
  EXPECT_FALSE(create_private_dirs(data));
  EXPECT_TRUE(fs::is_directory(data));
  // The mode must be exactly 0700, with no group or other bits.
  EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all);
  EXPECT_FALSE(create_private_dirs(data)) << "an existing folder is reused";
}

TEST_F(PrivateDirs, TakesTheUsersOwnLinksAndRefusesWhatIsNoFolderOfTheirs) {
  fs::create_directory(dir_ / "own");
  fs::create_symlink(dir_ / "own", dir_ / "link-to-own");
  fs::create_symlink("own", dir_ / "relative-link-to-own");
  test::write_file(dir_ / "file", "x");
  fs::create_symlink(dir_ / "file", dir_ / "link-to-file");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");

  struct Case {
    std::string name;
    std::error_condition expected;
  };
  const Case cases[] = {
      {"own", {}},
      {"link-to-own", {}},
      {"relative-link-to-own", {}},
      {"file", std::errc::not_a_directory},
      {"link-to-file", std::errc::not_a_directory},
      {"dangling", std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    const std::error_code ec = create_private_dirs(dir_ / c.name);
    // An empty expected condition means success, since a default error_condition converts to
    // false.
    EXPECT_TRUE(c.expected ? ec == c.expected : !ec) << c.name << ": " << ec.message();
  }
  EXPECT_EQ(create_private_dirs(dir_ / "file").message(), "Not a directory") << "the system's own text";
}

TEST_F(PrivateDirs, RefusesWhatAnotherUserOwns) {
  // Only root can chown a folder to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user's";
  constexpr uid_t other = 65534;
  fs::create_directory(dir_ / "theirs");
  ASSERT_EQ(::chown((dir_ / "theirs").c_str(), other, other), 0);
  fs::create_symlink(dir_ / "theirs", dir_ / "link-to-theirs");
  fs::create_directory(dir_ / "own");
  fs::create_symlink(dir_ / "own", dir_ / "their-link-to-own");
  // lchown changes the owner of the link itself, not its target, so this link belongs to another
  // user even though it points at the user's own folder.
  ASSERT_EQ(::lchown((dir_ / "their-link-to-own").c_str(), other, other), 0);

  for (const char* name : {"theirs", "link-to-theirs", "their-link-to-own"})
    EXPECT_TRUE(create_private_dirs(dir_ / name) == std::errc::permission_denied) << name;

  // In a place anyone may write to, a folder on the way must be this user's as well.
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  // all plus the sticky bit gives mode 1777, a folder anyone may write to.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory(shared / "theirs");
  fs::permissions(shared / "theirs", fs::perms::all);
  ASSERT_EQ(::chown((shared / "theirs").c_str(), other, other), 0);
  EXPECT_TRUE(create_private_dirs(shared / "theirs" / "data") == std::errc::permission_denied);
  // The refusal comes before anything is created below the foreign folder.
  EXPECT_FALSE(fs::exists(shared / "theirs" / "data"));
  EXPECT_FALSE(create_private_dirs(shared / "mine" / "data"));

  // Root's folders on the way are no danger (root can change anything anyway): another user keeps
  // data under them. Checked as that user, in a child.
  fs::create_directory(shared / "roots");
  fs::permissions(shared / "roots", fs::perms::all);
  // The child drops to another user, and without these exec bits it could not pass through dir_ to
  // reach shared.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // setgid must come before setuid: once root is given up, changing the group id would fail.
    const bool made = ::setgid(other) == 0 && ::setuid(other) == 0 && !create_private_dirs(shared / "roots" / "data");
    ::_exit(made ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user under root's folders";
}

}  // namespace
}  // namespace sf::platform
