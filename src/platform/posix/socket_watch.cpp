#include "platform/socket_watch.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/posix/stream_descriptor.hpp>

namespace sf::platform {

struct SocketWatch {
  boost::asio::posix::stream_descriptor descriptor;
};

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

bool ready(SocketWatch& watch, Readiness r) {
  pollfd p{watch.descriptor.native_handle(), static_cast<short>(r == Readiness::read ? POLLIN : POLLOUT), 0};
  return ::poll(&p, 1, 0) > 0;
}

void async_wait(SocketWatch& watch, Readiness r, std::function<void(boost::system::error_code)> done) {
  watch.descriptor.async_wait(r == Readiness::read ? boost::asio::posix::stream_descriptor::wait_read
                                                   : boost::asio::posix::stream_descriptor::wait_write,
                              std::move(done));
}

void release(SocketWatch& watch) {
  if (watch.descriptor.is_open()) watch.descriptor.release();
}

native_socket_t open_socket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

}  // namespace sf::platform
