#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "contracts/shortcut_settings_snapshot.hpp"
#include "dispatcher/action_arguments.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// "shortcuts" and "setShortcuts". "shortcuts" receives the snapshot read
// after its admission; "setShortcuts" the edit read from its arguments and
// the permit issued for them.

// "shortcuts": the snapshot of the owner's shortcut store.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> shortcutsAction(
    NativeControlDispatcher::Execution& execution, ShortcutSettingsSnapshot snapshot);

// "setShortcuts": the checked edit and its permit.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> setShortcutsAction(
    NativeControlDispatcher::Execution& execution, ShortcutEdit edit, RemoteNativePermit permit);

}  // namespace tw
