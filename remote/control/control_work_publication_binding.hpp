#pragma once

#include <string>

#include "base/json_coding.hpp"
#include "remote/control/control_work_publication_identity.hpp"

namespace tw {

// A work display identity tied to one allocation of that display: the token
// that allocation was made under.
struct ControlWorkPublicationBinding {
  ControlWorkPublicationIdentity identity;
  std::string expectedAllocationToken;  // a lower-case version-4 UUID when valid

  // The identity's own error first; then a token that is not a lower-case
  // version-4 UUID is forbidden.
  Expected<void, RemoteError> validate() const;

  friend bool operator==(const ControlWorkPublicationBinding&, const ControlWorkPublicationBinding&) = default;

  static ControlWorkPublicationBinding fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
