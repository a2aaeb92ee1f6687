#include "dispatcher/shortcut_actions.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> shortcutsAction(
    NativeControlDispatcher::Execution& execution, ShortcutSettingsSnapshot snapshot) {
  (void)execution;
  (void)snapshot;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> setShortcutsAction(
    NativeControlDispatcher::Execution& execution, ShortcutEdit edit, RemoteNativePermit permit) {
  (void)execution;
  (void)edit;
  (void)permit;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
