#pragma once
// The stand-in limactl for one data directory: installed as the unpacked Lima would hold it, or as
// the pinned archive waiting in the data directory, with a log of every call and its machine's
// state as files under LIMA_HOME. The variables it sets are put back as they were when it goes.
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/lima/paths.hpp"
#include "host/lima/provision.hpp"
#include "pins/pins.hpp"
#include "support/standin.hpp"
#include "support/temp_home.hpp"

namespace sf::test {

class LimaStandin {
 public:
  explicit LimaStandin(std::filesystem::path data_dir) : data_(std::move(data_dir)) {
    std::filesystem::create_directories(data_);
    env_.set("SF_LIMA_LOG", log_path().string());
    for (const char* name : {"SF_LIMA_START_FAIL", "SF_LIMA_HA_LINES", "SF_LIMA_HA_CRLF", "LIMA_HOME"})
      env_.set(name, std::nullopt);
  }

  // The fixture release the stand-in pins name, as the release server serves it.
  static std::filesystem::path release_archive() {
    return standin_dir() / "release" / ("lima-" + pins::pins().lima.version + "-Darwin-x86_64.tar.gz");
  }

  // Lima as an earlier start left it unpacked.
  void install() const {
    const auto limactl = host::limactl_path(data_);
    std::filesystem::create_directories(limactl.parent_path());
    std::filesystem::create_symlink(SF_SOURCE_DIR "/tests/standin/lima/limactl", limactl);
  }
  // The pinned archive already downloaded.
  void place_archive() const { std::filesystem::copy_file(release_archive(), host::lima_archive(data_)); }

  std::filesystem::path instance() const { return host::lima_home_dir(data_) / host::lima_instance; }
  std::filesystem::path guest_home() const { return instance() / "home"; }
  // A machine Lima knows, with what `list` prints for it.
  void make_machine(const std::string& status) const {
    write_file(instance() / "lima.yaml", "made earlier\n");
    write_file(instance() / "status", status);
  }

  std::filesystem::path log_path() const { return data_.parent_path() / "limactl.log"; }
  // One entry per call: {"argv": [...], "LIMA_HOME": value or null}.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(log_path()));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<nlohmann::json> argvs() const {
    std::vector<nlohmann::json> out;
    for (const auto& call : calls()) out.push_back(call["argv"]);
    return out;
  }

 private:
  std::filesystem::path data_;
  EnvScope env_;
};

}  // namespace sf::test
