#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/mac/security/code_signing.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's code signatures. A signed bundle holds
// "Contents/_CodeSignature/sim-signature.json": the signed code's members
// (`identifier`, `team`, `leafCertificate` in base64, `designatedRequirement`,
// `entitlements` as a typed dictionary, `architectures`, `stapled`), `nested`
// (the same members for bare executables, by path relative to the bundle),
// `digest` (over every other file of the bundle) and `signature` (Ed25519,
// base64, over the canonical text of all the other members).
inline constexpr std::string_view kSignatureFile = "Contents/_CodeSignature/sim-signature.json";

// The signature document of `bundle`, checked member by member: every
// member present with its kind, no other member. Nothing when the bundle has
// no signature file; an error for one that cannot be read or is malformed.
Expected<std::optional<json::Json>> readSignatureDocument(const std::string& bundle);

// The signed code's members of a checked document (`nested` absent) or of one
// of its `nested` entries.
StaticSigningInfo signedCodeOf(const json::Json& members);

// JSON with every object's keys in byte order and no white space: the text
// a signature is made over, the same in every process.
std::string canonicalJsonText(const json::Json& value);

// The text `signature` signs: the document without its `signature`.
std::string signedText(const json::Json& document);

// The SHA-256, in lower-case hexadecimal, over the bundle's files in the
// byte order of their relative paths, each with its type, mode and content
// (a link's text for a link, nothing for a folder), the signature file
// excepted. Links are never followed. A file of another type (a socket, a
// device) cannot be signed.
Expected<std::string> bundleDigest(const std::string& bundle);

// Where the signature of `path` is: the bundle that holds it, and for a bare
// executable its `nested` key. Links are followed only while they stay inside
// the outermost signed bundle around the path. Nothing when no signature
// covers the path.
struct SignatureLocation {
  std::string bundle;                 // the real path of the signed bundle
  std::optional<std::string> nested;  // the bare executable's entry
};
std::optional<SignatureLocation> locateSignature(const std::string& path);

// The main executable a bundle's information dictionary names
// ("CFBundleExecutable"), if it names one.
std::optional<std::string> mainExecutableName(const std::string& bundle);

// The bundles inside `bundle` (folders holding "Contents/Info.plist" or a
// signature file), at any depth, without following links.
std::vector<std::string> nestedBundles(const std::string& bundle);

// A trusted anchor of trust.json with its raw Ed25519 public key. A
// malformed anchor is no anchor; a Mac without the file trusts none.
struct TrustAnchor {
  SigningAnchor anchor;
  std::vector<uint8_t> publicKey;
};
std::vector<TrustAnchor> trustAnchors(const SimHome& home);

// The first anchor whose key verifies the document's signature.
std::optional<SigningAnchor> verifyingAnchor(const json::Json& document, const std::vector<TrustAnchor>& anchors);

// Whether a document's signature verifies with the raw public key `key`.
bool signatureVerifies(const json::Json& document, const std::vector<uint8_t>& key);

// The name of an anchor or signing key: 1 to 64 letters, digits, '.', '_'
// and '-', not starting with '.', so that it can name a file of `signing/`.
bool isSigningName(std::string_view name);

// The default designated requirement of code with `identifier` and `team`.
std::string defaultDesignatedRequirement(const std::string& identifier, const std::string& team);

}  // namespace tw::platform::sim
