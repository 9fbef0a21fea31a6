/*
 * Lets Asio watch a socket it does not own, and keeps newly opened descriptors out of child
 * processes. watch_socket wraps the native socket in a stream descriptor, so that ready can poll
 * it and async_wait can wait on the event loop. release hands the socket back before the wrapper
 * goes, so that dropping a watch never closes it. open_descriptors takes a sorted snapshot of the
 * process's descriptors, and keep_new_descriptors_from_children later marks close-on-exec each
 * descriptor not in that snapshot.
 */
#include "platform/socket_watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <boost/asio/posix/stream_descriptor.hpp>

namespace sf::platform {

struct SocketWatch {
  boost::asio::posix::stream_descriptor descriptor;
};

// Releasing first leaves the socket open for whoever owns it when the watch is deleted.
void DropSocketWatch::operator()(SocketWatch* watch) const {
  release(*watch);
  delete watch;
}

Result<SocketWatchPtr, boost::system::error_code> watch_socket(boost::asio::any_io_executor executor,
                                                               native_socket_t socket) {
  SocketWatchPtr watch(new SocketWatch{boost::asio::posix::stream_descriptor(std::move(executor))});
  boost::system::error_code ec;
  watch->descriptor.assign(socket, ec);
  if (ec) return Err(ec);
  return watch;
}

// A zero timeout makes the poll answer at once rather than block.
bool ready(SocketWatch& watch, Readiness r) {
  pollfd p{watch.descriptor.native_handle(), static_cast<short>(r == Readiness::read ? POLLIN : POLLOUT), 0};
  return ::poll(&p, 1, 0) > 0;
}

void async_wait(SocketWatch& watch, Readiness r, std::function<void(boost::system::error_code)> done) {
  watch.descriptor.async_wait(r == Readiness::read ? boost::asio::posix::stream_descriptor::wait_read
                                                   : boost::asio::posix::stream_descriptor::wait_write,
                              std::move(done));
}

// Guarded so that a watch whose assign failed, or that was released already, is left alone.
void release(SocketWatch& watch) {
  if (watch.descriptor.is_open()) watch.descriptor.release();
}

native_socket_t open_socket(int family, int type, int protocol) {
  // SOCK_CLOEXEC makes the new socket close on exec, so spawned programs do not inherit it.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

OpenDescriptors open_descriptors() {
  OpenDescriptors out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  const int listing = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    int fd = -1;
    const char* name = entry->d_name;
    // Names that do not parse as a number are skipped, as is the listing's own descriptor, which
    // is open only while the scan runs.
    if (std::from_chars(name, name + std::strlen(name), fd).ec != std::errc{} || fd == listing) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0) continue;
    out.push_back({fd, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
  }
  ::closedir(dir);
  // Sorted so that keep_new_descriptors_from_children can look entries up with binary_search.
  std::sort(out.begin(), out.end());
  return out;
}

// `before` must be sorted, as open_descriptors returns it; each descriptor not found there gets
// FD_CLOEXEC added, and its other flags are kept.
void keep_new_descriptors_from_children(const OpenDescriptors& before) {
  for (const OpenDescriptor& d : open_descriptors()) {
    if (std::binary_search(before.begin(), before.end(), d)) continue;
    const int flags = ::fcntl(d.number, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(d.number, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace sf::platform
