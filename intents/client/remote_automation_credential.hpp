#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "intents/client/remote_automation_failure.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/crypto/sha256.hpp"

// The automation credential: the small file the endpoint's side writes to
// name its socket and the bearer token every request presents. The client
// only reads it, afresh for every call, and trusts no byte of it before the
// file and its folder pass the private path check.
namespace tw::RemoteAutomationIntentClient {

inline constexpr size_t credentialMaximum = 16384;
inline constexpr size_t endpointPathMaximum = 99;  // bytes, without the terminating zero

// The credential of the bundle `bundleID` (none counts as the production
// identifier) under `home`; the background agent's identifier loses its
// ".background" once, so both builds read one file. Pure: no folder is made.
std::string credentialURL(const std::optional<std::string>& bundleID, const std::string& home);
// The credential of the running bundle under $HOME.
std::string credentialURL();

// Fails with "notConfigured" unless `path` is reached through no symbolic
// link, and names a folder (or, with `directory` false, a regular file) of
// the real user with no permission bit for group or others.
Expected<void, Failure> requirePrivate(const std::string& path, bool directory);

// The SHA-256 digest of the credential file's bytes as they are now, with
// which a sequence of calls pins one version of it: "notConfigured",
// "protocol", or "expired" once its `expiresAt` has come.
Expected<platform::crypto::Sha256Digest, Failure> credentialHash(const std::string& path,
                                                                 const platform::Clock& clock);

// What a call takes from the credential.
struct Credential {
  std::string endpoint;
  platform::crypto::SecretBytes token;
  int64_t expiresAt = 0;  // Unix milliseconds
};

// Reads and checks the credential at `path`; `check` runs after the folder's
// test and after the file's (a call's liveness), and its failure is passed
// on. With `expectedHash`, a file whose bytes hash otherwise is "revoked".
Expected<Credential, Failure> readCredential(const std::string& path,
                                             const std::optional<platform::crypto::Sha256Digest>& expectedHash,
                                             const std::function<Expected<void, Failure>()>& check);

}  // namespace tw::RemoteAutomationIntentClient
