// The memory that agents_list's reads of large agent configurations leave behind: four
// configurations of 16 MB (Claude Code's, Claude Desktop's, Cursor's and VS Code's), eight lists at
// once on the program's runtime, in two rounds. Prints the process's PSS before, at the peak of
// each round, when its lists have answered, and a few seconds later, once the program has given
// back what they left.
#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agents/agents.hpp"
#include "platform/allocator.hpp"
#include "platform/runtime.hpp"
#include "support/temp_home.hpp"

namespace {

namespace asio = boost::asio;

constexpr int lists = 8;
constexpr int rounds = 2;
constexpr auto settle = std::chrono::seconds(5);

double pss_mib() {
  std::ifstream in("/proc/self/smaps_rollup");
  for (std::string key; in >> key;) {
    long kib = 0;
    if (key == "Pss:" && in >> kib) return static_cast<double>(kib) / 1024;
  }
  return 0;
}

// A configuration as large as the program reads: its servers and a long history of short entries,
// as Claude Code keeps in its own file.
std::string configuration(std::string_view top_key) {
  std::string text = "{\n  \"" + std::string(top_key) + "\": {},\n  \"history\": [\n";
  const std::string item = "    \"" + std::string(60, 'h') + "\",\n";
  while (text.size() + item.size() + 16 < 16'000'000) text += item;
  text += "    \"last\"\n  ]\n}\n";
  return text;
}

}  // namespace

int main() {
  sf::platform::tune_allocator();  // as the program does at start
  sf::test::TempHome home;
  sf::test::write_file(home.path() / ".claude.json", configuration("mcpServers"));
  sf::test::write_file(sf::agents::claude_desktop_config_path().value(), configuration("mcpServers"));
  sf::test::write_file(sf::agents::cursor_config_path().value(), configuration("mcpServers"));
  sf::test::write_file(sf::agents::vscode_config_path().value(), configuration("servers"));

  sf::platform::Runtime runtime;
  std::printf("agents_list: %d at once over four configurations of 16 MB, %d rounds\n", lists, rounds);
  std::printf("PSS before: %.0f MiB\n", pss_mib());
  for (int round = 1; round <= rounds; ++round) {
    std::atomic<bool> listing = true;
    std::atomic<double> peak = 0;
    std::thread sampler([&] {
      while (listing) {
        peak = std::max(peak.load(), pss_mib());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::atomic<int> answered = 0;
    for (int k = 0; k < lists; ++k)
      asio::co_spawn(runtime.executor(), sf::agents::agents_list(runtime.blocking_executor()),
                     [&answered](std::exception_ptr, std::string) { ++answered; });
    while (answered < lists) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    listing = false;
    sampler.join();
    const double at_answer = pss_mib();
    std::this_thread::sleep_for(settle);
    std::printf("round %d: peak %.0f MiB, when all had answered %.0f MiB, %lld s later %.0f MiB\n", round,
                peak.load(), at_answer, static_cast<long long>(settle.count()), pss_mib());
  }
}
