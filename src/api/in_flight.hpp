#pragma once
// The proxy's table of requests in flight: each api_fetch whose work has not ended, by the id the
// page chose, with the handle that aborts it and the page that started it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace sf::api {

// The page that started a request, as an address no other page has while its requests run (the
// page's link, which each request's channel keeps alive); nullptr for none.
using Owner = const void*;

struct AbortHandle {
  Owner owner = nullptr;
  std::atomic<bool> aborted{false};
  std::mutex lock;
  std::function<void()> cancel_transfer;  // set while the task has a transfer under way
};

// Sets the flag and cancels the transfer under way; the task sends nothing more.
void abort_task(AbortHandle& handle);

// Hash of the table, seeded per process: the page chooses the ids.
struct RequestIdHash {
  std::size_t operator()(std::uint64_t id) const noexcept {
    static const std::uint64_t seed = [] {
      std::random_device rd;
      return std::uint64_t{rd()} << 32 | rd();
    }();
    std::uint64_t z = id ^ seed;  // the splitmix64 finaliser
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(z ^ (z >> 31));
  }
};

class InFlight {
 public:
  // A fresh handle under `id`. A handle it replaces is not aborted: that request runs on, only no
  // longer abortable by its id.
  std::shared_ptr<AbortHandle> enter(std::uint64_t id, Owner owner = nullptr);
  // The request has ended. Its id's entry goes only while it is still `handle`: a later request
  // that reused the id stays abortable.
  void leave(std::uint64_t id, const std::shared_ptr<AbortHandle>& handle);
  // Takes the entry out; nothing when the id is not in flight.
  std::shared_ptr<AbortHandle> take(std::uint64_t id);
  // Aborts every request of `owner` that has not ended, also those whose id a later request took.
  void abort_owned_by(Owner owner);
  bool empty() const;

  // Responses that run long (they have held their connection of the pool for a while). One may be
  // held only while fewer than `limit` others are, so that such responses can never take the
  // connections the page's other requests need. False when the limit is reached.
  bool try_hold(std::size_t limit);
  void release_hold();

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::uint64_t, std::shared_ptr<AbortHandle>, RequestIdHash> entries_;
  std::unordered_set<std::shared_ptr<AbortHandle>> running_;  // every request not yet ended
  std::atomic<std::size_t> held_{0};
};

}  // namespace sf::api
