#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <string>

#include "base/expected.hpp"
#include "dispatcher/control_publication_context.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

class QuorvaneModel;

// Whether the context's shared grant admits `command` as an approval action
// on the owner's desk now: an unexpired grant of the action, with screens,
// every geometry publication and the action's reads, issued to this
// context's actor and consent generation, for exactly the owner's storage
// (its resolved path, compared whole) and profile, and covering every
// connected display of this Mac; for "setAgentMode" one with a work
// identity. forbidden for every refusal. Reads only.
Expected<void, RemoteError> requirePublicationGrant(const RemoteCommand& command, const RemoteExecutionContext& context,
                                                    const QuorvaneModel& owner, const platform::Clock& clock);

// What the admission takes of the execution it runs in.
struct ControlPublicationAdmission {
  std::function<bool()> allowed;        // the caller's gate for changes of this Mac
  std::function<bool()> deskAvailable;  // this Mac is its desk's only member and the desk is idle
  // Hands the transaction just taken to the execution, whose common exit
  // gives it back on every way out.
  std::function<void(std::string transaction)> hold;
  ControlPublicationSources sources;
};

// An admitted approval action: the context it runs under and the
// transaction it holds.
struct ControlPublicationAdmitted {
  RemoteExecutionContext context;
  std::string transaction;
};

// Admits an approval action and takes the owner's publication transaction
// for it: the grant (requirePublicationGrant); busy when the caller's gate is
// closed, the desk is not available or another transaction is held; expired
// without a live control token. Then the transaction, named by the token's
// id, is taken and handed to `hold`: the owner's desk request flag and busy
// set, the profile target captured and the owner's desk commits refused with
// busy; then the publication context is made. The capture's and the
// publication context's failures pass through, and expired when the owner's
// transaction is no longer this one afterwards; the transaction taken stays
// with the execution to give back. offline once the owner is gone.
//
// Main thread only.
QCoro::Task<Expected<ControlPublicationAdmitted, RemoteError>> admitPublication(RemoteCommand command,
                                                                                RemoteExecutionContext context,
                                                                                QPointer<QuorvaneModel> owner,
                                                                                ControlPublicationAdmission admission);

}  // namespace tw
