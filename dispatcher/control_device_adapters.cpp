#include "dispatcher/control_device_adapters.hpp"

#include <exception>

namespace tw {

RemoteError ControlStatusMenu::remoteError(const MonitorError& error) {
  if (const auto code = error.remote()) return *code;
  if (const auto passed = error.passed()) {
    try {
      std::rethrow_exception(passed);
    } catch (const RemoteError& raised) {
      return raised;
    } catch (...) {
    }
  }
  return RemoteFailure::indeterminate;
}

std::function<Expected<void, MonitorError>()> ControlStatusMenu::monitorAdmission(Admission admission) {
  return [admission = std::move(admission)]() -> Expected<void, MonitorError> {
    auto admitted = admission();
    if (!admitted) return Unexpected{MonitorError::passedThrough(std::make_exception_ptr(admitted.error()))};
    return {};
  };
}

}  // namespace tw
