#include "platform/allocator.hpp"

namespace sf::platform {

// The Windows heap keeps freed blocks for reuse on its own, and gives them back on its own too.
void tune_allocator() {}
void return_free_memory() {}

}  // namespace sf::platform
