#include "monitors/monitor_error.hpp"

namespace tw {

std::optional<RemoteFailure> MonitorError::remote() const {
  if (const auto* failure = std::get_if<RemoteFailure>(&kind_)) return *failure;
  return std::nullopt;
}

std::exception_ptr MonitorError::passed() const {
  if (const auto* error = std::get_if<std::exception_ptr>(&kind_)) return *error;
  return nullptr;
}

std::string MonitorError::description() const {
  if (const auto* refusal = this->refusal()) return refusal->message;
  if (const auto* failure = this->failure()) return failure->message;
  if (cancelled()) return "cancelled";
  if (const auto code = remote()) return std::string(rawValue(*code));
  try {
    std::rethrow_exception(passed());
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
  }
  return {};
}

}  // namespace tw
