#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_identity.hpp"

namespace tw {

// The small document by which a host Mac and a controller show each other
// their public keys when they are paired. A received card is verified before
// its keys are trusted; no partial card is ever given.
struct RemotePairingCard {
  static constexpr std::string_view currentVersion = "TWK-PAIR/1";
  static constexpr size_t maximumBytes = 1'024;

  std::string version;
  std::string role;  // "host" or "controller", the role of the card's owner
  std::string signKey;
  std::string boxKey;

  // This Mac's card in `role`; another role fails with protocolError.
  static Expected<RemotePairingCard, RemoteError> make(const RemoteIdentity& identity, std::string_view role);

  // The card of the other side, which must have the role `expectedRole`:
  // `limited` over 1,024 bytes, `protocolError` unless one object of exactly
  // the four keys, a decoding failure for a member that is not text,
  // `forbidden` for another version or role, then the keys' own failures.
  static Expected<RemotePairingCard, RemoteError> decode(std::string_view document, std::string_view expectedRole);

  // The owner's id, as a pin's: "" when `signKey` is not base64url of 65 bytes.
  std::string id() const;

  // The four members in the order version, role, signKey, boxKey.
  json::Json toJson() const;

  friend bool operator==(const RemotePairingCard&, const RemotePairingCard&) = default;
};

}  // namespace tw
