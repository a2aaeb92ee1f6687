#pragma once

#include <string>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/crypto/ed25519.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The Mac's signing keys: `signing/<name>.key` holds the key of the anchor
// `name` of trust.json, `signing/untrusted/<name>.key` a key that no anchor
// holds. Each is the 32 raw private bytes, 0600, in 0700 folders. Keys are
// made when a test or the demo first names them; they never appear in any
// output, record or `show`.
enum class KeyKind { anchor, untrusted };

struct SigningKey {
  crypto::Ed25519PrivateKey key;
  bool made = false;  // made by this call
};

// The key `name`, made the first time it is named.
Expected<SigningKey> signingKey(const SimHome& home, const std::string& name, KeyKind kind);

// The key held in the file at `path`: its 32 raw private bytes. The file
// need not be private: it serves keys that are public knowledge, such as the
// fixed test key of the maker's identity.
Expected<crypto::Ed25519PrivateKey> keyOfFile(const std::string& path);

// Holds `key` as the Mac's anchor key `name`: made (stored) when the Mac has
// no key of that name, refused when its key of that name is another.
Expected<SigningKey> adoptSigningKey(const SimHome& home, const std::string& name, crypto::Ed25519PrivateKey key);

// Every anchor key the Mac holds, in name order; unreadable ones are left out.
std::vector<crypto::Ed25519PrivateKey> anchorKeys(const SimHome& home);

}  // namespace tw::platform::sim
