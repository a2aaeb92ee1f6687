#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/quorvane_error.hpp"
#include "geometry/planning_error.hpp"

namespace tw {

// A refusal of the layout geometry: either a `QuorvaneError` with its
// message, or a `PlanningError`. Callers show `message()` as it is; those
// that must tell a disconnected arrangement apart ask `planningError()`.
class LayoutError {
 public:
  LayoutError(QuorvaneError error) : error_(std::move(error)) {}
  LayoutError(PlanningError error) : error_(error) {}

  std::string message() const {
    if (const auto* planning = std::get_if<PlanningError>(&error_)) return std::string(describe(*planning));
    return std::get<QuorvaneError>(error_).message;
  }

  std::optional<PlanningError> planningError() const {
    if (const auto* planning = std::get_if<PlanningError>(&error_)) return *planning;
    return std::nullopt;
  }

  friend bool operator==(const LayoutError&, const LayoutError&) = default;

 private:
  std::variant<QuorvaneError, PlanningError> error_;
};

}  // namespace tw
