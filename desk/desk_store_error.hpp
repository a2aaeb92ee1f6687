#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"

namespace tw {

// Why an operation of the desk store failed. What the store decides itself is
// one user-facing message; a failed file call and a JSON coding failure are
// passed on as they came, the file call with its errno, so that a caller can
// tell a missing file from any other failure. A caller's admission check
// fails with whatever it returns, passed on unchanged.
struct DeskStoreError {
  enum class Kind { refused, file, json, admission };

  Kind kind = Kind::refused;
  std::string message;
  int systemError = 0;  // errno of a failed file call

  DeskStoreError() = default;
  DeskStoreError(Kind kind, std::string message, int systemError = 0)
      : kind(kind), message(std::move(message)), systemError(systemError) {}
  // The store's own refusals and the refusals of the records it merges.
  DeskStoreError(const QuorvaneError& error) : message(error.message) {}  // NOLINT: implicit on purpose

  // "<action> <path>: <reason>" with the errno kept.
  static DeskStoreError file(std::string_view action, std::string_view path, int error);
  static DeskStoreError json(std::string message) { return {Kind::json, std::move(message)}; }

  bool isMissingFile() const;

  friend bool operator==(const DeskStoreError&, const DeskStoreError&) = default;
};

template <class T>
using DeskResult = Expected<T, DeskStoreError>;

}  // namespace tw
