// A second process that edits a configuration file, for the tests of edits across processes and
// of an edit cut short by SIGKILL.
//   agent_edit_tool PATH PREFIX COUNT   COUNT edits, each setting the entry under the top key PREFIXi
//   agent_edit_tool PATH --flip         sets and removes the entry under "mcpServers" until killed
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <string>

#include "agents/agents.hpp"
#include "support/async.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const std::filesystem::path path = argv[1];
  const std::string mode = argv[2];
  const nlohmann::ordered_json entry = {{"command", "/bin/sallowfen"}, {"args", {"mcp"}}};
  if (mode == "--flip") {
    // The only editor of the file: every try has its turn.
    for (bool set = true;; set = !set) {
      auto done = sf::agents::try_edit_json_config(path, "mcpServers", set ? std::optional(entry) : std::nullopt);
      if (!done) {
        std::fprintf(stderr, "%s\n", sf::agents::display(done.error()).c_str());
        return 1;
      }
    }
  }
  const int count = std::stoi(argv[3]);
  boost::asio::thread_pool pool(1);
  for (int i = 0; i < count; ++i) {
    // The test's other editors take turns with these for as long as a slow machine takes.
    auto done = sf::test::run(
        sf::agents::edit_json_config(path, mode + std::to_string(i), entry, pool.get_executor(), std::chrono::minutes(10)));
    if (!done) {
      std::fprintf(stderr, "%s\n", sf::agents::display(done.error()).c_str());
      return 1;
    }
  }
  return 0;
}
