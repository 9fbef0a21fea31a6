#pragma once
// The error values of the host layer and their display texts.
#include <string>
#include <variant>

#include "pins/download.hpp"
#include "util/error.hpp"

namespace sf::host {

// A FailedError of this layer always has its exit-status text.
using HostError = std::variant<pins::DownloadError, IoError, FailedError, MessageError>;

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_with_reason(int status);

std::string display(const pins::DownloadError& e);
std::string display(const HostError& e);

}  // namespace sf::host
