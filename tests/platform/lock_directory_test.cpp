// The folder lock that writers of agent configurations take turns with: never waited for, refused
// at once while another handle holds it, here or in another program, and free again once it is
// let go.
#include <gtest/gtest.h>

#include "platform/replace_file.hpp"
#include "support/lock_holder.hpp"
#include "support/temp_home.hpp"

namespace sf::platform {
namespace {

TEST(LockDirectory, IsRefusedAtOnceWhileAnotherHandleHoldsIt) {
  test::TempHome home;
  const std::filesystem::path dir = home.path();
  const auto busy = std::make_error_code(std::errc::resource_unavailable_try_again);

  auto other_program = test::hold_folder_lock(dir);
  auto refused = try_lock_directory(dir);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), busy);
  other_program->stop();
  {
    auto mine = try_lock_directory(dir);
    ASSERT_TRUE(mine) << mine.error().message();
    // Another handle of this same process is refused as well.
    auto again = try_lock_directory(dir);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), busy);
  }
  EXPECT_TRUE(try_lock_directory(dir));
}

}  // namespace
}  // namespace sf::platform
