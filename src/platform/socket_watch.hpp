#pragma once
// Readiness waits on a socket that another library owns and reads, writes and closes itself (the
// HTTP client's libcurl): the watch only says when the socket can be read or written.
#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "util/result.hpp"

namespace sf::platform {

#ifdef _WIN32
using native_socket_t = std::uintptr_t;  // a SOCKET
#else
using native_socket_t = int;
#endif

enum class Readiness { read, write };

class SocketWatch {
 public:
  struct Impl;
  explicit SocketWatch(std::unique_ptr<Impl> impl);
  SocketWatch(SocketWatch&&) noexcept;
  SocketWatch& operator=(SocketWatch&&) noexcept;
  // Lets go of the socket as release() does; never closes it.
  ~SocketWatch();

  // Whether the socket is ready now, without waiting.
  bool ready(Readiness r) const;
  // Calls `done` on the watch's executor once the socket is ready, or with operation_aborted once
  // the watch lets go of it. One wait of each kind at a time.
  void async_wait(Readiness r, std::function<void(boost::system::error_code)> done);
  // Ends the pending waits (operation_aborted) and lets go of the socket, which stays open.
  void release();

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts watching `socket`, with completions on `executor`.
Result<SocketWatch, boost::system::error_code> watch_socket(boost::asio::any_io_executor executor,
                                                            native_socket_t socket);

}  // namespace sf::platform
