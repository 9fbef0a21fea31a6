#include "host/wsl/provision.hpp"

#include "host/host.hpp"
#include "host/wsl/runner.hpp"
#include "util/text.hpp"

namespace sf::host {

bool lists_distribution(std::string_view listing) {
  while (!listing.empty()) {
    const auto lf = listing.find('\n');
    if (text::trim_white_space(listing.substr(0, lf)) == wsl_distribution) return true;
    listing = lf == std::string_view::npos ? std::string_view{} : listing.substr(lf + 1);
  }
  return false;
}

boost::asio::awaitable<bool> distribution_exists() {
  const std::vector<std::string> args{"--list", "--quiet"};
  const std::string_view label = "listing WSL distributions";
  auto listing = co_await run_wsl(args, label);
  co_return listing && lists_distribution(*listing);
}

boost::asio::awaitable<Result<Unit, HostError>> provision_wsl(const std::filesystem::path&, const ProgressSink&) {
  const std::vector<std::string> status{"--status"};
  const std::string_view label = "checking WSL";
  if (!co_await run_wsl(status, label))
    co_return Err(HostError(MessageError{"Windows Subsystem for Linux is not on, and this build cannot turn it on yet"}));
  if (co_await distribution_exists()) co_return Unit{};
  co_return Err(HostError(MessageError{"this build cannot make the Sallowfen WSL distribution yet"}));
}

}  // namespace sf::host
