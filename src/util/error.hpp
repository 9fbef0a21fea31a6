#pragma once
// The failures every layer names alike, each with its one display text. A layer's own error
// variant lists these beside the cases only it has.
#include <optional>
#include <string>
#include <system_error>

namespace sf {

// A call to the system failed: "{label}: {the system's text}".
struct IoError {
  std::string label;
  std::error_code cause;
};

// A child program ended in failure: "{what} failed ({status}): {output}", or "{what} failed:
// {output}" where the layer shows no exit status.
struct FailedError {
  std::string what;
  std::optional<std::string> status;
  std::string output;
};

// A finished sentence, shown as it is.
struct MessageError {
  std::string text;
};

std::string display(const IoError& e);
std::string display(const FailedError& e);
std::string display(const MessageError& e);

}  // namespace sf
