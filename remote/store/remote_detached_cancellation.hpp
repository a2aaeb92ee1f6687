#pragma once

#include <atomic>
#include <memory>

#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

// Carries a task's cancellation to the work it runs detached on another
// thread: the token is read on its own thread only, so its cancellation sets
// an atomic flag that the detached work may read at any time. Made and
// dropped on the task's thread; the flag outlives it for the detached work.
class RemoteDetachedCancellation {
 public:
  explicit RemoteDetachedCancellation(platform::CancellationToken token)
      : token_(std::move(token)), flag_(std::make_shared<std::atomic<bool>>(token_.isCancelled())) {
    callback_ = token_.onCancel([flag = flag_] { flag->store(true); });
  }
  ~RemoteDetachedCancellation() {
    if (callback_ != 0) token_.removeOnCancel(callback_);
  }
  RemoteDetachedCancellation(const RemoteDetachedCancellation&) = delete;
  RemoteDetachedCancellation& operator=(const RemoteDetachedCancellation&) = delete;

  std::shared_ptr<const std::atomic<bool>> flag() const { return flag_; }

 private:
  platform::CancellationToken token_;
  std::shared_ptr<std::atomic<bool>> flag_;
  uint64_t callback_ = 0;
};

}  // namespace tw
