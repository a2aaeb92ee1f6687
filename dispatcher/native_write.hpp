#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "base/expected.hpp"
#include "dispatcher/native_issuing.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/protocol/remote_error.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// The one argument the helper is started with for a permitted write.
inline constexpr std::string_view nativeWriteArgument = "--remote-operation";
// Seconds a helper may take for one write.
inline constexpr double nativeWriteLimit = 45.0;

// Whether the helper has recorded the operation of `request` once it gave
// `response`: every `ok` reply, except a display settings preview that says
// it changed nothing.
bool nativeWriteRecorded(const RPCRequest& request, const RPCResponse& response);

// Runs the helper at `helper` once with exactly `nativeWriteArgument`, the
// operation's JSON as its only input, and decodes its output as a reply with
// ISO-8601 dates. Blocks the calling thread for at most about `limit`
// seconds of `clock`.
Expected<RPCResponse, RemoteError> runNativeWrite(const std::string& helper, const std::string& operation,
                                                  double limit, const platform::Clock& clock);

// Sends one request to this Mac's helper under a native permit issued for
// exactly that request: offline when the authority no longer answers for the
// context or the owner is gone; then the context refresh, the permit with the
// owner's profile guard whenever the owner has a target, and a fresh helper
// (the owner's own, never one named by a request) run off the main thread,
// with no control token, within `limit` seconds of the owner's clock. The
// permit's lease is removed on every way out, before anything is handed
// back. A reply that is not `ok` is a success here, handed back unchanged;
// a recorded operation (`nativeWriteRecorded`) is marked on the context's
// completion.
QCoro::Task<Expected<RPCResponse, RemoteError>> nativeWrite(NativeIssuing issuing, RPCRequest request,
                                                            RemoteExecutionContext context,
                                                            double limit = nativeWriteLimit);

}  // namespace tw
