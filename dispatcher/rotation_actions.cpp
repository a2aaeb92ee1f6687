#include "dispatcher/rotation_actions.hpp"

#include <utility>

#include "dispatcher/result_objects.hpp"

namespace tw {
namespace {

using Execution = NativeControlDispatcher::Execution;
using Result = NativeControlDispatcher::Result;
using Outcome = Expected<Result, RemoteError>;

// Ends the write after the helper answered: the busy claim the routing
// raised, when it raised one, is lowered first.
QCoro::Task<Outcome> failWritten(Execution& execution, RemoteError error) {
  auto exiting = execution.exit(Execution::Exit::busy, std::move(error));
  // Named first: GCC 12 mishandles an awaited value inside a braced initializer.
  const RemoteError failed = co_await std::move(exiting);
  co_return Unexpected{failed};
}

}  // namespace

QCoro::Task<Outcome> rotationAction(Execution& execution, RPCResponse rotation) {
  auto refreshing = execution.current(execution.context);
  if (auto refreshed = co_await std::move(refreshing); !refreshed) co_return Unexpected{refreshed.error()};
  if (!rotation.ok || !rotation.rotation) co_return Unexpected{RemoteError(RemoteFailure::indeterminate)};
  co_return object(*rotation.rotation);
}

QCoro::Task<Outcome> setRotationAction(Execution& execution, RPCResponse written) {
  // A refusal means the displays no longer stand as the caller saw them.
  if (!written.ok || !written.rotation) {
    auto failing = failWritten(execution, RemoteFailure::conflict);
    co_return co_await std::move(failing);
  }
  auto refreshing = execution.current(execution.context);
  if (auto refreshed = co_await std::move(refreshing); !refreshed) {
    auto failing = failWritten(execution, refreshed.error());
    co_return co_await std::move(failing);
  }
  auto result = object(*written.rotation);
  if (!result) {
    auto failing = failWritten(execution, result.error());
    co_return co_await std::move(failing);
  }
  co_return std::move(*result);
}

}  // namespace tw
