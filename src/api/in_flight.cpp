/*
 * Tracks requests in flight by the id the page chose, each with an abort handle, plus a set of
 * every handle not yet ended. That set lets abort_owned_by still reach a request after its id was
 * reused or taken. enter adds the handle to both, leave removes it from both, and take removes
 * only the id's entry. A separate atomic counter limits how many long-held responses run at once.
 */
#include "api/in_flight.hpp"

#include <vector>

namespace sf::api {

void abort_task(AbortHandle& handle) {
  std::function<void()> cancel;
  {
    std::lock_guard lk(handle.lock);
    handle.aborted = true;
    // Moving the callback out leaves the handle empty, so a second abort finds nothing to cancel.
    cancel = std::move(handle.cancel_transfer);
  }
  // Runs after the handle's lock is released, so the callback never runs under it.
  if (cancel) cancel();
}

std::shared_ptr<AbortHandle> InFlight::enter(std::uint64_t id, Owner owner) {
  auto handle = std::make_shared<AbortHandle>();
  handle->owner = owner;
  std::lock_guard lk(lock_);
  entries_.insert_or_assign(id, handle);
  running_.insert(handle);
  return handle;
}

void InFlight::leave(std::uint64_t id, const std::shared_ptr<AbortHandle>& handle) {
  std::lock_guard lk(lock_);
  if (auto it = entries_.find(id); it != entries_.end() && it->second == handle) entries_.erase(it);
  running_.erase(handle);
}

std::shared_ptr<AbortHandle> InFlight::take(std::uint64_t id) {
  std::lock_guard lk(lock_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  auto handle = std::move(it->second);
  entries_.erase(it);
  return handle;
}

void InFlight::abort_owned_by(Owner owner) {
  std::vector<std::shared_ptr<AbortHandle>> owned;
  {
    std::lock_guard lk(lock_);
    for (const auto& handle : running_)
      if (handle->owner == owner) owned.push_back(handle);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second->owner == owner)
        it = entries_.erase(it);
      else
        ++it;
    }
  }
  // Outside the table's lock: a cancellation takes the handle's own.
  for (const auto& handle : owned) abort_task(*handle);
}

bool InFlight::empty() const {
  std::lock_guard lk(lock_);
  return entries_.empty();
}

bool InFlight::try_hold(std::size_t limit) {
  std::size_t now = held_.load();
  do {
    if (now >= limit) return false;
  } while (!held_.compare_exchange_weak(now, now + 1));
  return true;
}

void InFlight::release_hold() { held_.fetch_sub(1); }

}  // namespace sf::api
