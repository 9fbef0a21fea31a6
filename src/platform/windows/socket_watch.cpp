#include "platform/socket_watch.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <winsock2.h>

namespace sf::platform {

// A socket object of Asio's, so that its waits run on the completion port: a read wait is a
// zero-byte receive, which takes nothing from the socket.
struct SocketWatch {
  std::unique_ptr<boost::asio::ip::tcp::socket> socket;
};

void DropSocketWatch::operator()(SocketWatch* watch) const {
  release(*watch);
  delete watch;
}

Result<SocketWatchPtr, boost::system::error_code> watch_socket(boost::asio::any_io_executor executor,
                                                               native_socket_t socket) {
  SocketWatchPtr watch(new SocketWatch{std::make_unique<boost::asio::ip::tcp::socket>(std::move(executor))});
  boost::system::error_code ec;
  // The protocol only answers address queries, which are never made here.
  watch->socket->assign(boost::asio::ip::tcp::v4(), static_cast<SOCKET>(socket), ec);
  if (ec) return Err(ec);
  return watch;
}

bool ready(SocketWatch& watch, Readiness r) {
  WSAPOLLFD p{};
  p.fd = watch.socket->native_handle();
  p.events = r == Readiness::read ? POLLRDNORM : POLLWRNORM;
  return ::WSAPoll(&p, 1, 0) > 0;
}

void async_wait(SocketWatch& watch, Readiness r, std::function<void(boost::system::error_code)> done) {
  watch.socket->async_wait(r == Readiness::read ? boost::asio::socket_base::wait_read
                                                : boost::asio::socket_base::wait_write,
                           std::move(done));
}

// Letting go of a socket tied to a completion port needs Windows 8.1 or later. Where it fails, the
// socket object is left alive rather than destroyed, as destroying it would close a socket that is
// its owner's to close.
void release(SocketWatch& watch) {
  if (!watch.socket || !watch.socket->is_open()) return;
  boost::system::error_code ec;
  watch.socket->release(ec);
  if (ec) {
    watch.socket->cancel(ec);
    static_cast<void>(watch.socket.release());
  }
}

native_socket_t open_socket(int family, int type, int protocol) {
  return static_cast<native_socket_t>(
      ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

OpenDescriptors open_descriptors() { return {}; }

void keep_new_descriptors_from_children(const OpenDescriptors&) {}

}  // namespace sf::platform
