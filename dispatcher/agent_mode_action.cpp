#include "dispatcher/agent_mode_action.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> agentModeStopAction(
    NativeControlDispatcher::Execution& execution, RemoteJSON::Object stopped) {
  (void)execution;
  (void)stopped;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> agentModeStartAction(
    NativeControlDispatcher::Execution& execution, int64_t leaseSeconds, RemoteNativePermit permit) {
  (void)execution;
  (void)leaseSeconds;
  (void)permit;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
