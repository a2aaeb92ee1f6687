#pragma once

#include <string>

namespace tw {

// The failure of local control: one code that travels unchanged as the
// "error" of a local control reply ("invalidRequest", "forbidden",
// "revoked", ...). The session and the approval lease above raise it; it
// lives here so that RemoteError can carry it.
struct LocalControlError {
  std::string code;
  friend bool operator==(const LocalControlError&, const LocalControlError&) = default;
};

}  // namespace tw
