#pragma once
// The self-test's agent checks: the service's MCP server registered with one agent tool, read
// back by detection, and for Claude Code confirmed by its own listing.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "agents/agents.hpp"
#include "host/host.hpp"
#include "selftest/report.hpp"
#include "util/result.hpp"

namespace sf::selftest {

inline constexpr std::chrono::steady_clock::duration claude_list_limit = std::chrono::seconds(180);

// Records "agent connected" and, for Claude Code, "agent reaches sallowfen"; fails with the
// first failure's text. A `claude mcp list` still running after `list_limit` is killed and reaped.
boost::asio::awaitable<Result<Unit, std::string>> run_agent_checks(
    SelfTestReport& report, agents::Agent agent, host::Host host,
    std::chrono::steady_clock::duration list_limit = claude_list_limit);

// The first line that begins with "sallowfen:" (a CR before its LF is not part of it).
std::optional<std::string_view> find_server_line(std::string_view listing);

}  // namespace sf::selftest
