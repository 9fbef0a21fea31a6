#pragma once
// The stand-ins for the agent tools' programs (claude, code, codex) and the URL opener (xdg-open),
// as tests use them: links to tests/standin/agents/agent-tool in a folder of the test's HOME that
// comes first on PATH, a log of their calls and a mode file.
#include <filesystem>
#include <string>
#include <vector>

namespace sf::test {

// Puts the named stand-ins into HOME/agent-bin and makes PATH that folder followed by the system's
// /usr/bin and /bin (so nothing of the machine's own agent tools is found). Yields the folder.
std::filesystem::path install_agent_standins(const std::filesystem::path& home,
                                             const std::vector<std::string>& names = {"claude", "code", "codex",
                                                                                      "xdg-open"});

// Replaces HOME/.agent-standins/modes.json (see agent-tool for its keys).
void set_agent_modes(const std::filesystem::path& home, const std::string& json);

// The argv of every call so far, oldest first, the program's name first.
std::vector<std::vector<std::string>> agent_calls(const std::filesystem::path& home);

// The process id of every call so far, oldest first.
std::vector<int> agent_pids(const std::filesystem::path& home);

}  // namespace sf::test
