#include "platform/thread.hpp"

#include <windows.h>
#include <process.h>

#include <cerrno>
#include <cstdint>
#include <exception>

#include "platform/file_handle.hpp"

namespace sf::platform {
namespace {

struct Job {
  const std::function<void()>* run;
  std::exception_ptr failure;
};

unsigned __stdcall run_job(void* p) {
  auto* job = static_cast<Job*>(p);
  try {
    (*job->run)();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return 0;
}

}  // namespace

// The name is left unset: SetThreadDescription is missing before Windows 10 1607.
std::error_code run_on_thread(std::size_t stack_bytes, const char*, const std::function<void()>& job) {
  Job state{&job, nullptr};
  // _beginthreadex rather than CreateThread, so the C runtime is set up for the thread.
  const std::uintptr_t started = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_job, &state,
                                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (started == 0) return {errno, std::generic_category()};
  const FileHandle thread(reinterpret_cast<HANDLE>(started));
  ::WaitForSingleObject(thread.get(), INFINITE);
  if (state.failure) std::rethrow_exception(state.failure);
  return {};
}

}  // namespace sf::platform
