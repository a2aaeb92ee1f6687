#pragma once

// Test code only: records of the remote configuration with known keys.

#include <cstdint>
#include <string>
#include <vector>

#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/testing_remote_identities.hpp"
#include "remote/relay/remote_configuration.hpp"

namespace tw::testing {

// A well-formed secret whose 32 bytes are all `fill`.
inline std::string hostSecretOf(uint8_t fill) { return "h1." + RemoteBytes::encode(std::vector<uint8_t>(32, fill)); }

inline RemoteHostCredential hostCredentialOf(int64_t generation, int64_t expiresAt) {
  return {hostSecretOf(0x11), generation, expiresAt};
}

// A disabled record at `origin` with the private scalars (signing,
// agreement), no pins, no token and a fixed revision.
inline RemoteConfiguration configurationOf(uint8_t signing, uint8_t agreement,
                                           std::string origin = "https://relay.example") {
  RemoteConfiguration c;
  c.origin = std::move(origin);
  c.signingPrivate = RemoteKeyBytes(smallScalar(signing));
  c.agreementPrivate = RemoteKeyBytes(smallScalar(agreement));
  c.revision = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
  return c;
}

// A native token as the relay hands it out: base64url of 32 bytes.
inline std::string nativeTokenOf(uint8_t fill) { return RemoteBytes::encode(std::vector<uint8_t>(32, fill)); }

}  // namespace tw::testing
