#pragma once
// The proxy's table of requests in flight: each api_fetch whose work has not ended, by the id the
// page chose, with the handle that aborts it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>

namespace sf::api {

struct AbortHandle {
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
  // longer abortable.
  std::shared_ptr<AbortHandle> enter(std::uint64_t id);
  // Removes the entry only while it is still `handle`: a later request that reused the id stays
  // abortable.
  void leave(std::uint64_t id, const std::shared_ptr<AbortHandle>& handle);
  // Takes the entry out; nothing when the id is not in flight.
  std::shared_ptr<AbortHandle> take(std::uint64_t id);
  bool empty() const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::uint64_t, std::shared_ptr<AbortHandle>, RequestIdHash> entries_;
};

}  // namespace sf::api
