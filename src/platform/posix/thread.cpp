/*
 * Runs a job to completion on a thread of its own, with a chosen stack size and name, while the
 * caller blocks until it ends. An exception the job throws is caught on that thread and thrown
 * again in the caller.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <exception>

namespace sf::platform {
namespace {

struct Job {
  const char* name;
  const std::function<void()>* run;
  std::exception_ptr failure;
};

void* run_job(void* p) {
  auto* job = static_cast<Job*>(p);
#if defined(__GLIBC__)
  pthread_setname_np(pthread_self(), job->name);
#endif
  try {
    (*job->run)();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

struct Attributes {
  pthread_attr_t attr;
  // The result of init is kept, so that destroy runs only on attributes that were initialised.
  int error = pthread_attr_init(&attr);
  ~Attributes() {
    if (error == 0) pthread_attr_destroy(&attr);
  }
};

}  // namespace

std::error_code run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& job) {
  Attributes attributes;
  int rc = attributes.error;
  if (rc == 0) rc = pthread_attr_setstacksize(&attributes.attr, stack_bytes);
  // The state lives on the caller's stack; the join below keeps it alive for as long as the thread
  // uses it.
  Job state{name, &job, nullptr};
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attributes.attr, run_job, &state);
  if (rc != 0) return {rc, std::generic_category()};
  pthread_join(thread, nullptr);
  if (state.failure) std::rethrow_exception(state.failure);
  return {};
}

}  // namespace sf::platform
