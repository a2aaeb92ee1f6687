#pragma once

#include <cstdint>
#include <string>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/tools/local_mcp_readers.hpp"

namespace tw::LocalMCPTools {

// Small readers the tool families share for the dispatcher's answers, built
// on the argument readers: every refusal is protocolError. Pure; any thread.

// A non-empty text of at most 180 UTF-16 units: the rule of the identifiers,
// names of actions and state words the dispatcher answers with.
Expected<std::string, RemoteError> label(const Value* value);

// A JSON boolean, never 0, 1 or a text.
Expected<bool, RemoteError> flag(const Value* value);

// An integral JSON number within [lower, upper] (600.0 is 600).
Expected<int64_t, RemoteError> integer(const Value* value, int64_t lower, int64_t upper);

// Whether two JSON values are equal when numbers compare by value: an
// integer and a float of the same value are equal, a boolean equals only a
// boolean; arrays and objects compare element by element.
bool sameValue(const Value& a, const Value& b);

}  // namespace tw::LocalMCPTools
