#include "platform/socket_watch.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <winsock2.h>

namespace sf::platform {

// A socket object of Asio's, so that its waits run on the completion port: a read wait is a
// zero-byte receive, which takes nothing from the socket.
struct SocketWatch::Impl {
  explicit Impl(boost::asio::any_io_executor executor)
      : socket(std::make_unique<boost::asio::ip::tcp::socket>(std::move(executor))) {}
  std::unique_ptr<boost::asio::ip::tcp::socket> socket;
};

SocketWatch::SocketWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SocketWatch::SocketWatch(SocketWatch&&) noexcept = default;
SocketWatch& SocketWatch::operator=(SocketWatch&& other) noexcept {
  if (this != &other) {
    release();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
SocketWatch::~SocketWatch() { release(); }

bool SocketWatch::ready(Readiness r) const {
  WSAPOLLFD p{};
  p.fd = impl_->socket->native_handle();
  p.events = r == Readiness::read ? POLLRDNORM : POLLWRNORM;
  return ::WSAPoll(&p, 1, 0) > 0;
}

void SocketWatch::async_wait(Readiness r, std::function<void(boost::system::error_code)> done) {
  impl_->socket->async_wait(r == Readiness::read ? boost::asio::socket_base::wait_read
                                                : boost::asio::socket_base::wait_write,
                           std::move(done));
}

// Letting go of a socket tied to a completion port needs Windows 8.1 or later. Where it fails, the
// socket object is left alive rather than destroyed, as destroying it would close a socket that is
// its owner's to close.
void SocketWatch::release() {
  if (!impl_ || !impl_->socket || !impl_->socket->is_open()) return;
  boost::system::error_code ec;
  impl_->socket->release(ec);
  if (ec) {
    impl_->socket->cancel(ec);
    static_cast<void>(impl_->socket.release());
  }
}

Result<SocketWatch, boost::system::error_code> watch_socket(boost::asio::any_io_executor executor,
                                                            native_socket_t socket) {
  auto impl = std::make_unique<SocketWatch::Impl>(std::move(executor));
  boost::system::error_code ec;
  // The protocol only answers address queries, which are never made here.
  impl->socket->assign(boost::asio::ip::tcp::v4(), static_cast<SOCKET>(socket), ec);
  if (ec) return Err(ec);
  return SocketWatch(std::move(impl));
}

}  // namespace sf::platform
