#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_pairing_card.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {

// The controller's opening frame: its pairing card, the capabilities it
// wants (1 to 13 grantable names, strictly ascending, as received) and
// whether it will ask for work on the shared desk.
struct Begin {
  RemotePairingCard card;
  std::vector<std::string> caps;
  bool sharedApproval = false;
};

// A "begin" frame of exactly {v, phase, card, caps, sharedApproval}: any
// fault of its form is protocolError, then the card's own decoding (as the
// controller's) passes its failures through.
Expected<Begin, RemoteError> parseBegin(std::string_view bytes);

}  // namespace tw::RemoteExternalEnrollmentProtocol
