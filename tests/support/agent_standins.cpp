#include "support/agent_standins.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace sf::test {

fs::path install_agent_standins(const fs::path& home, const std::vector<std::string>& names) {
  const fs::path bin = home / "agent-bin";
  fs::create_directories(bin);
  for (const auto& name : names)
    fs::create_symlink(fs::path(SF_SOURCE_DIR) / "tests/standin/agents/agent-tool", bin / name);
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  return bin;
}

void set_agent_modes(const fs::path& home, const std::string& json) {
  write_file(home / ".agent-standins/modes.json", json);
}

std::vector<std::vector<std::string>> agent_calls(const fs::path& home) {
  std::vector<std::vector<std::string>> calls;
  const std::string log = read_file(home / ".agent-standins/calls.jsonl");
  std::string::size_type start = 0;
  for (auto lf = log.find('\n'); lf != std::string::npos; lf = log.find('\n', start)) {
    calls.push_back(nlohmann::json::parse(log.substr(start, lf - start)).at("argv").get<std::vector<std::string>>());
    start = lf + 1;
  }
  return calls;
}

}  // namespace sf::test
