#pragma once

#include <optional>
#include <vector>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_pin.hpp"

namespace tw {

// The two pure steps with which an outside controller's pin enters the stored
// configuration: merging one pin into a pin list, and the guarded
// read-check-write sequence that the keychain store runs under its locks.
// Stateless; safe from any thread.
struct RemoteExternalEnrollmentPairing {
  // `current` with `selected` merged in: unchanged when an equal pin is
  // already there, `selected` appended last when its id is new. A pin of the
  // same id with other fields, or repeated ids in `current`, is conflict; an
  // invalid `selected` fails as it fails to validate.
  static Expected<std::vector<RemotePin>, RemoteError> mergePins(const std::vector<RemotePin>& current,
                                                                 const RemotePin& selected);

  // Admission, read (nothing: conflict), the value must be `same` as
  // `expected` (else conflict), validate, merge; admission, read again
  // (nothing, or not the same as the first read: conflict), validate it;
  // admission, write the merged value and give it. The first failure ends
  // the sequence and passes through unchanged; nothing is written before the
  // last step.
  template <class T, class Read, class Same, class Validate, class Merge, class Write, class Admission>
  static Expected<T, RemoteError> commit(const T& expected, Read read, Same same, Validate validate, Merge merge,
                                         Write write, Admission admission) {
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
};

}  // namespace tw
