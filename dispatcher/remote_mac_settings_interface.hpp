#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/authority/remote_control_task_scope.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/shared/remote_shared_control_adapter.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

class QuorvaneModel;

// The desk settings actions (display names, the arrangement, text sizes) as
// the dispatcher reaches them: their admission tests and their execution
// against the owner model. The dispatcher sits below the code that carries
// them out, so it holds them through this interface, which its owners fill
// with the real settings and tests with a fake. Everything runs on the main
// thread, where the owner model lives.
class RemoteMacSettingsInterface {
 public:
  using Actions = std::set<std::string, std::less<>>;
  // Sends one helper request to this Mac's helper through the permitted
  // native path and gives its reply; fails with the error of that path.
  using NativeWrite = std::function<QCoro::Task<Expected<RPCResponse, RemoteError>>(RPCRequest)>;

  virtual ~RemoteMacSettingsInterface() = default;

  // The seven desk settings actions, and the four of them that change this
  // Mac.
  virtual const Actions& actions() const;
  virtual const Actions& writes() const;

  // Whether this Mac is the only member of the owner's shared desk.
  virtual bool local(QuorvaneModel& owner) const = 0;
  // The same test as far as display names need it.
  virtual bool namesLocal(QuorvaneModel& owner) const = 0;
  // Whether a write may start now: joining `transaction` when it is the one
  // bound to the owner, `action` deciding which membership test applies
  // (none: the sole-member test).
  virtual bool available(QuorvaneModel& owner, const std::optional<std::string>& transaction,
                         const std::optional<std::string>& action) const = 0;
  // forbidden when the context carries no shared grant, or its grant does not
  // cover `action` and `fields` (shortcut fields; empty for the settings
  // actions) for the owner's connected screens.
  virtual Expected<void, RemoteError> requireShared(QuorvaneModel& owner, const RemoteExecutionContext& context,
                                                    const std::string& action,
                                                    const std::set<std::string>& fields) const = 0;
  // The shared-control adapter whose membership is the owner's, computed
  // afresh at every admission.
  virtual RemoteSharedControlAdapter adapter(QuorvaneModel& owner) const = 0;
  // Runs one of the seven actions against the owner: `permit` (needed by
  // writes) is checked against `directory`; a write joins
  // `inheritedTransaction` when one is given and sends its helper requests
  // through `nativeWrite`. `control` carries the execution's control token.
  // The action's result object, or a RemoteFailure.
  virtual QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> execute(
      RemoteCommand command, QPointer<QuorvaneModel> owner, RemoteExecutionContext context,
      std::optional<RemoteNativePermit> permit, std::filesystem::path directory,
      std::optional<std::string> inheritedTransaction, NativeWrite nativeWrite, ControlContext control,
      platform::TaskContext task) const = 0;
};

// The settings of a dispatcher whose owner gave none: nothing is local or
// available, every grant falls short (forbidden), the adapter admits nothing
// (unsupported) and every action is unsupported.
class RefusingRemoteMacSettings final : public RemoteMacSettingsInterface {
 public:
  bool local(QuorvaneModel& owner) const override;
  bool namesLocal(QuorvaneModel& owner) const override;
  bool available(QuorvaneModel& owner, const std::optional<std::string>& transaction,
                 const std::optional<std::string>& action) const override;
  Expected<void, RemoteError> requireShared(QuorvaneModel& owner, const RemoteExecutionContext& context,
                                            const std::string& action,
                                            const std::set<std::string>& fields) const override;
  RemoteSharedControlAdapter adapter(QuorvaneModel& owner) const override;
  QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> execute(
      RemoteCommand command, QPointer<QuorvaneModel> owner, RemoteExecutionContext context,
      std::optional<RemoteNativePermit> permit, std::filesystem::path directory,
      std::optional<std::string> inheritedTransaction, NativeWrite nativeWrite, ControlContext control,
      platform::TaskContext task) const override;
};

}  // namespace tw
