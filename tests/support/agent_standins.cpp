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

namespace {

std::vector<nlohmann::json> call_lines(const fs::path& home) {
  std::vector<nlohmann::json> lines;
  const std::string log = read_file(home / ".agent-standins/calls.jsonl");
  std::string::size_type start = 0;
  for (auto lf = log.find('\n'); lf != std::string::npos; lf = log.find('\n', start)) {
    lines.push_back(nlohmann::json::parse(log.substr(start, lf - start)));
    start = lf + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::vector<std::string>> agent_calls(const fs::path& home) {
  std::vector<std::vector<std::string>> calls;
  for (const auto& line : call_lines(home)) calls.push_back(line.at("argv").get<std::vector<std::string>>());
  return calls;
}

std::vector<int> agent_pids(const fs::path& home) {
  std::vector<int> pids;
  for (const auto& line : call_lines(home)) pids.push_back(line.at("pid").get<int>());
  return pids;
}

}  // namespace sf::test
