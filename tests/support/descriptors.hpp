#pragma once
// What a child process inherits: the web engine starts its processes with every descriptor the
// program has open, as a plain posix_spawn does.
#include <set>
#include <string>

namespace sf::test {

// The descriptors past the three standard streams that a child started now gets, each as its
// number and what it refers to ("4 socket:[1234]"). Those the test's own parent left open are
// among them, so a test compares two of these rather than expecting none.
std::set<std::string> inherited_by_a_child();

}  // namespace sf::test
