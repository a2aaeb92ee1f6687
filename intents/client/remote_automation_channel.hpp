#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "intents/client/remote_automation_deadline.hpp"
#include "intents/client/remote_automation_failure.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

// One tool call on the automation endpoint: read the credential, connect to
// the socket it names, write one request line, read one reply line, close.
// Every wait is a poll slice of at most 100 ms that reads both clocks and the
// call's cancellation first, so neither a deadline nor a cancellation is
// noticed later than that.
namespace tw::RemoteAutomationIntentClient {

inline constexpr size_t lineMaximum = 65536;  // request and reply, line feed included

// Whether `name` is one of the tools the endpoint offers; a call to any other
// fails with "unsupported" before anything is read.
bool isTool(std::string_view name);

// The budget of a call to `name` that brings no deadline of its own.
Deadline defaultDeadline(std::string_view name, Instant now);

// The exchange itself, blocking its thread for up to the deadline. Reads
// `cancelled` in every slice. `arguments` must be a JSON object; holding the
// key "operationId" makes the call a change, which once a byte of its request
// was written fails with "indeterminate" rather than a code of its own.
Expected<Bound<std::string>, Failure> requestResult(
    std::string_view name, const nlohmann::json& arguments, const std::string& credential,
    const std::optional<platform::crypto::Sha256Digest>& expectedCredentialHash, Deadline deadline,
    const platform::Clock& clock, const std::atomic<bool>& cancelled);

// requestResult with the tool's default deadline, then the result's liveness.
Expected<std::string, Failure> request(std::string_view name, const nlohmann::json& arguments,
                                       const std::string& credential,
                                       const std::optional<platform::crypto::Sha256Digest>& expectedCredentialHash,
                                       const platform::Clock& clock, const std::atomic<bool>& cancelled);

// The call as the intents await it: requestResult on a thread of its own,
// cancelled with `cancellation` (read on the caller's thread only), then the
// bound's liveness once more. No credential means credentialURL(); no
// deadline, the tool's default from now. `clock` must outlive the call.
QCoro::Task<Expected<Bound<std::string>, Failure>> callResult(
    std::string name, nlohmann::json arguments, std::optional<std::string> credential,
    std::optional<platform::crypto::Sha256Digest> expectedCredentialHash, std::optional<Deadline> deadline,
    const platform::Clock& clock, platform::CancellationToken cancellation);

// callResult with the default deadline, then requireLive: the bare text.
QCoro::Task<Expected<std::string, Failure>> call(std::string name, nlohmann::json arguments,
                                                 std::optional<std::string> credential,
                                                 std::optional<platform::crypto::Sha256Digest> expectedCredentialHash,
                                                 const platform::Clock& clock,
                                                 platform::CancellationToken cancellation);

}  // namespace tw::RemoteAutomationIntentClient
