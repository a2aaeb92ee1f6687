#include "dispatcher/input_actions.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> inputAction(
    NativeControlDispatcher::Execution& execution, RemoteNativePermit permit) {
  (void)execution;
  (void)permit;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
