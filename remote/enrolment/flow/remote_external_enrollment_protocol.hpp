#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {

// The vocabulary of an outside controller's enrolment: four frames of strict
// JSON, one line each, exchanged by copy and paste and over the enrolment
// child's pipes. These operations only check and build values; they keep no
// state and may run on any thread.

// The protocol label: the first element of both transcripts, and the stem of
// the seal's key label.
inline constexpr std::string_view domain = "TWK-REMOTE-EXTERNAL-ENROLL/1";
// The command-line option of the background enrolment child.
inline constexpr std::string_view mode = "--automation-external-enroll-v1";
// The byte limit of one frame line.
inline constexpr size_t maximum = 16'384;

// Byte counts of the values that frames carry as base64url.
inline constexpr size_t keyBytes = 65;         // a P-256 public key, X9.63 uncompressed
inline constexpr uint8_t uncompressedPoint = 0x04;  // the first of its bytes
inline constexpr size_t nonceBytes = 32;       // hostNonce, clientNonce
inline constexpr size_t digestBytes = 32;      // ids, hashes, fingerprints
inline constexpr size_t signatureBytes = 64;   // raw ECDSA P-256: r, then s
inline constexpr size_t ivBytes = 12;          // the AES-GCM nonce
inline constexpr size_t tagBytes = 16;         // the AES-GCM tag
inline constexpr size_t mostCipherBytes = 256;  // the sealed delegate response

// The relay origin of this build's selected deployment, or "" without one.
std::string deploymentOrigin();

// The object of one frame line: protocolError for empty bytes, more than
// `limit` bytes, a leading byte-order mark, invalid UTF-8, or a line feed or
// carriage return anywhere; then the strict JSON reader, with `keys` as the
// exact key set when given, whose failures pass through.
Expected<RemoteJSON::Object, RemoteError> object(std::string_view bytes,
                                                 std::optional<std::span<const std::string_view>> keys,
                                                 size_t limit);

// Whether a decoded member is the text `expected`.
bool textEquals(const nlohmann::json& value, std::string_view expected);

// Whether `origin` is the selected deployment's relay origin (its failures
// pass through) written as a bare https origin: "https://" and a host name,
// with no user, port, path, query, fragment or trailing "/" (forbidden).
Expected<void, RemoteError> requireOrigin(std::string_view origin);

// Whether some argument after the program's path names an external
// automation mode; and whether it is exactly the enrolment mode, alone, in
// the background build.
bool claimsMode(std::span<const std::string> arguments);
bool acceptsMode(std::span<const std::string> arguments, bool background);

// A transcript: the JSON array of `elements`, compact, "/" unescaped,
// integers in decimal. Fails only with the writer's error.
Expected<std::string, RemoteError> canonical(const std::vector<nlohmann::json>& elements);
// base64url of the SHA-256 digest of `bytes`: 43 characters.
std::string hash(std::string_view bytes);

// A frame this Mac writes: `frame` compact, with the keys of every object in
// ascending byte order and "/" unescaped.
Expected<std::string, RemoteError> writeFrame(const nlohmann::json& frame);

}  // namespace tw::RemoteExternalEnrollmentProtocol
