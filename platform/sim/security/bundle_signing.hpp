#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/runtime/crypto/ed25519.hpp"

namespace tw::platform::sim {

// What `bundle sign` writes into a bundle's signature.
struct SigningRequest {
  std::string identifier;
  std::string team;
  std::optional<std::string> requirement;  // the default designated requirement when absent
  json::Json entitlements;                 // typed dictionary
  // Bare executables, relative to the bundle, each with its own identifier;
  // they share the bundle's team, certificate, entitlements and
  // architectures, and have the default requirement for their identifier.
  std::vector<std::pair<std::string, std::string>> nested;
  std::vector<std::string> architectures;
};

// The leaf certificate of a signing key for a team: opaque bytes that differ
// for every key and team.
std::string leafCertificateFor(const crypto::Ed25519PublicBytes& publicKey, const std::string& team);

// Signs `bundle` with `key`: the signature file's members from `request`,
// not stapled.
Expected<void> signBundle(const std::string& bundle, const SigningRequest& request,
                          const crypto::Ed25519PrivateKey& key);

// Writes `document` as the bundle's signature with a fresh digest of its
// files and a signature by `key` over both.
Expected<void> sealSignature(const std::string& bundle, json::Json document, const crypto::Ed25519PrivateKey& key);

}  // namespace tw::platform::sim
