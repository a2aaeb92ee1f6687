#pragma once

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "base/quorvane_error.hpp"
#include "monitors/monitor_control_failure.hpp"
#include "remote/protocol/remote_failure.hpp"

namespace tw {

// An operation of the monitor controls that stopped because newer input
// arrived or the controls are closing.
struct MonitorCancellation {
  friend bool operator==(const MonitorCancellation&, const MonitorCancellation&) = default;
};

// The one error of the monitor controls: a refusal before the hardware was
// touched (`QuorvaneError`), a failed step after it (`MonitorControlFailure`),
// a cancellation, a remote failure code that callers pass on as it is (the
// status menu's "busy"), or a caller's own failure, kept opaque and handed
// back exactly as the caller raised it (the admission check of remote writes).
class MonitorError {
 public:
  MonitorError(QuorvaneError refusal) : kind_(std::move(refusal)) {}
  MonitorError(MonitorControlFailure failure) : kind_(std::move(failure)) {}
  MonitorError(MonitorCancellation cancellation) : kind_(cancellation) {}
  MonitorError(RemoteFailure failure) : kind_(failure) {}
  // A caller's own failure; `error` must not be null.
  static MonitorError passedThrough(std::exception_ptr error) { return MonitorError(std::move(error)); }

  const QuorvaneError* refusal() const { return std::get_if<QuorvaneError>(&kind_); }
  const MonitorControlFailure* failure() const { return std::get_if<MonitorControlFailure>(&kind_); }
  bool cancelled() const { return std::holds_alternative<MonitorCancellation>(kind_); }
  std::optional<RemoteFailure> remote() const;
  // The caller's own failure, or null for every other kind.
  std::exception_ptr passed() const;

  // The user-facing text: the message of a refusal or failed step,
  // "cancelled" for a cancellation, the raw value of a remote failure, and
  // what the caller's own failure says of itself.
  std::string description() const;

  friend bool operator==(const MonitorError&, const MonitorError&) = default;

 private:
  explicit MonitorError(std::exception_ptr error) : kind_(std::move(error)) {}

  std::variant<QuorvaneError, MonitorControlFailure, MonitorCancellation, RemoteFailure, std::exception_ptr> kind_;
};

}  // namespace tw
