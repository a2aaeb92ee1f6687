#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

#include "base/expected.hpp"
#include "dispatcher/native_admissions.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/permits/remote_input.hpp"
#include "remote/permits/remote_lock.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

// The device work of "lock", the input actions and "movePointer", which
// blocks for up to seconds: each runs as a job of its own off the main
// thread while the execution waits for its result object. A job gets copies
// of the permit and the control directory (and, for the lock, the console
// scope the command was admitted in), never the execution context or its
// control token, and checks the permit again itself right before it acts.
// The facilities are made on the job's thread; empty: this Mac's.

using LockFacilities = std::function<RemoteLock::Facilities()>;
using InputFacilities = std::function<RemoteInputFacilities()>;

// RemoteLock::execute for `scope`, with the re-check as its admission.
QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> detachedLock(RemoteConsoleScope scope, PermitRecheck recheck,
                                                                    LockFacilities facilities = {});

// RemoteInput::execute of "click", "scroll", "key" or "text" with the
// command's arguments.
QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> detachedInput(std::string action, RemoteJSON::Object args,
                                                                     RemoteNativePermit permit, std::string directory,
                                                                     InputFacilities facilities = {});

// RemotePointer::move to the "displayUUID" argument at the "x" and "y"
// arguments read as floating-point numbers; protocolError when one of them
// is missing or of another kind.
QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> detachedPointerMove(RemoteJSON::Object args,
                                                                           RemoteNativePermit permit,
                                                                           std::string directory,
                                                                           InputFacilities facilities = {});

}  // namespace tw
