#include <string>

#include "controller/model/quorvane_model.hpp"
#include "dispatcher/agent_mode_registration.hpp"
#include "dispatcher/control_publication_admission.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "dispatcher/native_control_dispatcher_state.hpp"

namespace tw {

QCoro::Task<Expected<void, RemoteError>> NativeControlDispatcher::approve(std::shared_ptr<State> state,
                                                                          Execution* execution) {
  QPointer<QuorvaneModel> owner = execution->owner_;
  ControlPublicationAdmission admission;
  admission.allowed = [execution] { return execution->allowed(); };
  admission.deskAvailable = [state, owner] {
    return owner && state->settings->available(*owner, std::nullopt, std::nullopt);
  };
  admission.hold = [execution](std::string transaction) {
    execution->transactionID_ = transaction;
    execution->holdRemoteTransaction(std::move(transaction));
  };
  admission.sources.control = execution->control();
  admission.sources.current = [execution](RemoteExecutionContext context) {
    return execution->current(std::move(context));
  };
  // The registration is read on the Mac the agent mode controller reads, so
  // the identity admitted is the one its start finds.
  admission.sources.registration = agentModeRegistration(
      state->agentEnvironment ? *state->agentEnvironment : RemoteAgentModeController::Environment::standard());
  admission.sources.clock = &state->clock;

  auto admitting = admitPublication(execution->command(), execution->context, owner, std::move(admission));
  auto admitted = co_await std::move(admitting);
  if (!admitted) co_return Unexpected{admitted.error()};
  execution->context = std::move(admitted->context);
  co_return Expected<void, RemoteError>();
}

}  // namespace tw
