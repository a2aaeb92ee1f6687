#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_envelope.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The relay's statement of which actor sent one request envelope: the
// sending device, both parties' epochs, the request it covers, the kind of
// actor, the capabilities the relay allows it and the end of its validity.
// It may only narrow what the pin grants. A plain value; pure.
struct RemoteActorProof {
  static constexpr size_t maximumBytes = 8'192;

  enum class Kind { native, a1 };

  Kind kind = Kind::native;
  std::string deviceID;
  std::string controllerEpoch;
  std::string hostEpoch;
  std::string requestID;
  std::optional<std::string> issuanceID;  // for `a1` only
  RemoteCapabilitySet caps;
  int64_t expiresAt = 0;  // whole seconds since 1970

  // Reads a "peer-actor" document at `now` (whole seconds since 1970):
  // `limited` over 8,192 bytes, `protocolError` for every other defect.
  static Expected<RemoteActorProof, RemoteError> parse(std::string_view document, int64_t now);

  // Whether the proof covers `envelope`, a request to the host `hostID`, at
  // `now`: sender, epochs, request, capability and lifetime; `forbidden`
  // otherwise. Neither the envelope's form nor its signature is examined
  // here.
  Expected<void, RemoteError> require(const RemoteEnvelope& envelope, std::string_view hostID, int64_t now) const;

  friend bool operator==(const RemoteActorProof&, const RemoteActorProof&) = default;
};

inline constexpr std::pair<RemoteActorProof::Kind, std::string_view> remoteActorKindNames[] = {
    {RemoteActorProof::Kind::native, "native"},
    {RemoteActorProof::Kind::a1, "a1"},
};

// The version prefix of every delegated credential, the kind of actor an
// "a1" proof speaks for: a setting shared with the relay service that
// issues them, read wherever a credential is parsed.
inline constexpr std::string_view remoteCredentialPrefix = "a1.";

std::string_view rawValue(RemoteActorProof::Kind kind);
std::optional<RemoteActorProof::Kind> remoteActorKindFromRawValue(std::string_view raw);

}  // namespace tw
