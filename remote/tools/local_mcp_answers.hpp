#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// The JSON text of a label, as a revision's canonical text writes it.
Expected<std::string, RemoteError> labelJSON(const Value* value);

// The member `key` of `row` when it is a text, else the empty text: the key
// a revision sorts its rows by, which must not fail on a faulty row.
std::string sortKey(const Object& row, std::string_view key);

// The rows of a per-screen state: at most 64 objects with exactly the keys
// "screenID", "displayUUID" and `others`, where "screenID" is a text of at
// most 180 units (it may be empty) that no other row has, and "displayUUID"
// a text of at most 180 units. The members of `others` are the caller's to
// check.
Expected<std::vector<Object>, RemoteError> screenRows(const Value* value, const std::set<std::string_view>& others);

// Whether two JSON values are equal when numbers compare by value: an
// integer and a float of the same value are equal, a boolean equals only a
// boolean; arrays and objects compare element by element.
bool sameValue(const Value& a, const Value& b);

}  // namespace tw::LocalMCPTools
