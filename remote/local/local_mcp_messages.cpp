#include "remote/local/local_mcp_messages.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QThread>
#include <coroutine>
#include <cstdint>

#include "platform/runtime/tasks/next_signal.hpp"

namespace tw {

LocalMCPMessages::LocalMCPMessages() : counter_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LocalMCPMessages::~LocalMCPMessages() {
  // A notifier belongs to the thread that made it, and the last owner of the
  // stream may be a reader thread. There the notifier is handed to its own
  // thread's loop, and the counter it watches lives until it is gone.
  if (notifier_ && notifier_->thread() != QThread::currentThread()) {
    QSocketNotifier* notifier = notifier_.release();
    QObject::connect(notifier, &QObject::destroyed, [fd = counter_.release()] { ::close(fd); });
    notifier->deleteLater();
  }
}

LocalMCPMessages::Offer LocalMCPMessages::push(std::string frame) {
  {
    const std::lock_guard guard(lock_);
    if (finished_) return Offer::terminated;
    if (frames_.size() >= capacity) return Offer::dropped;
    frames_.push_back(std::move(frame));
  }
  wake();
  return Offer::enqueued;
}

void LocalMCPMessages::finish() {
  {
    const std::lock_guard guard(lock_);
    if (finished_) return;
    finished_ = true;
  }
  wake();
}

void LocalMCPMessages::wake() {
  const uint64_t one = 1;
  (void)!::write(counter_.get(), &one, sizeof(one));
}

std::optional<std::optional<std::string>> LocalMCPMessages::take() {
  const std::lock_guard guard(lock_);
  if (!frames_.empty()) {
    std::string frame = std::move(frames_.front());
    frames_.pop_front();
    return std::optional<std::string>(std::move(frame));
  }
  if (finished_) return std::optional<std::string>();
  return std::nullopt;
}

QCoro::Task<std::optional<std::string>> LocalMCPMessages::next() {
  if (!counter_) co_return std::nullopt;
  if (!notifier_) notifier_ = std::make_unique<QSocketNotifier>(counter_.get(), QSocketNotifier::Read);
  for (;;) {
    // Reset the counter before looking, so that a frame pushed after the
    // look leaves it readable and wakes the wait below.
    uint64_t count = 0;
    (void)!::read(counter_.get(), &count, sizeof(count));
    if (auto taken = take()) co_return std::move(*taken);
    // Resumed on this thread at the notifier's next activation.
    platform::NextSignal activation{notifier_.get(), &QSocketNotifier::activated};
    co_await activation;
  }
}

}  // namespace tw
