#include "platform/runtime/tasks/cancellation_token.hpp"

#include <utility>

namespace tw::platform {

void CancellationToken::cancel() const {
  if (state_->cancelled) return;
  state_->cancelled = true;
  // A callback may remove others (or itself) while we go: take them all first.
  auto callbacks = std::exchange(state_->callbacks, {});
  for (auto& [id, callback] : callbacks) callback();
}

uint64_t CancellationToken::onCancel(std::function<void()> callback) const {
  if (state_->cancelled) return 0;
  state_->callbacks.emplace(++state_->lastId, std::move(callback));
  return state_->lastId;
}

}  // namespace tw::platform
