#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"

// The intent client: one tool call of an App Intent to the automation
// endpoint that the automation credential names. A namespace of free
// functions: no state outlives a call.
namespace tw::RemoteAutomationIntentClient {

// The client's only error: a code from the vocabulary that the endpoint
// shares, which is also what the person is shown.
struct Failure {
  std::string code;

  const std::string& description() const { return code; }
  friend bool operator==(const Failure&, const Failure&) = default;
};

// Whether `code` is one of the sixteen codes the client and the endpoint share.
bool isFailureCode(std::string_view code);

inline Unexpected<Failure> fail(std::string code) { return Unexpected{Failure{std::move(code)}}; }

}  // namespace tw::RemoteAutomationIntentClient
