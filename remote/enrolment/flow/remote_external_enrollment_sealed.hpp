#pragma once

#include <optional>
#include <string_view>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {

// A "sealed" frame of exactly its six keys, checked and given back as
// decoded: its form, and `requestHash` when one is expected
// (protocolError); the sizes of the hash, nonce and tag (protocolError);
// and a ciphertext of 1 to 256 bytes (limited). Nothing here opens it: only
// the controller holds the recipient key.
Expected<RemoteJSON::Object, RemoteError> parseSealed(std::string_view bytes,
                                                      std::optional<std::string_view> requestHash = std::nullopt);

}  // namespace tw::RemoteExternalEnrollmentProtocol
