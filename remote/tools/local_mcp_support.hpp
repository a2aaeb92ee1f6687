#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/tools/local_mcp_readers.hpp"

namespace tw::LocalMCPTools {

// What the tools build their results and revisions with. Pure; any thread.

// The texts without later repeats; first occurrences keep their order.
std::vector<std::string> orderedUnique(const std::vector<std::string>& texts);

// A copy of `object` whose "state" is `state`, replacing one it had.
Object observed(Object object, std::string_view state);

// The compact JSON text of one value, the form revisions are built from, so
// it never changes for the same value: a number of integral value within
// ±2^53 as plain digits (600 and 600.0 alike), any other number as its
// shortest round-trip decimal without exponent, texts as UTF-8 with "/"
// unescaped and invalid sequences replaced, object members in key order.
// A non-finite number has no JSON form and fails.
Expected<std::string, RemoteError> json(const Value& value);

// The SHA-256 of the UTF-8 bytes of `text` as 64 lower-case hex digits.
std::string hash(std::string_view text);

}  // namespace tw::LocalMCPTools
