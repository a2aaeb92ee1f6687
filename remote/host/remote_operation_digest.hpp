#pragma once

// The digests under which the remote host records a mutating command in the
// operation ledger: a later command with the same operation id is a repeat
// (same digest) or a conflict (another). The canonical bytes and both HKDF
// labels are stored with every reservation, so they never change.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_identity.hpp"

namespace tw {

using RemoteOperationDigest = std::array<uint8_t, 32>;

// {"action":…,"arguments":…} in the canonical form with "/" written "\/";
// the operation id is not part of it.
Expected<std::string, RemoteError> canonicalCommandDocument(const RemoteCommand& command);

// HMAC-SHA256 of host id, peer id and operation id, one line each, then the
// canonical document, under a key derived from the host's signing scalar.
Expected<RemoteOperationDigest, RemoteError> operationDigest(const RemoteIdentity& host, std::string_view peer,
                                                             std::string_view operationId, std::string_view canonical);

// The same without the host line, under another derived key.
Expected<RemoteOperationDigest, RemoteError> inputDigest(const RemoteIdentity& host, std::string_view peer,
                                                         std::string_view operationId, std::string_view canonical);

// The digest that rows imported from a ledger of the older form hold: the
// input digest for "key" and "text", plain SHA-256 of the canonical document
// for every other action.
Expected<RemoteOperationDigest, RemoteError> legacyOperationDigest(const RemoteIdentity& host, std::string_view action,
                                                                   std::string_view peer, std::string_view operationId,
                                                                   std::string_view canonical);

}  // namespace tw
