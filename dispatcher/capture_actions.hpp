#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "base/expected.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/agent/remote_agent_mode_controller.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// "capture", "captureChunk" and "releaseCapture". Each receives what the
// routing's first call gave: the agent controller's work display capture (none
// when the display is not the work display), the capture buffer's chunk, or
// nothing once the buffer released the capture.

// "capture": the display asked for and the work display's capture, if it is that display.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> captureAction(
    NativeControlDispatcher::Execution& execution, std::string displayUUID,
    std::optional<RemoteAgentModeController::WorkCapture> work);

// "captureChunk": the buffer's reply.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> captureChunkAction(
    NativeControlDispatcher::Execution& execution, RemoteJSON::Object chunk);

// "releaseCapture", once released.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> releaseCaptureAction(
    NativeControlDispatcher::Execution& execution);

}  // namespace tw
