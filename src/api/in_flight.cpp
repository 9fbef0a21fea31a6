#include "api/in_flight.hpp"

namespace sf::api {

void abort_task(AbortHandle& handle) {
  std::function<void()> cancel;
  {
    std::lock_guard lk(handle.lock);
    handle.aborted = true;
    cancel = std::move(handle.cancel_transfer);
  }
  if (cancel) cancel();
}

std::shared_ptr<AbortHandle> InFlight::enter(std::uint64_t id) {
  auto handle = std::make_shared<AbortHandle>();
  std::lock_guard lk(lock_);
  entries_.insert_or_assign(id, handle);
  return handle;
}

void InFlight::leave(std::uint64_t id, const std::shared_ptr<AbortHandle>& handle) {
  std::lock_guard lk(lock_);
  if (auto it = entries_.find(id); it != entries_.end() && it->second == handle) entries_.erase(it);
}

std::shared_ptr<AbortHandle> InFlight::take(std::uint64_t id) {
  std::lock_guard lk(lock_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  auto handle = std::move(it->second);
  entries_.erase(it);
  return handle;
}

bool InFlight::empty() const {
  std::lock_guard lk(lock_);
  return entries_.empty();
}

}  // namespace sf::api
