#pragma once

#include <optional>
#include <string>

#include "connection_menu/display_connection_error.hpp"

namespace tw {

// What a connection-menu operation fails with: one of the feature's own
// errors, or the text of an error that the workspace reported while opening
// System Settings, which is passed on unchanged.
struct DisplayConnectionFailure {
  DisplayConnectionFailure(DisplayConnectionError error) : error(error) {}  // NOLINT: an error is a failure
  static DisplayConnectionFailure workspace(std::string text) {
    DisplayConnectionFailure failure(DisplayConnectionError::unavailable);
    failure.error.reset();
    failure.workspaceError = std::move(text);
    return failure;
  }

  // The user-facing message.
  std::string message() const { return error ? std::string(description(*error)) : workspaceError; }

  std::optional<DisplayConnectionError> error;
  std::string workspaceError;

  friend bool operator==(const DisplayConnectionFailure&, const DisplayConnectionFailure&) = default;
};

}  // namespace tw
