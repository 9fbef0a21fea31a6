#include "platform/allocator.hpp"

namespace sf::platform {

// The Windows heap keeps freed blocks for reuse on its own.
void tune_allocator() {}

}  // namespace sf::platform
