#pragma once
// The error values of the host layer and their display texts.
#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

#include "pins/download.hpp"

namespace sf::host {

struct IoError {
  std::string label;
  std::error_code cause;
};
struct FailedError {
  std::string what;
  std::string status;
  std::string output;
};
struct MessageError {
  std::string text;
};
using HostError = std::variant<pins::DownloadError, IoError, FailedError, MessageError>;

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_with_reason(int status);

std::string display(const pins::DownloadError& e);
std::string display(const HostError& e);

}  // namespace sf::host
