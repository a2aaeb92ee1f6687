#include "dispatcher/rotation_actions.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> rotationAction(
    NativeControlDispatcher::Execution& execution, RPCResponse rotation) {
  (void)execution;
  (void)rotation;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> setRotationAction(
    NativeControlDispatcher::Execution& execution, RPCResponse written) {
  (void)execution;
  (void)written;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
