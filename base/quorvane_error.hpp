#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tw {

// The general error: one user-facing message, as a rule a Korean sentence.
// Components return or throw it for any failure that needs nothing more than a
// message to show; replies and one-shot modes carry or print `message`.
struct QuorvaneError : std::exception {
  std::string message;

  explicit QuorvaneError(std::string text) : message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }
  const std::string& errorDescription() const { return message; }

  friend bool operator==(const QuorvaneError& a, const QuorvaneError& b) { return a.message == b.message; }
};

}  // namespace tw
