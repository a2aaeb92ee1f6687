#include "dispatcher/power_actions.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> powerAction(
    NativeControlDispatcher::Execution& execution, RPCResponse settings) {
  (void)execution;
  (void)settings;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> setPowerAction(
    NativeControlDispatcher::Execution& execution) {
  (void)execution;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
