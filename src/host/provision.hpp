#pragma once
// Making the Linux guest of the host kind ready before the service is looked for.
#include <boost/asio/awaitable.hpp>

#include "host/errors.hpp"
#include "host/host.hpp"
#include "host/progress.hpp"
#include "util/result.hpp"

namespace sf::host {

boost::asio::awaitable<Result<Unit, HostError>> provision(const Host& host, const ProgressSink& sink);

}  // namespace sf::host
