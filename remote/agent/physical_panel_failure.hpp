#pragma once

#include <iosfwd>
#include <string>
#include <variant>

#include "remote/agent/physical_panel_result.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The failure values of the panel path. `unsupported` and `readback` carry a
// text, as a rule a panel UUID; the other cases carry nothing.
struct PhysicalPanelFailure {
  enum class Case { unsupported, readback, invalidRequest, sessionChanged, workDisplayChanged, cancelled };

  Case kind = Case::invalidRequest;
  std::string payload;  // empty for the cases without one

  static PhysicalPanelFailure unsupported(std::string what) { return {Case::unsupported, std::move(what)}; }
  static PhysicalPanelFailure readback(std::string uuid) { return {Case::readback, std::move(uuid)}; }
  static PhysicalPanelFailure invalidRequest() { return {Case::invalidRequest, {}}; }
  static PhysicalPanelFailure sessionChanged() { return {Case::sessionChanged, {}}; }
  static PhysicalPanelFailure workDisplayChanged() { return {Case::workDisplayChanged, {}}; }
  static PhysicalPanelFailure cancelled() { return {Case::cancelled, {}}; }

  // The case name, and for a case with a payload the payload in double
  // quotation marks after it: `readback("ABC")`, `cancelled`.
  std::string text() const;

  friend bool operator==(const PhysicalPanelFailure&, const PhysicalPanelFailure&) = default;
};

// A lease's begin that failed after it started changing panels: what stopped
// it, and the result of the rollback that followed.
struct PhysicalPanelBeginFailure {
  std::string cause;  // the text form of the failure
  PhysicalPanelResult recovery;

  friend bool operator==(const PhysicalPanelBeginFailure&, const PhysicalPanelBeginFailure&) = default;
};

// The one error of the panel path: a panel failure, a failed begin, or the
// failure of a called check (a remote failure, a decoding or platform error),
// passed on unchanged.
class PhysicalPanelError {
 public:
  PhysicalPanelError(PhysicalPanelFailure failure) : value_(std::move(failure)) {}
  PhysicalPanelError(PhysicalPanelBeginFailure failure) : value_(std::move(failure)) {}
  PhysicalPanelError(RemoteError error) : value_(std::move(error)) {}
  PhysicalPanelError(RemoteFailure failure) : value_(RemoteError(failure)) {}

  const PhysicalPanelFailure* failure() const { return std::get_if<PhysicalPanelFailure>(&value_); }
  const PhysicalPanelBeginFailure* beginFailure() const { return std::get_if<PhysicalPanelBeginFailure>(&value_); }
  const RemoteError* remote() const { return std::get_if<RemoteError>(&value_); }

  // The text that goes into a `reason` or `cause`, which other processes
  // read: a panel failure's text form, a failed begin's cause, and a called
  // check's failure code ("indeterminate" for one of another kind). It is
  // built from cases and payloads only, never from a platform message,
  // which could carry bytes of the request.
  std::string text() const;

  friend bool operator==(const PhysicalPanelError&, const PhysicalPanelError&) = default;

 private:
  std::variant<PhysicalPanelFailure, PhysicalPanelBeginFailure, RemoteError> value_;
};

// For test failure messages.
std::ostream& operator<<(std::ostream& out, const PhysicalPanelError& error);

}  // namespace tw
