/*
 * Renders each shared error kind as the text shown for it.
 */
#include "util/error.hpp"

namespace sf {

std::string display(const IoError& e) { return e.label + ": " + e.cause.message(); }

std::string display(const FailedError& e) {
  // An exit status, when present, goes in parentheses before the colon.
  return e.what + (e.status ? " failed (" + *e.status + "): " : std::string(" failed: ")) + e.output;
}

std::string display(const MessageError& e) { return e.text; }

}  // namespace sf
