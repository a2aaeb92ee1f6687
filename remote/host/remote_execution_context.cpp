#include "remote/host/remote_execution_context.hpp"

#include <utility>

#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"

namespace tw {

bool RemoteExecutionContext::withinDeadline() const {
  if (platform::unixSeconds(*clock) >= expiresAt) return false;
  if (!monotonicDeadline) return true;
  return platform::uptimeSeconds(*clock) < *monotonicDeadline;
}

// The checks run on a copy held by the coroutine itself, so a caller may let
// go of its context while a check is pending.
QCoro::Task<Expected<void, RemoteError>> RemoteExecutionContext::requireCurrent(platform::TaskContext task) const {
  return checkCurrent(*this, std::move(task));
}

QCoro::Task<Expected<void, RemoteError>> RemoteExecutionContext::requireOutbound(platform::TaskContext task) const {
  return checkOutbound(*this, std::move(task));
}

QCoro::Task<Expected<void, RemoteError>> RemoteExecutionContext::checkCurrent(RemoteExecutionContext context,
                                                                              platform::TaskContext task) {
  const auto current = [&] { return !task.cancellation.isCancelled() && context.withinDeadline(); };
  if (context.additionalAuthority) {
    const bool additional = co_await context.additionalAuthority();
    if (!additional) co_return Unexpected{RemoteFailure::forbidden};
  }
  if (!current()) co_return Unexpected{RemoteFailure::expired};
  // A context made without its authority question has none to stand on.
  if (!context.stillAuthorized) co_return Unexpected{RemoteFailure::expired};
  const bool authorized = co_await context.stillAuthorized();
  if (!authorized) co_return Unexpected{RemoteFailure::expired};
  if (!current()) co_return Unexpected{RemoteFailure::expired};
  co_return Expected<void, RemoteError>();
}

QCoro::Task<Expected<void, RemoteError>> RemoteExecutionContext::checkOutbound(RemoteExecutionContext context,
                                                                               platform::TaskContext task) {
  if (auto before = co_await context.requireCurrent(task); !before) co_return before;
  if (auto checks = co_await context.resultAuthorization->validate(); !checks) co_return checks;
  co_return co_await context.requireCurrent(task);
}

RemoteExecutionContext RemoteExecutionContext::validationCopy() const {
  RemoteExecutionContext copy = *this;
  copy.resultAuthorization = std::make_shared<RemoteResultAuthorization>();
  return copy;
}

}  // namespace tw
