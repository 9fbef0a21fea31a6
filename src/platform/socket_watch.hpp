#pragma once
// Readiness waits on a socket that another library owns and reads, writes and closes itself (the
// HTTP client's libcurl): the watch only says when the socket can be read or written. And keeping
// what that library opens from child processes: its connections are opened here, and the
// descriptors it makes for itself are marked once it has made them.
#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "util/result.hpp"

namespace sf::platform {

#ifdef _WIN32
using native_socket_t = std::uintptr_t;  // a SOCKET
#else
using native_socket_t = int;
#endif

enum class Readiness { read, write };

// Each platform's own; dropping one lets go of the socket as release() does, never closing it.
struct SocketWatch;
struct DropSocketWatch {
  void operator()(SocketWatch* watch) const;
};
using SocketWatchPtr = std::unique_ptr<SocketWatch, DropSocketWatch>;

// Starts watching `socket`, with completions on `executor`.
Result<SocketWatchPtr, boost::system::error_code> watch_socket(boost::asio::any_io_executor executor,
                                                               native_socket_t socket);

// Whether the socket is ready now, without waiting.
bool ready(SocketWatch& watch, Readiness r);

// Calls `done` on the watch's executor once the socket is ready, or with operation_aborted once the
// watch lets go of it. One wait of each kind at a time.
void async_wait(SocketWatch& watch, Readiness r, std::function<void(boost::system::error_code)> done);

// Ends the pending waits (operation_aborted) and lets go of the socket, which stays open.
void release(SocketWatch& watch);

// A new socket that no child process inherits, whoever starts it: the web engine starts its
// processes with every descriptor the program has open, and one of them holding a connection
// would keep it open after the program closed it. The invalid socket on failure, with the error
// where the platform keeps it (errno, WSAGetLastError).
native_socket_t open_socket(int family, int type, int protocol);

// The descriptors open at one moment, each with what it refers to, so that a number closed and
// opened again meanwhile counts as new.
struct OpenDescriptor {
  int number = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const OpenDescriptor&) const = default;
};
using OpenDescriptors = std::vector<OpenDescriptor>;  // sorted
OpenDescriptors open_descriptors();

// Marks every descriptor open now that was not open at `before` so that no child inherits it: for
// the descriptors a library makes for itself inside a call without asking that (libcurl's wake-up
// socket pair, made with its connection pool, and the pair its resolver makes for each name it
// looks up). On Windows nothing is marked: the program starts its children with an explicit list
// of the handles they get.
void keep_new_descriptors_from_children(const OpenDescriptors& before);

}  // namespace sf::platform
