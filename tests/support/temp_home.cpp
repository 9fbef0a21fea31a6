/*
 * Creates unique temporary directories and a per-test HOME that repoints HOME and the XDG folders
 * through an EnvScope, then deletes the folder. ScopedEnv records a variable's earlier value and
 * puts it back on destruction; EnvScope stacks these. Whole files are read and written in binary
 * mode.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sf::test {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp fills in the trailing XXXXXX in place, so tmpl becomes the created path, e.g.
  // "sf-home-" followed by six generated characters.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

TempHome::TempHome() : root_(make_temp_dir("sf-home")) {
  env_.set("HOME", root_.string());
  env_.set("XDG_CONFIG_HOME", (root_ / ".config").string());
  env_.set("XDG_DATA_HOME", (root_ / ".local/share").string());
  env_.set("XDG_CACHE_HOME", (root_ / ".cache").string());
  // Unset so a value from the environment running the tests does not reach the test.
  env_.set("SALLOWFEN_CONFIG", std::nullopt);
  env_.set("APPIMAGE", std::nullopt);
  // Unchanged here, but put back at the end: tests put stand-ins kept in this HOME first on PATH.
  const char* path = std::getenv("PATH");
  // An unset PATH stays unset and is restored as unset.
  env_.set("PATH", path != nullptr ? std::optional<std::string>(path) : std::nullopt);
}

TempHome::~TempHome() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

namespace {
void set_or_unset(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}
}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // An unset variable leaves before_ empty, so the destructor unsets it again rather than setting
  // it to "".
  if (const char* before = std::getenv(name_.c_str())) before_ = before;
  set_or_unset(name_, value);
}

ScopedEnv::~ScopedEnv() { set_or_unset(name_, before_); }

// Popping from the back restores newest first. With HOME set to A and then to B, the second entry
// puts back A and the first then puts back the original value.
EnvScope::~EnvScope() {
  while (!kept_.empty()) kept_.pop_back();
}

void EnvScope::set(std::string name, const std::optional<std::string>& value) {
  kept_.push_back(std::make_unique<ScopedEnv>(std::move(name), value));
}

std::string read_file(const std::filesystem::path& p) {
  // A missing or unreadable file yields an empty string rather than an error.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace sf::test
