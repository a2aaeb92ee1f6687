#pragma once

#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/expected.hpp"
#include "remote/local/local_control_session.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

class QuorvaneModel;
class RemoteMacSettingsInterface;
struct ControlSharedGrant;
struct RemoteExecutionContext;

// What a local agent's approval lets it call now: the check before every
// call and the three lists the session answers "list" with. Both read the
// owner's storage folder and profile; a null owner stands for a broker that
// is gone. Main thread only.
namespace LocalMCPAccess {

// Refuses the call of `name` with LocalControlError "forbidden" (outside
// the tool table, a required tool not approved, a geometry change without a
// grant that covers it), "unsupported" (a display change of anything but its
// mode) or "offline" (no owner for a shared-settings check); a shared
// settings action must then pass `settings.requireShared`, whose failure
// passes through.
Expected<void, RemoteError> authorize(QuorvaneModel* owner, const RemoteMacSettingsInterface& settings,
                                      const std::string& name, const nlohmann::json& args,
                                      const RemoteExecutionContext& context, const std::set<std::string>& approved);

// The approved tools, each in exactly one list, in ascending order: only
// "twk_status" can be available; a tool the grant cannot cover is
// unavailable; every other one is unconfirmed until it is called.
LocalControlSession::Availability availability(QuorvaneModel* owner, const std::set<std::string>& approved,
                                               const std::optional<ControlSharedGrant>& grant);

// Whether the grant names the owner's storage folder, standardized and with
// its links resolved, as the same whole text.
bool storageMatches(const ControlSharedGrant& grant, const QuorvaneModel& owner);

}  // namespace LocalMCPAccess
}  // namespace tw
