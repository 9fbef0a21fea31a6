#include "shell/opener.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "platform/process.hpp"

namespace sf::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point: the last star seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_allowed(std::string_view url, const std::vector<UrlPattern>& allowed) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  const boost::urls::url_view u = *parsed;
  if (u.scheme_id() != boost::urls::scheme::https || u.has_userinfo()) return false;
  if (u.has_port() && u.port() != "443") return false;
  if (u.host_type() != boost::urls::host_type::name) return false;
  std::string host = u.host();
  for (auto& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string path = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  for (const auto& a : allowed) {
    if (a.host == host && glob_match(a.path, path)) return true;
  }
  return false;
}

namespace {

// The run script marks everything the program starts with this variable, and stops whatever
// carries it when the run ends.
constexpr const char* run_mark = "SF_RUN";

platform::Command opener_command(std::string url) {
  platform::Command cmd;
  cmd.program = "xdg-open";
  cmd.args = {std::move(url)};
  cmd.env[run_mark] = std::nullopt;
  return cmd;
}

// Null streams: the program the opener starts keeps the opener's streams, as one started from a
// terminal keeps the terminal. Pipes of ours would hold a wait for the opener until that program
// ends, and once closed would fail its writes.
Result<platform::Spawned, std::error_code> spawn_opener(std::string url) {
  return platform::spawn(opener_command(std::move(url)), platform::Stdio::null(), platform::Stdio::null(),
                         platform::Stdio::null());
}

}  // namespace

boost::asio::awaitable<Result<Unit, std::string>> open_with_system(std::string url) {
  auto started = spawn_opener(std::move(url));
  if (!started) co_return Err("xdg-open: " + started.error().message());
  auto ended = co_await platform::wait(started->child);
  if (!ended) co_return Err("xdg-open: " + ended.error().message());
  if (succeeded(*ended)) co_return Unit{};
  co_return Err("xdg-open failed (" + exit_status_text(*ended) + ")");
}

Result<Unit, std::string> start_opener(std::string url) {
  // The child is let go of: its status is collected when it ends.
  auto started = spawn_opener(std::move(url));
  if (!started) return Err(started.error().message());
  return Unit{};
}

}  // namespace sf::shell
