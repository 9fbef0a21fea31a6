#include "platform/file_handle.hpp"

#include <unistd.h>

namespace sf::platform {

void FileHandle::reset() {
  // close(2) releases the descriptor even when it reports EINTR on Linux: never retry.
  if (h_ != invalid_handle) ::close(h_);
  h_ = invalid_handle;
}

}  // namespace sf::platform
