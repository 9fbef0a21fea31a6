// Opens its one argument with the system's URL opener as the program's commands do, and ends once
// the opener has answered: for the test of what the run script stops (tests/scripts).
//   open_url_tool URL
#include <cstdio>

#include "shell/opener.hpp"
#include "support/async.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto opened = sf::test::run(sf::shell::open_with_system(argv[1]));
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  return 0;
}
