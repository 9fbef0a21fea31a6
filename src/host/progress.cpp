/*
 * Adapts a pinned download's byte callback into "download" progress reports on a host sink.
 */
#include "host/progress.hpp"

namespace sf::host {

pins::ByteProgress download_progress(ProgressSink sink, std::string detail) {
  return [sink = std::move(sink), detail = std::move(detail)](std::uint64_t done, std::optional<std::uint64_t> total) {
    sink(Progress{"download", detail, done, total});
  };
}

}  // namespace sf::host
