#pragma once

#include "remote/shared/remote_shared_authority.hpp"
#include "remote_modes/remote_pairing_mode.hpp"

namespace tw {

struct RemoteModeEnvironment;

// The shared-desk approval a pairing may ask for once the controller is
// pinned: the person at this Mac chooses, in the shared authority's own
// alert, which desk groups that controller may use, and the choice is
// published as its marker. Declining is no failure; only an approval that
// could not be asked or recorded is.
struct RemotePairingSharedApproval {
  // The shared authority as the mode `mode` sees this Mac: its console, its
  // remote folder (where the mode's local consent lives), its alert and its
  // clock, with agent mode's work-registration readers of that folder.
  static RemoteSharedAuthority::Environment environment(const RemoteModeEnvironment& mode);

  // Asks for every capability of the controller's pin, with no end and no
  // actions named in advance, then publishes what was granted.
  static RemotePairingMode::SharedApproval through(RemoteSharedAuthority::Environment environment);
};

}  // namespace tw
