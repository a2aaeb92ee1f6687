#include "dispatcher/capture_actions.hpp"

#include <utility>

#include "dispatcher/native_control_dispatcher_state.hpp"
#include "remote/permits/remote_capture_buffer.hpp"

namespace tw {

QCoro::Task<Expected<RemoteCapture, RemoteError>> NativeControlDispatcher::Execution::nativeCapture(
    std::string uuid, RemoteExecutionContext context) const {
  return state_->nativeCapture(std::move(uuid), std::move(context), task_);
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> captureAction(
    NativeControlDispatcher::Execution& execution, std::string displayUUID,
    std::optional<RemoteAgentModeController::WorkCapture> work) {
  const RemoteExecutionContext context = execution.context;
  RemoteCapture image;
  // A capture of an ordinary display needs no check of its own beyond the
  // buffer's; one of the work display stays valid only while its session runs.
  RemoteCaptureBuffer::Validate validate;
  if (work) {
    image = std::move(work->capture);
    validate = std::move(work->validation);
  } else {
    // The text exactly as it arrived: displays are found by exact UUID text.
    auto taking = execution.nativeCapture(std::move(displayUUID), context);
    auto taken = co_await std::move(taking);
    if (!taken) co_return Unexpected{taken.error()};
    image = std::move(*taken);
  }
  auto refreshing = execution.current(context);
  if (auto refreshed = co_await std::move(refreshing); !refreshed) co_return Unexpected{refreshed.error()};
  // The image moves into the buffer: the dispatcher keeps no copy of it.
  auto inserting = execution.captures().insert(std::move(image), context, execution.task(), std::move(validate));
  co_return co_await std::move(inserting);
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> captureChunkAction(
    NativeControlDispatcher::Execution&, RemoteJSON::Object chunk) {
  // The buffer checked the context itself; its answer goes out as it is.
  co_return chunk;
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> releaseCaptureAction(
    NativeControlDispatcher::Execution&) {
  co_return NativeControlDispatcher::Result{};
}

}  // namespace tw
