#pragma once
// The error values of the host layer and their display texts.
#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace sf::host {

struct DownloadRequest {
  std::string url;
  std::string cause;  // the HTTP client's error text
};
struct DownloadStatus {
  std::string url;
  int status;
};
struct DownloadDigest {
  std::string url;
  std::string actual;
  std::string expected;
};
struct DownloadWrite {
  std::string path;
  std::error_code cause;
};
using DownloadError = std::variant<DownloadRequest, DownloadStatus, DownloadDigest, DownloadWrite>;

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
using HostError = std::variant<DownloadError, IoError, FailedError, MessageError>;

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_with_reason(int status);

std::string display(const DownloadError& e);
std::string display(const HostError& e);

}  // namespace sf::host
