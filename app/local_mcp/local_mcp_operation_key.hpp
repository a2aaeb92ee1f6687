#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw::platform::crypto {
class SecretBytes;
}

namespace tw::LocalMCPOperationKey {

// The file of the key under which local calls are reserved in the operation
// ledger, and the ledger's folder, both in the control directory.
inline constexpr std::string_view fileName = "local-operation-hmac-v1";
inline constexpr std::string_view reservationsFolder = "local-operation-reservations";
inline constexpr size_t size = 32;

// The key of the control directory `directory`: the private 32-byte file
// when it is there, else a fresh random key that only appears under its
// name once all of it is on disk (a temporary file, flushed, then linked to
// the name, never replacing anything). A missing key is never made while
// reservations exist, and a file that is there but refused (wrong size,
// mode, owner, a link) is never replaced. Every failure is LocalControlError
// "unavailable". The key never leaves the returned bytes.
Expected<std::shared_ptr<const platform::crypto::SecretBytes>, RemoteError> read(const std::filesystem::path& directory);

// The name under which every connection of this user and application
// reserves its calls: base64url of SHA-256 of "<rootID>/<uid>/local-mcp-bridge-v1".
std::string operationPeer(std::string_view rootID, uid_t uid);

// Called, when set, after the temporary file is written and flushed and
// before it is linked to its name; a false answer stops the writing there, as
// a crash would. Only tests set it.
inline bool (*beforeLinkForTesting)(const std::filesystem::path& temporary) = nullptr;

}  // namespace tw::LocalMCPOperationKey
