#pragma once

#include <qcoro/qcorotask.h>

#include <vector>

#include "base/expected.hpp"
#include "contracts/display_settings_inventory.hpp"
#include "dispatcher/action_arguments.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/protocol/remote_error.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// "displays" and "displayModes": reads of this Mac's displays through its
// helper, once the routing has the helper's answer to its own request
// ("snapshot", "displaySettings"). Neither changes anything.

// "displays": {"screens": this Mac's screens, "settings": the display object
// of each inventory, "expected": the digests a later "setDisplay" sends
// back}. Asks the helper for "displaySettings" (its failure ends the action),
// refreshes the context, and fails with indeterminate unless both replies
// are ok and carry their snapshot and settings.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> displaysAction(
    NativeControlDispatcher::Execution& execution, RPCResponse snapshot);

// "displayModes": one page of the modes of the display whose UUID is exactly
// the argument text: {"displayUUID", "offset", "total", "modes"}. Refreshes
// the context; conflict for a reply that is not ok or has no settings, for
// no display of that exact text (a UUID in other letter case finds nothing)
// and for an offset past the last mode.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> displayModesAction(
    NativeControlDispatcher::Execution& execution, DisplayModesPage page, RPCResponse settings);

// {"settings": the display objects of `inventories`, "expected": per screen ID
// the digest of what the display shows}, as "displays" and "setDisplay"
// answer it; indeterminate for a record that is no object.
Expected<NativeControlDispatcher::Result, RemoteError> displaySettingsResult(
    const std::vector<DisplaySettingsInventory>& inventories);

}  // namespace tw
