#pragma once

#include <string>

namespace tw {

// How the public update channel fails. A case carries no payload; its
// description is its Korean text looked up in the Messages table, so the
// person reads it in their language.
enum class PublicUpdateError {
  response,      // an answer broke a rule
  network,       // the service could not be reached, or answered a failure
  unavailable,   // nothing is published
  verification,  // the staged candidate failed a check
  installation,  // installing failed
  location,      // the running copy is not the one in the Applications folder
  cancelled,     // the person stopped it
};

// The case's text through the Messages table.
std::string errorDescription(PublicUpdateError error);

}  // namespace tw
