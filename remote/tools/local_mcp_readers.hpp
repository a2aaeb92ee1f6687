#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw::LocalMCPTools {

// The readers of tool arguments and of the dispatcher's answers. Both come
// from outside the tool, so nothing is repaired: a text is never trimmed,
// lowered or read as a number, a fraction never rounded, a boolean never
// taken for a number, and an unknown key never dropped. Every refusal is
// protocolError, which the agent receives as it is. Pure; any thread.

using Value = RemoteJSON::Value;
using Object = RemoteJSON::Object;

// The value of `key` in `object`, or nullptr when it is absent: what every
// reader takes, and every reader refuses nullptr.
const Value* member(const Object& object, std::string_view key);

// Every required key is a member, and every member is a required or an
// optional key.
Expected<void, RemoteError> keys(const Object& object, const std::set<std::string_view>& required,
                                 const std::set<std::string_view>& optional = {});

// A text of at most `max` UTF-16 units, empty only when `empty` allows it;
// with `identifier`, also at most 180 UTF-8 bytes of "A"-"Z", "a"-"z",
// "0"-"9", ":", "_" and "-" only.
Expected<std::string, RemoteError> string(const Value* value, size_t max, bool empty, bool identifier);

// A screen identifier: one identifier, or two joined by one "/", each at
// most 180 units and the whole at most 180.
Expected<std::string, RemoteError> screenID(const Value* value);

// A JSON number (never a boolean), finite, within [lower, upper], and with
// `integer` also without a fractional part (1.0 is the integer 1).
Expected<double, RemoteError> number(const Value* value, double lower, double upper, bool integer);

// A lower-case version-4 UUID text.
Expected<std::string, RemoteError> uuid(const Value* value);

// A JSON object.
Expected<Object, RemoteError> dict(const Value* value);

// An array of at most `max` elements, each a JSON object.
Expected<std::vector<Object>, RemoteError> rows(const Value* value, size_t max);

// An array of at most `max` elements, each a text.
Expected<std::vector<std::string>, RemoteError> strings(const Value* value, size_t max);

// A revision text, not empty and at most `max` UTF-16 units: identifier
// characters and "." only, or with `hex` exactly 64 lower-case hexadecimal
// digits.
Expected<std::string, RemoteError> revision(const Value* value, size_t max, bool hex);

// The key of a mode object, width "x" height "@" pixelWidth "x" pixelHeight:
// integers of 1 to 32,768 (sides) and 1 to 65,536 (pixels), read in that
// order; other members are ignored.
Expected<std::string, RemoteError> modeKey(const Object& mode);

}  // namespace tw::LocalMCPTools
