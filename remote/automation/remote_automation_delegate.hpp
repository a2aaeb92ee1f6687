#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "remote/automation/remote_automation_grant_request.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/relay/remote_management.hpp"
#include "remote/relay/remote_relay_exchange.hpp"

// The one call to the relay that turns an approved automation request into a
// delegated credential.
namespace tw::RemoteAutomationDelegate {

// The largest reply the relay may give.
inline constexpr size_t replyMaximum = 4'096;

// Performs a prepared request in the caller's own way and answers the
// response's head with its body.
using Sender = std::function<QCoro::Task<Expected<RemoteRelayAnswer, RemoteError>>(const RemoteManagement::Prepared&)>;

// The relay's answer head as a credential reply must stand: status 200, from
// the address the request went to, announcing at most 4,096 bytes (or no
// length), of the content type application/json (its first non-empty part
// between ";", trimmed of spaces and tabs, in any letter case).
bool validDelegateResponse(const RemoteRelayHead& head);

// Sends `request` to the relay's "delegate" path, signed by this Mac and
// bearing `freshNativeToken` (base64url of 32 bytes from a fresh sign-in;
// protocolError otherwise, before anything is sent), through `sending` when
// given or else on the client's own session with the body counted as it
// streams. Gives {"credential":…,"expiresAt":…} written with sorted keys,
// once the reply has passed every check: a head that fails
// validDelegateResponse or a body over 4,096 bytes is forbidden (a 4,097th
// byte on the stream `limited`), the strict reader's errors pass through,
// and an expiry that is not the bare integer asked for, or a credential
// that `delegateIssuanceID` refuses, is protocolError. Network errors,
// cancellation and the sender's errors pass through. The token, the
// request's headers and the reply are secrets: nothing is logged.
QCoro::Task<Expected<platform::crypto::SecretBytes, RemoteError>> automationGrant(
    const RemoteManagement& management, RemoteAutomationGrantContract::Request request, std::string freshNativeToken,
    std::optional<Sender> sending);

}  // namespace tw::RemoteAutomationDelegate
