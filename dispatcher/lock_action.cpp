#include "dispatcher/lock_action.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> lockAction(
    NativeControlDispatcher::Execution& execution) {
  (void)execution;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
