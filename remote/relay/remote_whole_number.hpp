#pragma once

#include <cstdint>
#include <optional>

#include "remote/protocol/remote_json.hpp"

namespace tw {

// The value of a relay reply's number that must be whole, however the relay
// spelled it (5 and 5.0 alike): none for a boolean, a text, a fraction, a
// non-finite value or one outside signed 64 bits.
std::optional<int64_t> remoteWholeNumber(const RemoteJSON::Value& value);

}  // namespace tw
