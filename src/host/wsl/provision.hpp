#pragma once
// Making the application's own WSL distribution ready.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string_view>

#include "host/errors.hpp"
#include "host/progress.hpp"
#include "util/result.hpp"

namespace sf::host {

// Whether `Sallowfen` is among the lines of a `wsl.exe --list --quiet` answer.
bool lists_distribution(std::string_view listing);

// True when wsl.exe lists the distribution; a failing listing counts as empty.
boost::asio::awaitable<bool> distribution_exists();

boost::asio::awaitable<Result<Unit, HostError>> provision_wsl(const std::filesystem::path& data_dir,
                                                              const ProgressSink& sink);

}  // namespace sf::host
