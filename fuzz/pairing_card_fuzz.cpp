// The pairing cards: the controller's card a person pastes into the remote
// setup sheet, read as the sheet reads it before any sign-in, and the host
// card in the setup child's answer. A refusal is a value; an accepted card,
// written again as this Mac writes cards, reads as the same card.

#include <string>

#include "app/remote_mac/views/remote_mac_setup_state.hpp"
#include "fuzz/fuzz_support.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/protocol/remote_pairing_card.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size > 2 * RemoteMacSetupState::outputMaximum) return 0;
  const std::string_view text = fuzz::textOf(data, size);

  for (const char* role : {"host", "controller"}) {
    const auto card = RemotePairingCard::decode(text, role);
    if (!card) continue;
    fuzz::require(size <= RemotePairingCard::maximumBytes, "no card past the limit is read");
    fuzz::require(!card->id().empty(), "an accepted card has an id");
    const auto again = RemotePairingCard::decode(card->toJson().dump(), role);
    fuzz::require(again.hasValue() && *again == *card, "a written card reads as the same card");
  }

  RemoteMacSetupState pasted;
  pasted.card = std::string(text);
  if (const auto object = pasted.controllerCard()) {
    fuzz::require(size <= RemoteMacSetupState::cardMaximum, "no pasted card past the limit is read");
    fuzz::require(object->size() == 4, "a pasted card is its four members");
  }

  const auto output = RemoteJSON::object(text, RemoteMacSetupState::outputMaximum);
  if (!output) return 0;
  RemoteMacSetupState paired;
  if (!paired.acceptPairing(*output)) {
    fuzz::require(!paired.paired() && !paired.hostFingerprint, "a refused answer changes nothing");
    return 0;
  }
  fuzz::require(paired.hostCard && paired.hostFingerprint, "an accepted answer shows this Mac's card");
  fuzz::require(RemotePairingCard::decode(*paired.hostCard, "host").hasValue(), "the card shown reads as a host card");
  return 0;
}
