#pragma once

// Whether a display settings change really produced what its publication
// plan promised: the displays the helper reports after the change, the
// owner, the grant, the profile file and the displays online, held against
// the plan the change ran under. Used twice by the change itself and once
// more, left with the context, before its result is released.

#include <QPointer>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "contracts/display_settings_inventory.hpp"
#include "desk/desk_profile_target.hpp"
#include "remote/control/control_publication_plan.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/host/remote_result_authorization.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

class QuorvaneModel;

// Where the check reads this Mac. Members left empty read the Mac itself.
struct DisplayResultSources {
  std::function<RemoteConsoleScope()> console;  // RemoteNativeConsole::current
  // The UUIDs of the displays online now: RemoteNativePermit::currentDisplayUUIDs.
  std::function<Expected<std::set<std::string>, RemoteError>()> onlineDisplays;
};

// indeterminate unless every one of these holds, in this order: the plan is
// for "setDisplay" and is the context's plan, field by field; the owner's
// profile is the target's; the owner maps exactly one device, the plan's
// owner, to this Mac; the inventories are the plan's displays (as many,
// distinct screen IDs and display UUIDs, the same sets, each matching a
// plan screen of the owner device, each mirror source among the plan's
// displays); the context still has its shared grant and its console is the
// console now; the grant still allows the publication; the profile file is
// still the captured target; and the displays online are the plan's. Every
// failure on the way, whatever its own kind, is reported as indeterminate.
// Main thread only: it reads the owner model.
Expected<void, RemoteError> requireDisplayResult(const std::vector<DisplaySettingsInventory>& inventories,
                                                 const ControlPublicationPlan& plan, const DeskProfileTarget& target,
                                                 const QuorvaneModel& owner, const RemoteExecutionContext& context,
                                                 const DisplayResultSources& sources = {});

// The same check once more, for the context's result authorization: it
// keeps the owner weakly, fails with indeterminate once the owner is gone,
// and otherwise runs `requireDisplayResult` with what it was given, against
// `validation` (a validation copy of the context, so that it never waits on
// its own result authorization). Runs where the result authorization is
// validated, on the main thread.
RemoteResultAuthorization::Check displayResultCheck(QPointer<QuorvaneModel> owner,
                                                    std::vector<DisplaySettingsInventory> inventories,
                                                    ControlPublicationPlan plan, DeskProfileTarget target,
                                                    RemoteExecutionContext validation,
                                                    DisplayResultSources sources = {});

}  // namespace tw
