#include "dispatcher/capture_actions.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> captureAction(
    NativeControlDispatcher::Execution& execution, std::string displayUUID,
    std::optional<RemoteAgentModeController::WorkCapture> work) {
  (void)execution;
  (void)displayUUID;
  (void)work;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> captureChunkAction(
    NativeControlDispatcher::Execution& execution, RemoteJSON::Object chunk) {
  (void)execution;
  (void)chunk;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> releaseCaptureAction(
    NativeControlDispatcher::Execution& execution) {
  (void)execution;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
