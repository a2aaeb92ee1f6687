#include "remote/enrolment/remote_external_enrollment_pairing.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace tw::RemoteExternalEnrollmentPairing {

Expected<std::optional<RemotePin>, RemoteError> existing(const std::vector<RemotePin>& pins,
                                                         const RemotePairingCard& card,
                                                         std::span<const std::string> caps) {
  const std::string id = card.id();
  const auto found = std::find_if(pins.begin(), pins.end(), [&](const RemotePin& pin) { return pin.id() == id; });
  if (found == pins.end()) return std::optional<RemotePin>();
  // Compared by wire name: the request's names need not all be capabilities.
  std::set<std::string_view> pinned;
  for (const RemoteCapability cap : found->caps) pinned.insert(rawValue(cap));
  const bool covered =
      std::all_of(caps.begin(), caps.end(), [&](const std::string& cap) { return pinned.contains(cap); });
  if (found->signKey != card.signKey || found->boxKey != card.boxKey || !covered) {
    return Unexpected{RemoteError(RemoteFailure::conflict)};
  }
  return std::optional<RemotePin>(*found);
}

Expected<std::vector<RemotePin>, RemoteError> mergePins(const std::vector<RemotePin>& current,
                                                        const RemotePin& selected) {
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

}  // namespace tw::RemoteExternalEnrollmentPairing
