#include "platform/socket_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "support/descriptors.hpp"

namespace {

bool inherits(const std::set<std::string>& inherited, int fd) {
  const std::string number = std::to_string(fd) + " ";
  return std::any_of(inherited.begin(), inherited.end(), [&](const std::string& d) { return d.starts_with(number); });
}

// What a library opens for itself inside a call is found by what was open before the call.
TEST(OpenDescriptors, OnlyThoseOpenedSinceTheSnapshotAreKeptFromChildren) {
  int earlier[2];  // someone else's, open before: left as it is
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, earlier), 0);
  const int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reused, 0);

  const auto before = sf::platform::open_descriptors();
  int made[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, made), 0);
  // A number that was open before and now names another descriptor is new all the same.
  ASSERT_EQ(::dup2(made[0], reused), reused);
  ASSERT_TRUE(inherits(sf::test::inherited_by_a_child(), made[0]));

  sf::platform::keep_new_descriptors_from_children(before);
  const auto inherited = sf::test::inherited_by_a_child();
  for (int fd : {made[0], made[1], reused}) EXPECT_FALSE(inherits(inherited, fd)) << fd;
  for (int fd : earlier) EXPECT_TRUE(inherits(inherited, fd)) << fd;

  for (int fd : {earlier[0], earlier[1], made[0], made[1], reused}) ::close(fd);
}

}  // namespace
