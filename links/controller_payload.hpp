#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_coding.hpp"

namespace tw {

// The "payload" member of controller requests and replies: arbitrary bytes,
// written as standard base64 with padding. Missing or null reads as absent;
// text that is not valid base64 fails the decoding.
std::optional<std::string> decodeControllerPayload(const json::Json& object, std::string_view key);
void putControllerPayload(json::Json& object, std::string_view key, const std::optional<std::string>& bytes);

}  // namespace tw
