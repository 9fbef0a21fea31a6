#include "selftest/report.hpp"

#include <cstdio>

#include "platform/build_info.hpp"
#include "platform/files.hpp"
#include "platform/replace_file.hpp"

namespace sf::selftest {
namespace {

// One write, so lines of the run never interleave mid-line; a lost standard error is ignored.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The file a chain of links ends at (the path itself when it is no link). A link whose target is
// missing names the file to create.
std::filesystem::path link_target(std::filesystem::path path) {
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return path;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

}  // namespace

std::uint64_t ms_since(Clock::time_point since) {
  const auto elapsed = Clock::now() - since;
  if (elapsed <= Clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

SelfTestReport new_report(host::HostKind kind) {
  SelfTestReport report = SelfTestReport::object();
  report["platform"] = platform::build_os;
  report["arch"] = platform::build_arch;
  report["layer"] = host::display_name(kind);
  report["steps"] = SelfTestReport::array();
  return report;
}

void self_test_progress(const host::Progress& progress) {
  print_line("[self-test] " + std::string(progress.step) + ": " + progress.detail + "\n");
}

void record_step(SelfTestReport& report, std::string_view step, Clock::time_point started,
                 nlohmann::ordered_json detail) {
  const std::uint64_t ms = ms_since(started);
  print_line("[self-test] " + std::string(step) + ": " + std::to_string(ms) + " ms " + compact(detail) + "\n");
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["step"] = step;
  record["ms"] = ms;
  record["detail"] = std::move(detail);
  report.at("steps").push_back(std::move(record));
}

std::string compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string report_text(const SelfTestReport& report) {
  return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool write_report(const std::filesystem::path& target, std::string_view text) {
  namespace fs = std::filesystem;
  // A pipe, a terminal, /dev/stdout or /dev/null is written as it is: replacing such a node with a
  // file would lose the report for its reader (or, run as root, break a system device).
  std::error_code ec;
  const fs::file_status existing = fs::status(target, ec);
  if (!ec && fs::exists(existing) && !fs::is_regular_file(existing)) {
    if (fs::is_directory(existing)) return false;
    std::FILE* node = platform::open_file(target, "wb");
    if (node == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), node) == text.size();
    return std::fclose(node) == 0 && ok;
  }

  const fs::path file = link_target(target);
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..") return false;

  // A report that replaces a file of the user's keeps that file's permissions; a new one gets the
  // usual ones (0666 less the umask).
  const fs::file_status old = fs::symlink_status(file, ec);
  const std::optional<unsigned> mode =
      !ec && fs::is_regular_file(old) ? std::optional<unsigned>(static_cast<unsigned>(old.permissions() & fs::perms::mask))
                                      : std::nullopt;
  return !platform::replace_file(file, text, mode, "." + name + ".");
}

}  // namespace sf::selftest
