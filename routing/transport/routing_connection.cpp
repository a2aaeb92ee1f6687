#include "routing/transport/routing_connection.hpp"

#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "routing/transport/loop_source_retirement.hpp"
#include "routing/transport/routing_socket.hpp"
#include "routing/transport/routing_stream_write.hpp"

namespace tw {
namespace {

using Case = RoutingTransportError::Case;

}  // namespace

Expected<std::shared_ptr<RoutingConnection>, RoutingTransportError> RoutingConnection::make(
    int readFD, int writeFD, Settings settings, std::function<void()> cleanup) {
  auto configured = RoutingSocket::configure(readFD);
  if (configured && writeFD != readFD) configured = RoutingSocket::configure(writeFD);
  if (!configured) {
    ::close(readFD);
    if (writeFD != readFD) ::close(writeFD);
    if (cleanup) platform::postToMainThread(std::move(cleanup));
    return Unexpected{configured.error()};
  }
  std::shared_ptr<RoutingConnection> connection(
      new RoutingConnection(readFD, writeFD, std::move(settings), std::move(cleanup)));
  connection->startSources();
  return connection;
}

RoutingConnection::RoutingConnection(int readFD, int writeFD, Settings settings, std::function<void()> cleanup)
    : id_(platform::crypto::newUuid()),
      readFD_(readFD),
      writeFD_(writeFD),
      writeIsSocket_(isSocketDescriptor(writeFD)),
      settings_(std::move(settings)),
      lastRead_(now()),
      lastWrite_(lastRead_),
      peerValidated_(!settings_.expectedDeviceID),
      cleanup_(std::move(cleanup)) {}

RoutingConnection::~RoutingConnection() {
  if (closed_) return;
  stopSources();
  closeDescriptors();
  // Nothing of this object may run later: only the callbacks, moved out.
  platform::postToMainThread([cleanup = std::move(cleanup_), onClose = std::move(onClose)] {
    if (cleanup) cleanup();
    if (onClose) onClose(RoutingTransportError(Case::closed));
  });
}

void RoutingConnection::startSources() {
  const std::weak_ptr<RoutingConnection> weak = weak_from_this();
  readSource_ = std::make_unique<QSocketNotifier>(readFD_, QSocketNotifier::Read);
  QObject::connect(readSource_.get(), &QSocketNotifier::activated, readSource_.get(), [weak] {
    if (const auto self = weak.lock()) self->readAvailable();
  });
  // Never more often than every 10 ms.
  const double period = std::min(settings_.timeout, settings_.heartbeatInterval) * 0.5;
  timer_ = std::make_unique<QTimer>();
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(std::max(10, int(std::lround(period * 1000))));
  QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [weak] {
    if (const auto self = weak.lock()) self->tick();
  });
  timer_->start();
}

double RoutingConnection::now() const { return platform::uptimeSeconds(*settings_.clock); }

Expected<void, RoutingTransportError> RoutingConnection::send(const RoutingWireMessage& message) {
  if (closed_) return Unexpected{RoutingTransportError(Case::closed)};
  auto line = RoutingWireFramer::encode(message);
  if (!line) return Unexpected{line.error()};
  if (output_.size() - outputOffset_ + line->size() > settings_.maximumQueueBytes) {
    finish(RoutingTransportError(Case::queueFull));
    return Unexpected{RoutingTransportError(Case::queueFull)};
  }
  // The written prefix goes only now, so that partial writes copy nothing.
  if (outputOffset_ > 0) {
    output_.erase(0, outputOffset_);
    outputOffset_ = 0;
  }
  output_ += *line;
  flush();
  if (closed_) return Unexpected{RoutingTransportError(Case::closed)};
  return {};
}

void RoutingConnection::readAvailable() {
  char buffer[readBytes];
  for (int attempt = 0; attempt < readsPerEvent && !closed_; ++attempt) {
    const ssize_t n = ::read(readFD_, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      finish(RoutingTransportError::system("read", errno));
      return;
    }
    if (n == 0) {
      finish(RoutingTransportError(framer_.hasPartialFrame() ? Case::invalidMessage : Case::closed));
      return;
    }
    auto messages = framer_.append({buffer, size_t(n)});
    if (!messages) {
      finish(messages.error());
      return;
    }
    for (const RoutingWireMessage& message : *messages) {
      if (closed_) return;
      deliver(message);
    }
  }
}

void RoutingConnection::deliver(const RoutingWireMessage& message) {
  lastRead_ = now();
  if (!peerValidated_) {
    // The first message must be the expected Mac's hello.
    if (message.kind != RoutingWireKind::hello || !message.hello ||
        message.hello->deviceID != *settings_.expectedDeviceID) {
      finish(RoutingTransportError(Case::unauthorizedPeer));
      return;
    }
    peerValidated_ = true;
  }
  if (message.kind == RoutingWireKind::ping) {
    RoutingWireMessage pong{RoutingWireKind::pong};
    pong.requestID = message.requestID;
    if (auto answered = send(pong); !answered) {
      finish(answered.error());
      return;
    }
  }
  // The handler may close the connection, which drops it, while it runs: it
  // runs as a copy that lives until it returns.
  if (auto handler = onMessage) handler(message);
}

void RoutingConnection::tick() {
  if (closed_) return;
  const double at = now();
  if (at - lastRead_ >= settings_.timeout) {
    finish(RoutingTransportError(Case::timeout));
    return;
  }
  if (at - lastWrite_ >= settings_.heartbeatInterval) {
    RoutingWireMessage ping{RoutingWireKind::ping};
    ping.requestID = platform::crypto::newUuid();
    if (auto sent = send(ping); !sent) finish(sent.error());
  }
}

void RoutingConnection::flush() {
  if (closed_) return;
  while (outputOffset_ < output_.size()) {
    char* data = output_.data() + outputOffset_;
    const size_t size = output_.size() - outputOffset_;
    const ssize_t n = writeToStream(writeFD_, writeIsSocket_, data, size);
    const int failure = errno;
    if (n > 0) {
      outputOffset_ += size_t(n);
      lastWrite_ = now();
      continue;
    }
    if (n < 0 && failure == EINTR) continue;
    if (n < 0 && (failure == EAGAIN || failure == EWOULDBLOCK)) {
      if (!writeSource_) {
        const std::weak_ptr<RoutingConnection> weak = weak_from_this();
        writeSource_ = std::make_unique<QSocketNotifier>(writeFD_, QSocketNotifier::Write);
        QObject::connect(writeSource_.get(), &QSocketNotifier::activated, writeSource_.get(), [weak] {
          if (const auto self = weak.lock()) self->flush();
        });
      }
      return;
    }
    finish(RoutingTransportError::system("write", n < 0 ? failure : 0));
    return;
  }
  output_.clear();
  outputOffset_ = 0;
  retireLoopSource(writeSource_);
}

void RoutingConnection::finish(std::optional<RoutingTransportError> error) {
  if (closed_) return;
  // An owner may let go of the connection inside its own callbacks.
  const auto keep = weak_from_this().lock();
  closed_ = true;
  stopSources();
  closeDescriptors();
  output_.clear();
  outputOffset_ = 0;
  if (auto cleanup = std::exchange(cleanup_, nullptr)) cleanup();
  auto closing = std::exchange(onClose, nullptr);
  onMessage = nullptr;
  if (closing) closing(std::move(error));
}

void RoutingConnection::stopSources() {
  retireLoopSource(timer_);
  retireLoopSource(readSource_);
  retireLoopSource(writeSource_);
}

void RoutingConnection::closeDescriptors() {
  ::close(readFD_);
  if (writeFD_ != readFD_) ::close(writeFD_);
}

}  // namespace tw
