#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "remote/control/control_publication_plan.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/host/control_completion.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/host/remote_result_authorization.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// What one executing command may do and until when, from its admission to
// the moment its result leaves the Mac. The remote host makes one per remote
// request, the local control session one per local call; every native step
// checks it with `requireCurrent` before it acts, and the result waits for
// `requireOutbound`. A value: copies share `completion` and
// `resultAuthorization`, except a `validationCopy`.
struct RemoteExecutionContext {
  // An authority question; asked at every checkpoint, possibly concurrently
  // and from any thread, so it must be safe to call more than once.
  using Authority = std::function<QCoro::Task<bool>()>;

  std::string peer;  // the sender: a remote controller's id, or the local session's peer
  RemoteConsoleScope scope;  // the console session read at admission
  int64_t expiresAt = 0;     // wall-clock end of authority, Unix seconds
  Authority stillAuthorized;
  RemoteCapabilitySet grantedCaps;
  bool controlsApproved = false;  // the user approved the expanded actions for this sender
  std::string authorizationID;
  std::optional<std::string> consentGeneration;
  std::optional<std::string> localAuthorityID;  // a local agent's approval only
  std::optional<ControlSharedGrant> sharedGrant;
  std::optional<ControlPublicationPlan> publicationPlan;
  std::optional<std::string> publicationAllocationToken;
  std::optional<double> monotonicDeadline;  // end of authority in seconds of uptime
  std::shared_ptr<ControlCompletion> completion = std::make_shared<ControlCompletion>();
  Authority additionalAuthority;  // asked before stillAuthorized; none when empty
  std::shared_ptr<RemoteResultAuthorization> resultAuthorization = std::make_shared<RemoteResultAuthorization>();
  // Wall time for `expiresAt`, uptime for `monotonicDeadline`; it must outlive
  // every check of the context.
  const platform::Clock* clock = &platform::Clock::system();

  // Whether the command still holds its authority: `forbidden` when the
  // additional authority says no, `expired` when the task is cancelled, a
  // deadline has passed, or the admitting authority says no. The deadlines
  // are tested after every awaited question too, so a deadline that passes
  // while an answer is pending fails even a yes.
  QCoro::Task<Expected<void, RemoteError>> requireCurrent(platform::TaskContext task) const;

  // Before a result is released: requireCurrent, the registered result
  // checks, requireCurrent again; the first failure is passed on.
  QCoro::Task<Expected<void, RemoteError>> requireOutbound(platform::TaskContext task) const;

  // For trial runs under the command's authority: the same context with a
  // new, empty result authorization, so that checks added on the copy never
  // hold back the command's own result.
  RemoteExecutionContext validationCopy() const;

 private:
  bool withinDeadline() const;
  static QCoro::Task<Expected<void, RemoteError>> checkCurrent(RemoteExecutionContext context,
                                                               platform::TaskContext task);
  static QCoro::Task<Expected<void, RemoteError>> checkOutbound(RemoteExecutionContext context,
                                                                platform::TaskContext task);
};

}  // namespace tw
