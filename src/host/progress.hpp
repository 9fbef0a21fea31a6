#pragma once
// Progress reports of a bring-up, delivered in step order to one sink.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pins/download.hpp"

namespace sf::host {

struct Progress {
  const char* step;  // a fixed id: "prepare", "wsl", "download", "vm", "check", "install", "start", "ready"
  std::string detail;
  std::optional<std::uint64_t> done;
  std::optional<std::uint64_t> total;
};

// Called synchronously from the bring-up task; it cannot fail the bring-up.
using ProgressSink = std::function<void(const Progress&)>;

// A pinned download's byte counts as "download" progress with `detail`.
pins::ByteProgress download_progress(ProgressSink sink, std::string detail);

}  // namespace sf::host
