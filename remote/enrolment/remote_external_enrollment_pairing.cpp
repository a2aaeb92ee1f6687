#include "remote/enrolment/remote_external_enrollment_pairing.hpp"

#include <set>
#include <string>

namespace tw {

Expected<std::vector<RemotePin>, RemoteError> RemoteExternalEnrollmentPairing::mergePins(
    const std::vector<RemotePin>& current, const RemotePin& selected) {
  if (auto valid = selected.validate(); !valid) return Unexpected{valid.error()};
  const std::string id = selected.id();
  for (const RemotePin& pin : current) {
    if (pin.id() != id) continue;
    if (pin == selected) return current;
    return Unexpected{RemoteError(RemoteFailure::conflict)};
  }
  std::set<std::string> seen;
  for (const RemotePin& pin : current) {
    if (!seen.insert(pin.id()).second) return Unexpected{RemoteError(RemoteFailure::conflict)};
  }
  std::vector<RemotePin> merged = current;
  merged.push_back(selected);
  return merged;
}

}  // namespace tw
