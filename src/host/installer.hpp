#pragma once
// The guest script that downloads the pinned installer of the service's tool, checks its SHA-256
// and runs it without starting the service.
#include <string>
#include <string_view>

#include "host/errors.hpp"
#include "util/result.hpp"

namespace sf::host {

// From the compiled-in pins.
Result<std::string, HostError> installer_script();

// Fails with a Message naming `version` when the digest is not 64 bytes long; the URL and digest
// go in verbatim between single quotes.
Result<std::string, HostError> installer_script(std::string_view version, std::string_view installer_url,
                                                std::string_view installer_sha256);

}  // namespace sf::host
