#pragma once
// The service's own report of what this machine can run.
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "host/errors.hpp"
#include "host/host.hpp"
#include "util/result.hpp"

namespace sf::host {

// Runs `"$HOME/.local/bin/sallowfen" doctor --json` in the guest and parses everything it printed
// as one JSON value.
boost::asio::awaitable<Result<nlohmann::ordered_json, HostError>> host_doctor(const Host& host);

}  // namespace sf::host
