#pragma once

#include <string>
#include <utility>
#include <variant>

#include "base/quorvane_error.hpp"
#include "desk/desk_store_error.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// Why a management request of the approval sheet was refused. The sheet
// receives only `text()`, as the controller reply's error text: the code of
// a local control refusal ("busy", "forbidden", ...), the raw value of a
// remote failure ("limited", "authenticationRequired"), and the message of
// anything else (the desk store's Korean sentences, a file call's reason).
struct LocalMCPManagementError {
  std::variant<RemoteError, QuorvaneError> failure;

  LocalMCPManagementError(RemoteError error) : failure(std::move(error)) {}  // NOLINT: implicit on purpose
  LocalMCPManagementError(LocalControlError error) : failure(RemoteError(std::move(error))) {}  // NOLINT
  LocalMCPManagementError(RemoteFailure error) : failure(RemoteError(error)) {}                 // NOLINT
  LocalMCPManagementError(QuorvaneError error) : failure(std::move(error)) {}                   // NOLINT
  LocalMCPManagementError(const DeskStoreError& error) : failure(QuorvaneError(error.message)) {}  // NOLINT

  static LocalMCPManagementError code(std::string code) { return LocalControlError{std::move(code)}; }

  std::string text() const;

  friend bool operator==(const LocalMCPManagementError&, const LocalMCPManagementError&) = default;
};

}  // namespace tw
