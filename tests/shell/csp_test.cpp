/*
 * Checks that csp_header joins a directive's sources with spaces and directives with "; ", and
 * gives an empty string for none.
 */
#include "shell/csp.hpp"

#include <gtest/gtest.h>

namespace sf::shell {
namespace {

TEST(Csp, HeaderListsEveryDirectiveOnce) {
  EXPECT_EQ(csp_header({{"default-src", {"'self'"}}, {"img-src", {"'self'", "data:"}}}),
            "default-src 'self'; img-src 'self' data:");
  EXPECT_EQ(csp_header({}), "");
}

}  // namespace
}  // namespace sf::shell
