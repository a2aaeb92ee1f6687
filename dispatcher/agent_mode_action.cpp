#include "dispatcher/agent_mode_action.hpp"

#include <utility>

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> agentModeStopAction(
    NativeControlDispatcher::Execution& execution, RemoteJSON::Object stopped) {
  (void)execution;
  co_return stopped;
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> agentModeStartAction(
    NativeControlDispatcher::Execution& execution, int64_t leaseSeconds, RemoteNativePermit permit) {
  // The working context is the publication context here: an enable reaches
  // this only through the publication admission.
  auto starting = execution.agent().start(execution.context, leaseSeconds, std::move(permit), execution.directory(),
                                          execution.releasePermit(), execution.postAllocationPermit(),
                                          execution.task());
  co_return co_await std::move(starting);
}

}  // namespace tw
