#include "dispatcher/display_settings_action.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> setDisplayAction(
    NativeControlDispatcher::Execution& execution) {
  (void)execution;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
