#include "dispatcher/pointer_action.hpp"

#include <optional>
#include <utility>

#include "dispatcher/native_issuing.hpp"

namespace tw {

Expected<std::string, RemoteError> pointerRequestDigest(const RemoteJSON::Object& arguments) {
  return nativeRequestDigest({}, arguments);
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> movePointerAction(
    NativeControlDispatcher::Execution& execution, std::string authority, std::string generation) {
  const auto digest = pointerRequestDigest(execution.command().arguments);
  if (!digest) co_return Unexpected{digest.error()};
  auto issued = execution.leases().create(execution.context, authority, generation, *digest, std::nullopt);
  if (!issued) co_return Unexpected{issued.error()};
  // Recorded, the lease goes with the common exit right after a move that
  // returned, and with the execution itself should it end while the move runs.
  execution.recordPermit(issued->id);
  auto moving = execution.movePointer(*issued);
  auto moved = co_await std::move(moving);
  if (!moved) {
    auto exiting = execution.exit(NativeControlDispatcher::Execution::Exit::lease, moved.error());
    // Named first: GCC 12 destroys an awaited value inside a braced initializer twice.
    RemoteError failed = co_await std::move(exiting);
    co_return Unexpected{std::move(failed)};
  }
  co_return moved;
}

}  // namespace tw
