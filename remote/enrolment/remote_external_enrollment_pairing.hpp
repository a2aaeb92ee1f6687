#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/remote_pin.hpp"

// The pure steps with which an outside controller's pin is settled and
// enters the stored configuration: whether a pin already kept may be used
// again, merging one pin into a pin list, and the guarded read-check-write
// sequence that the keychain store runs under its locks. Stateless; safe from
// any thread. Settling a new pin with the person's consent and the relay is
// `resolve`, declared with the enrolment flow, far above this layer.
namespace tw::RemoteExternalEnrollmentPairing {

// The pin already kept for the owner of `card`, for an enrolment asking for
// `caps` (wire names): the first pin of its id, when it has the card's two
// keys exactly and every asked capability; nothing when no pin has that id.
// Other keys under the id, or a capability more than was pinned, is conflict:
// a pinned controller may come back with the same or fewer capabilities,
// never with more.
Expected<std::optional<RemotePin>, RemoteError> existing(const std::vector<RemotePin>& pins,
                                                         const RemotePairingCard& card,
                                                         std::span<const std::string> caps);

// `current` with `selected` merged in: unchanged when an equal pin is
// already there, `selected` appended last when its id is new. A pin of the
// same id with other fields, or repeated ids in `current`, is conflict; an
// invalid `selected` fails as it fails to validate.
Expected<std::vector<RemotePin>, RemoteError> mergePins(const std::vector<RemotePin>& current,
                                                        const RemotePin& selected);

// Admission, read (nothing: conflict), the value must be `same` as
// `expected` (else conflict), validate, merge; admission, read again
// (nothing, or not the same as the first read: conflict), validate it;
// admission, write the merged value and give it. The first failure ends
// the sequence and passes through unchanged; nothing is written before the
// last step.
template <class T, class Read, class Same, class Validate, class Merge, class Write, class Admission>
Expected<T, RemoteError> commit(const T& expected, Read read, Same same, Validate validate, Merge merge, Write write,
                                Admission admission) {
  if (Expected<void, RemoteError> admitted = admission(); !admitted) return Unexpected{admitted.error()};
  Expected<std::optional<T>, RemoteError> first = read();
  if (!first) return Unexpected{first.error()};
  if (!*first) return Unexpected{RemoteError(RemoteFailure::conflict)};
  const T& current = **first;
  if (!same(current, expected)) return Unexpected{RemoteError(RemoteFailure::conflict)};
  if (Expected<void, RemoteError> valid = validate(current); !valid) return Unexpected{valid.error()};
  Expected<T, RemoteError> merged = merge(current);
  if (!merged) return Unexpected{merged.error()};

  if (Expected<void, RemoteError> admitted = admission(); !admitted) return Unexpected{admitted.error()};
  Expected<std::optional<T>, RemoteError> second = read();
  if (!second) return Unexpected{second.error()};
  if (!*second || !same(**second, current)) return Unexpected{RemoteError(RemoteFailure::conflict)};
  if (Expected<void, RemoteError> valid = validate(**second); !valid) return Unexpected{valid.error()};

  if (Expected<void, RemoteError> admitted = admission(); !admitted) return Unexpected{admitted.error()};
  if (Expected<void, RemoteError> written = write(*merged); !written) return Unexpected{written.error()};
  return merged;
}

}  // namespace tw::RemoteExternalEnrollmentPairing
