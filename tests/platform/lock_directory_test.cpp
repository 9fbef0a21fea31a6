// The folder lock that writers of agent configurations take turns with: a holder that keeps it
// makes a waiter give up after its limit, and one that lets go lets the waiter in.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/replace_file.hpp"
#include "support/lock_holder.hpp"
#include "support/temp_home.hpp"

namespace sf::platform {
namespace {

using std::chrono::milliseconds;

TEST(LockDirectory, WaitsForAnotherHolderAtMostItsLimit) {
  test::TempHome home;
  const std::filesystem::path dir = home.path();
  const auto busy = std::make_error_code(std::errc::resource_unavailable_try_again);

  auto other_program = test::hold_folder_lock(dir);
  for (const milliseconds limit : {milliseconds(0), milliseconds(200)}) {
    auto lock = lock_directory(dir, limit);
    ASSERT_FALSE(lock) << limit.count();
    EXPECT_EQ(lock.error(), busy) << limit.count();
  }
  other_program->stop();
  {
    auto mine = lock_directory(dir, std::chrono::minutes(1));
    ASSERT_TRUE(mine) << mine.error().message();
    // Another handle of this same process waits for it as well.
    auto again = lock_directory(dir, milliseconds(0));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), busy);
  }
  EXPECT_TRUE(lock_directory(dir, milliseconds(0)));
}

}  // namespace
}  // namespace sf::platform
