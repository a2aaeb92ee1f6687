#include "dispatcher/desk_settings_actions.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> deskSettingsAction(
    NativeControlDispatcher::Execution& execution, RemoteJSON::Object answered) {
  (void)execution;
  (void)answered;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
