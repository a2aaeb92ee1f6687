#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "controller/model/layout_apply_request.hpp"
#include "controller/model/model_error.hpp"
#include "controller/model/pending_desk_edit.hpp"
#include "links/helper_sessions.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/authority/remote_control_task_scope.hpp"

namespace tw {

class DebugFlightRecorder;
class DisplaySettingsModel;
class QuorvaneModel;

// Stand-ins for the model's operations that the layout apply and the shared
// desk provide. An empty hook leaves the model's own behaviour in place.
struct ModelServiceHooks {
  std::function<QCoro::Task<bool>(QuorvaneModel&, LayoutApplyRequest, ControlContext)> apply;
  std::function<QCoro::Task<>(QuorvaneModel&, ControlContext)> cleanupTransactions;
  std::function<Expected<void, ModelError>(QuorvaneModel&)> clearPendingDeskEdit;
  std::function<void(QuorvaneModel&, bool explicitApply)> noteAppliedLayout;
  std::function<void(QuorvaneModel&)> persistTransactionCleanup;
  std::function<QCoro::Task<bool>(QuorvaneModel&, ControlContext)> prepareForClose;
  std::function<QCoro::Task<>(QuorvaneModel&, PendingDeskEdit, ControlContext)> preserveRejectedDeskDraft;
  std::function<QCoro::Task<>(QuorvaneModel&, ControlContext)> processDeskRequests;
  std::function<QCoro::Task<Expected<void, ModelError>>(QuorvaneModel&, ControlContext)> readSharedDesk;
  std::function<QCoro::Task<bool>(QuorvaneModel&, bool cancelPending, std::optional<std::string> failureMessage,
                                  ControlContext)>
      reconcilePendingDeskEdit;
  std::function<QCoro::Task<Expected<void, ModelError>>(QuorvaneModel&, ControlContext)> synchronizeDesk;
  // Told which automatic-restore action the connection check chose
  // ("adopt", "restoreSettings", "repair", "restore").
  std::function<void(QuorvaneModel&, const std::string& action)> restoreActionChosen;
};

// Everything the central model reaches outside itself, in one place, so that
// a test can put its own clock, processes, helpers, defaults and bus in. The
// default value is the running program's own.
struct ModelEnvironment {
  // Runs a program to its end: the signature and behaviour of checkedProcess.
  using ProcessRun = std::function<Expected<std::string, QuorvaneError>(
      const std::string& executable, const std::vector<std::string>& arguments, const std::optional<std::string>& input,
      double timeout, const platform::Clock& clock, size_t outputLimit)>;
  // Carries one stamped helper request out of this process and brings back the
  // reply, as the routes of a settings client, a session or a one-shot run do.
  using HelperRoute =
      std::function<QCoro::Task<Expected<RPCResponse, ModelError>>(std::string address, RPCRequest request)>;
  using SettingsModelFactory = std::function<std::unique_ptr<DisplaySettingsModel>(QuorvaneModel& owner)>;
  using DistributedPoster = std::function<void(const std::string& name)>;

  // Outlives the model.
  const platform::Clock* clock = &platform::Clock::system();
  ProcessRun runProcess;
  // Empty: the standard helper sessions.
  HelperSessions::Factory makeHelperSession;
  // How a one-shot request reaches another Mac's helper.
  HelperSessions::Remote remote = HelperSessions::Remote::standard();
  // Empty: the display settings model itself.
  SettingsModelFactory makeSettingsModel;
  AppBuildScope::SuiteMaker makeSuite = platform::UserDefaults::suite;
  // Posts a distributed notification with no object and no user information.
  DistributedPoster postDistributed;
  AppBundle bundle = AppBundle::main();
  // Outlives the model.
  DebugFlightRecorder* recorder;
  // Set: every request that leaves the process goes here instead.
  HelperRoute helperRoute;
  ModelServiceHooks services;

  ModelEnvironment();
};

}  // namespace tw
