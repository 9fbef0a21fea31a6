#include "platform/socket_watch.hpp"

#include <poll.h>

#include <boost/asio/posix/stream_descriptor.hpp>

namespace sf::platform {

struct SocketWatch::Impl {
  explicit Impl(boost::asio::any_io_executor executor) : descriptor(std::move(executor)) {}
  boost::asio::posix::stream_descriptor descriptor;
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
  pollfd p{impl_->descriptor.native_handle(), static_cast<short>(r == Readiness::read ? POLLIN : POLLOUT), 0};
  return ::poll(&p, 1, 0) > 0;
}

void SocketWatch::async_wait(Readiness r, std::function<void(boost::system::error_code)> done) {
  impl_->descriptor.async_wait(r == Readiness::read ? boost::asio::posix::stream_descriptor::wait_read
                                                    : boost::asio::posix::stream_descriptor::wait_write,
                               std::move(done));
}

void SocketWatch::release() {
  if (impl_ && impl_->descriptor.is_open()) impl_->descriptor.release();
}

Result<SocketWatch, boost::system::error_code> watch_socket(boost::asio::any_io_executor executor,
                                                            native_socket_t socket) {
  auto impl = std::make_unique<SocketWatch::Impl>(std::move(executor));
  boost::system::error_code ec;
  impl->descriptor.assign(socket, ec);
  if (ec) return Err(ec);
  return SocketWatch(std::move(impl));
}

}  // namespace sf::platform
