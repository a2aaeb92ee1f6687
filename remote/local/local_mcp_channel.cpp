#include "remote/local/local_mcp_channel.hpp"

#include <sys/socket.h>

namespace tw {

LocalMCPChannel::LocalMCPChannel(std::string id, platform::UniqueFd fd) : id(std::move(id)), fd_(std::move(fd)) {}

bool LocalMCPChannel::isConnected() const {
  const std::lock_guard guard(lock_);
  return !closed_;
}

Expected<void, ControllerSocketError> LocalMCPChannel::send(std::string_view payload) {
  const std::lock_guard guard(lock_);
  if (closed_ || payload.size() > maximumFrame) return Unexpected{ControllerSocketError{"closed"}};
  return ControllerSocket::write(fd_.get(), payload, sendDeadline);
}

void LocalMCPChannel::close() {
  std::vector<std::function<void()>> callbacks;
  {
    const std::lock_guard guard(lock_);
    if (closed_) return;
    closed_ = true;
    callbacks.swap(onClose_);
    messages.finish();
    // The descriptor itself stays open until the reader lets it go, so its
    // number cannot be reused under a read in progress.
    if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
  }
  for (auto& callback : callbacks) callback();
}

void LocalMCPChannel::whenClosed(std::function<void()> callback) {
  {
    const std::lock_guard guard(lock_);
    if (!closed_) {
      onClose_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

void LocalMCPChannel::offer(std::string frame) {
  if (messages.push(std::move(frame)) == LocalMCPMessages::Offer::dropped) close();
}

void LocalMCPChannel::releaseDescriptor() {
  const std::lock_guard guard(lock_);
  fd_.reset();
}

}  // namespace tw
