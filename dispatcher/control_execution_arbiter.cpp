#include "dispatcher/control_execution_arbiter.hpp"

#include "platform/runtime/crypto/random.hpp"
#include "remote/permits/remote_capture_buffer.hpp"

namespace tw {

namespace {

std::optional<std::string>& currentExecution() {
  static std::optional<std::string> value;
  return value;
}

}  // namespace

Expected<std::string, RemoteError> ControlExecutionArbiter::enter() {
  auto& current = currentExecution();
  if (current) return Unexpected{RemoteError(RemoteFailure::busy)};
  current = platform::crypto::newUuid();
  return *current;
}

void ControlExecutionArbiter::leave(const std::string& id) {
  auto& current = currentExecution();
  if (current == id) current.reset();
}

std::optional<std::string> ControlExecutionArbiter::current() { return currentExecution(); }

RemoteCaptureBuffer& ControlExecutionArbiter::captures() {
  // Never destroyed: dispatchers, and the checks their replies registered,
  // may use it until the process ends.
  static RemoteCaptureBuffer* const buffer = new RemoteCaptureBuffer();
  return *buffer;
}

}  // namespace tw
