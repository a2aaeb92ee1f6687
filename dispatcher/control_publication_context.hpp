#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/authority/remote_control_task_scope.hpp"
#include "remote/checks/control_work_publication_registration.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

class QuorvaneModel;

// What the publication context needs of the execution it runs in.
struct ControlPublicationSources {
  // The execution's refresh of a context, run after every helper reply and
  // before the reply is used, and once more before the context is returned.
  using Refresh = std::function<QCoro::Task<Expected<void, RemoteError>>(RemoteExecutionContext)>;

  ControlContext control;  // the execution's control token, for the helper reads
  Refresh current;
  // Where this host's registered work display is read, with the agent
  // mode's two profile readers.
  ControlWorkPublicationRegistration::Environment registration;
  const platform::Clock* clock = &platform::Clock::system();  // the grant's expiry
};

// The shared reads a command of `action` asks its plan for: {"layout"} for
// "setLayout", {"size"} for "setTextSize" and "setIndividualSize", none for
// every other action.
std::set<std::string> publicationSharedReads(std::string_view action);

// The context a command that needs approval runs under: its publication plan
// made from this Mac's displays as the helper reports them now, and proved
// against the context's shared grant. A copy of `context` with the plan set
// and no allocation token; completion and result authorization stay shared
// with `context`. Touches neither the owner nor `context`.
//
// Fails with indeterminate when the inventory reply is not ok or has no
// snapshot, or when the snapshot has no local screens, more than 64, or one
// of another device or disconnected; conflict when the rotation read ("setRotation")
// is not ok, lacks its state, does not list exactly the current displays, or
// differs from an "expected" rotation object, and when the registered work
// display ("setAgentMode") is not the grant's; forbidden without a grant, a
// grant's work identity for "setAgentMode", or a plan. The errors of the
// helper, of the refresh, of the work registration, of making the plan and of
// the grant's check pass through; offline once the owner is gone.
//
// Main thread only; suspends only on the helper reads and the refreshes.
QCoro::Task<Expected<RemoteExecutionContext, RemoteError>> publicationContext(RemoteCommand command,
                                                                              RemoteExecutionContext context,
                                                                              QPointer<QuorvaneModel> owner,
                                                                              ControlPublicationSources sources);

}  // namespace tw
