#pragma once

#include "base/expected.hpp"
#include "remote/agent/physical_panel_environment.hpp"
#include "remote/agent/physical_panel_failure.hpp"
#include "remote/agent/physical_panel_request.hpp"

namespace tw::RemotePhysicalPanelProvider {

// Whether a sleep may go ahead in this child process right now: for the
// local sleep test, the qualification must hold and the parent be trusted;
// otherwise the request must carry the native permit of a remote agent mode
// that is still live on this Mac, issued to this process's trusted parent for
// the request's console session under the present consent generation, with
// its live lease file, its authority and the consent generation file intact
// and no local consent session running. Runs again before every sleep write
// and every watchdog claim.
//
// cancelled for every refusal of its own; the failures of the qualification
// check, the strict JSON reader, the permit's decoding and the permit's own
// check pass on unchanged. Leaves no trace: nothing is written and no lock
// stays held.
Expected<void, PhysicalPanelError> requireForward(const PhysicalPanelRequest& request,
                                                  const Environment& environment = Environment::standard());

}  // namespace tw::RemotePhysicalPanelProvider
