#pragma once
// A thread whose stack size the caller chooses, which the standard library's threads cannot do.
#include <cstddef>
#include <functional>
#include <system_error>

namespace sf::platform {

// Runs `job` on a new thread with a stack of `stack_bytes`, named `name` where the system keeps
// thread names (at most 15 characters), and waits for it to end. What `job` throws is thrown
// again here, on the caller's thread. The error is the system's when the thread cannot be made.
std::error_code run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& job);

}  // namespace sf::platform
