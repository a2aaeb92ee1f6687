#include "dispatcher/lock_action.hpp"

#include <utility>

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> lockAction(
    NativeControlDispatcher::Execution& execution) {
  if (!execution.allowed()) co_return Unexpected{RemoteError(RemoteFailure::busy)};
  // The lock reads no argument, so its permit binds none.
  auto issuing = execution.permit(RemoteJSON::Object{}, false);
  const auto permit = co_await std::move(issuing);
  if (!permit) co_return Unexpected{permit.error()};
  auto locking = execution.lock(*permit);
  co_return co_await std::move(locking);
}

}  // namespace tw
