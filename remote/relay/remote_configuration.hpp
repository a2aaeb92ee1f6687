#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_identity.hpp"
#include "remote/protocol/remote_pin.hpp"
#include "remote/relay/remote_host_credential.hpp"
#include "remote/relay/remote_key_bytes.hpp"

namespace tw {

// This Mac's remote record: the relay origin it was set up with, the bearer
// token of its setup, its two private keys, the pinned controllers, whether
// remote control is on, the revision naming its content, the relay's host
// credential and the state of a pending host disable. It holds private keys:
// it is never logged or printed, and its buffers wipe themselves. Its
// identity is rebuilt from the keys whenever needed. Creating or decoding a
// record does not validate it; every reader calls `validate`. Pure; safe
// from any thread.
struct RemoteConfiguration {
  std::string origin;
  std::string nativeToken;          // empty in every stored record
  RemoteKeyBytes signingPrivate;    // raw P-256 scalar, 32 bytes
  RemoteKeyBytes agreementPrivate;  // raw P-256 scalar, 32 bytes
  std::vector<RemotePin> pins;      // in stored order
  bool enabled = false;
  std::string revision = newRevision();
  std::optional<RemoteHostCredential> hostCredential;
  std::optional<int64_t> pendingHostDisable;     // a host generation whose disabling has not been acknowledged
  std::optional<int64_t> pendingEnrollmentBase;  // the generation a pending enrolment was based on
  std::optional<bool> disableNeedsLogin;         // that disable waits for the user to sign in again

  // The largest token a record may hold, in bytes.
  static constexpr size_t maximumTokenBytes = 4'096;
  // The shortest token that can switch remote control on without a credential.
  static constexpr size_t minimumEnabledTokenBytes = 16;

  // A fresh random version-4 UUID in lower case.
  static std::string newRevision();

  // The whole record, checked in a fixed order that stops at the first
  // failure: the deployment's origin (its failure unchanged), the origin's
  // form, revision, token, credential and pending-disable fields
  // (protocolError), a token or credential for an enabled record
  // (authenticationRequired), the identity (its failure unchanged), then the
  // pins (their failures, or conflict for this Mac's own key or a repeated
  // pin).
  Expected<void, RemoteError> validate() const;

  // The identity of the two private keys; fails as they fail to be keys.
  Expected<RemoteIdentity, RemoteError> identity() const;

  // The keychain item's JSON: one object with the eleven field names in
  // declaration order, the private keys as standard base64 with padding and
  // absent optional fields left out. The text is returned in a buffer that
  // wipes itself.
  Expected<platform::crypto::SecretBytes, RemoteError> encode() const;
  // Reads that form: the seven plain fields are required, the optional ones
  // taken when present, other members ignored. Never validates.
  static Expected<RemoteConfiguration, RemoteError> decode(std::string_view document);

  friend bool operator==(const RemoteConfiguration&, const RemoteConfiguration&) = default;
};

}  // namespace tw
