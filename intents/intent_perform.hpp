#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "intents/intent_type.hpp"

namespace tw {

// The common perform flow of every intent that makes one tool call: the call
// with the default credential and budget, the result built from its text,
// then the bound's liveness once more, so that a result found late is never
// handed on, even when the endpoint answered in time.
QCoro::Task<IntentOutcome> performCall(std::string tool, nlohmann::json arguments, IntentContext context);

// A new operation identifier: a random version-4 UUID in lower case. An
// action makes it first on every run, so two runs are two operations even
// when the first failed before it reached the endpoint.
std::string newOperationID();

// A perform that calls `tool` with arguments built from the values.
Perform performWith(std::string tool, std::function<nlohmann::json(const IntentValues&)> arguments);

}  // namespace tw
