#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/quorvane_error.hpp"
#include "remote/protocol/remote_failure.hpp"

namespace tw {

// How an operation of the central model failed: with a user-facing message,
// or with a remote failure code, which control commands pass on to their
// callers as the code itself, never as a message.
struct ModelError {
  std::variant<QuorvaneError, RemoteFailure> failure;

  ModelError(QuorvaneError error) : failure(std::move(error)) {}  // NOLINT: every message is one
  ModelError(RemoteFailure code) : failure(code) {}               // NOLINT: every code is one

  std::optional<RemoteFailure> remoteFailure() const;
  // The message, or the raw value of a remote failure.
  std::string errorDescription() const;

  friend bool operator==(const ModelError&, const ModelError&) = default;
};

}  // namespace tw
