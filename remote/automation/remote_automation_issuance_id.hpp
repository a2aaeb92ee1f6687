#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/automation/remote_automation_grant_request.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

// The identifiers under which a delegated grant is published: a host's or a
// credential's 32 bytes in their one canonical text, and the issuance id
// that joins the host to the credential's digest.
namespace tw::RemoteAutomationGrantContract {

// The 32 bytes of a canonical unpadded base64url text of 43 characters;
// "invalidRequest" for any other text (spare bits that are not zero too).
Expected<std::array<uint8_t, 32>, RemoteError> canonical32(std::string_view text);

// Which of a credential's two forms an issuance id is made from.
struct CredentialDigest {
  std::string_view text;  // base64url of the SHA-256 of the credential
};
struct Credential {
  std::string_view text;  // the credential itself, its version prefix included
};

// base64url of the SHA-256 of ["twk-shared-actor-v1",hostID,digest] written
// compactly with "/" as itself; both ids must be canonical
// ("invalidRequest"), and the JSON writer's error passes through.
Expected<std::string, RemoteError> issuanceID(std::string_view hostID, CredentialDigest credentialDigest);
// The id of a credential: its version prefix, then canonical 32 bytes
// ("invalidRequest" otherwise); the digest covers the whole text.
Expected<std::string, RemoteError> issuanceID(std::string_view hostID, Credential credential);

// The issuance id of the relay's reply to `request`: exactly "credential"
// (text) and "expiresAt" (a number, never a boolean, whole, within 1 to
// 2^53 - 1 and equal to the request's), read while the request is
// unexpired at `now`. "invalidRequest" otherwise.
Expected<std::string, RemoteError> delegateIssuanceID(const RemoteJSON::Object& reply, const Request& request,
                                                      std::string_view hostID, int64_t now);

}  // namespace tw::RemoteAutomationGrantContract
