#pragma once

#include <functional>
#include <string>
#include <variant>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "remote/protocol/remote_failure.hpp"

namespace tw {

struct RPCResponse;

// Why a helper request failed: a message for the user, or the code an
// admission hook raised. Operations pass both on unchanged, so a remote
// operation's reply can name the code (a console that locked before the
// change is "forbidden", not a message) while every other reply carries text.
using HelperFailure = std::variant<QuorvaneError, RemoteFailure>;

// What serving one request gives: its reply, or why there is none.
using HelperOutcome = Expected<RPCResponse, HelperFailure>;

// The check a remote operation runs again right before it changes anything
// native. Requests that do not come through the remote mode carry none.
using AdmissionHook = std::function<Expected<void, RemoteFailure>()>;

// The reply text of a failure: the message, or the code's raw value.
std::string replyError(const HelperFailure& failure);

// The remote mode's reply text: the code's raw value, "indeterminate" for any
// other error (its outcome is unknown to the remote caller).
std::string remoteReplyError(const HelperFailure& failure);

}  // namespace tw
