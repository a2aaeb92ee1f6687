#pragma once

#include <string_view>

namespace tw {

// How the personal update channel fails, and how any staging attempt of
// either channel fails. A case carries no payload: the person sees its
// description, the Korean message itself, shown unchanged.
enum class PersonalUpdateError {
  configuration,  // the configuration resource is missing or breaks a rule
  identity,       // the device key cannot be read or stored in the keychain
  network,        // the transfer failed, or the service answered an unknown failure
  response,       // a reply or release record breaks a rule
  registration,   // the service wants this Mac enrolled
  pending,        // an administrator has not approved the enrolment yet
  revoked,        // the administrator withdrew this Mac's access
  unavailable,    // no personal release is published
  download,       // downloading or staging the release failed
  verification,   // the candidate failed a check
  installation,   // preparing or running the installation failed
  location,       // the running copy is not the one in the Applications folder
  cancelled,      // the calling task was cancelled
};

// The message of the case.
std::string_view errorDescription(PersonalUpdateError error);

}  // namespace tw
