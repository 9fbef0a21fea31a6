// The forms the MCP server's launch command takes: the configuration entry, the pairs of the report,
// the "mcp add" arguments and Cursor's install link.
#include <gtest/gtest.h>

#include "agents/agents.hpp"
#include "util/base64.hpp"

namespace sf::agents {
namespace {
using json = nlohmann::ordered_json;

// Two launch specs shared by the tests below: a command, its arguments in order, and environment
// pairs. The first has no pairs and the second has one.
const host::McpServerSpec wsl = {"C:\\Windows\\System32\\wsl.exe",
                                 {"-d", "Sallowfen", "-u", "sallowfen", "--cd", "~", "-e",
                                  "/home/sallowfen/.local/bin/sallowfen", "mcp"},
                                 {}};
const host::McpServerSpec lima = {"/data/lima-1.0/bin/limactl",
                                  {"shell", "--workdir", "/", "sallowfen", "sh", "-c", "exec \"$HOME/.local/bin/sallowfen\" mcp"},
                                  {{"LIMA_HOME", "/Users/ada/.sallowfen-lima"}}};

TEST(EntryForms, WithoutEnvironment) {
  // With no environment the entry leaves out the "env" key, while the pairs form below still
  // carries an empty array.
  EXPECT_EQ(agents::mcp_spec_json(wsl).dump(),
            R"({"command":"C:\\Windows\\System32\\wsl.exe","args":["-d","Sallowfen","-u","sallowfen","--cd","~","-e","/home/sallowfen/.local/bin/sallowfen","mcp"]})");
  EXPECT_EQ(mcp_spec_pairs(wsl)["env"], json::array());
  // The third argument is the flag written before each variable. A scope becomes "--scope" and its
  // value, and "--" ends the tool's options so the launch command and its arguments follow
  // unchanged.
  EXPECT_EQ(cli_add_args(wsl, "user", "--env"),
            (std::vector<std::string>{"mcp", "add", "sallowfen", "--scope", "user", "--",
                                      "C:\\Windows\\System32\\wsl.exe", "-d", "Sallowfen", "-u", "sallowfen", "--cd",
                                      "~", "-e", "/home/sallowfen/.local/bin/sallowfen", "mcp"}));
  // A path with a space and no arguments stays one unquoted element, and a missing scope drops
  // "--scope" altogether.
  const host::McpServerSpec bare = {"/bin/with space/sallowfen", {}, {}};
  EXPECT_EQ(agents::mcp_spec_json(bare).dump(), R"({"command":"/bin/with space/sallowfen","args":[]})");
  EXPECT_EQ(cli_add_args(bare, std::nullopt, "--env"),
            (std::vector<std::string>{"mcp", "add", "sallowfen", "--", "/bin/with space/sallowfen"}));
}

TEST(EntryForms, WithEnvironment) {
  EXPECT_EQ(agents::mcp_spec_json(lima)["env"].dump(), R"({"LIMA_HOME":"/Users/ada/.sallowfen-lima"})");
  // Each variable becomes the flag followed by NAME=value, placed after the scope and before "--".
  EXPECT_EQ(cli_add_args(lima, "user", "--env"),
            (std::vector<std::string>{"mcp", "add", "sallowfen", "--scope", "user", "--env",
                                      "LIMA_HOME=/Users/ada/.sallowfen-lima", "--", "/data/lima-1.0/bin/limactl",
                                      "shell", "--workdir", "/", "sallowfen", "sh", "-c",
                                      "exec \"$HOME/.local/bin/sallowfen\" mcp"}));
  // A repeated name: one key (first place, last value) in the entry, both pairs elsewhere.
  const host::McpServerSpec repeated = {"c", {}, {{"A", "1"}, {"B", "x = y"}, {"A", "2"}}};
  EXPECT_EQ(agents::mcp_spec_json(repeated)["env"].dump(), R"({"A":"2","B":"x = y"})");
  // The pairs form keeps every pair in order as two-element arrays, and the arguments form gives
  // each pair its own flag, leaving a value with spaces and '=' unquoted.
  EXPECT_EQ(mcp_spec_pairs(repeated).dump(), R"({"command":"c","args":[],"env":[["A","1"],["B","x = y"],["A","2"]]})");
  EXPECT_EQ(cli_add_args(repeated, std::nullopt, "--env"),
            (std::vector<std::string>{"mcp", "add", "sallowfen", "--env", "A=1", "--env", "B=x = y", "--env", "A=2",
                                      "--", "c"}));
}

TEST(EntryForms, CursorLinkCarriesTheEntryInBase64) {
  const host::McpServerSpec spec = {"/h\u00e9/sallowfen", {"mcp"}, {}};
  const std::string link = cursor_install_link(spec);
  const std::string prefix = "cursor://anysphere.cursor-deeplink/mcp/install?name=sallowfen&config=";
  ASSERT_TRUE(link.starts_with(prefix)) << link;
  // What follows the prefix is the entry in base64, with its three non-alphanumeric characters
  // percent-encoded.
  std::string config = link.substr(prefix.size());
  // +, / and = are percent-encoded; nothing else is.
  EXPECT_EQ(config.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%"),
            std::string::npos);
  for (const auto& [encoded, plain] : {std::pair{"%2B", "+"}, {"%2F", "/"}, {"%3D", "="}}) {
    // Each search starts again from the beginning, and the loop ends because no replacement
    // contains '%'.
    for (auto at = config.find(encoded); at != std::string::npos; at = config.find(encoded)) config.replace(at, 3, plain);
  }
  // The é must come back as its two UTF-8 bytes, so the entry decodes byte for byte.
  EXPECT_EQ(decode_base64(config).value(), "{\"command\":\"/h\u00e9/sallowfen\",\"args\":[\"mcp\"]}");
  // 43 = 3 × 14 + 1, so the last base64 group holds one byte and ends in two '=' signs, each
  // written as %3D.
  EXPECT_TRUE(link.ends_with("%3D")) << "the entry's 43 bytes need padding";
}

TEST(EntryForms, ConnectOutcome) {
  // The state is written with a hyphen (not-found), and an absent link becomes null rather than a
  // missing key.
  EXPECT_EQ(outcome_json({AgentState::found, std::nullopt, true}).dump(),
            R"({"state":"found","open":null,"restart":true})");
  EXPECT_EQ(outcome_json({AgentState::not_found, "cursor://x", false}).dump(),
            R"({"state":"not-found","open":"cursor://x","restart":false})");
}

}  // namespace
}  // namespace sf::agents
