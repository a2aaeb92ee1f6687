#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_issuer_node_failure.hpp"
#include "remote/protocol/remote_json.hpp"

// The issuer-node conversation: the four lines between a delegate child (the
// issuer) and its parent (the client) on the child's standard streams. This
// part holds its strict readers and writers; every fault they find is
// "protocol". Pure; safe from any thread.
namespace tw::RemoteIssuerNodeChannel {

using Failure = RemoteIssuerNodeFailure;

// The conversation's refusal with `code`, as the one remote error.
inline RemoteError failure(std::string_view code) { return RemoteError(Failure{std::string(code)}); }

// The longest line either side may send, without its line feed counted by
// the reader.
inline constexpr size_t largestMessage = 4'096;

struct JSON {
  // The one object of at most 4,096 bytes `data` holds, followed only by
  // white space: values at most 8 levels below it, at most 32 elements or
  // members in any container, no name twice in one object (compared as
  // canonical text).
  static Expected<RemoteJSON::Object, RemoteError> object(std::string_view data);

  // The top-level member `key` of the object `data`, written as the bare
  // digits of a positive integer without a leading zero, below 2^53: no
  // sign, fraction, exponent or string.
  static Expected<int64_t, RemoteError> integer(std::string_view data, std::string_view key);
};

// The bytes of canonical unpadded base64url `text`, exactly `count` of them.
Expected<std::vector<uint8_t>, RemoteError> decode(std::string_view text, size_t count);

// Unpadded base64url of `bytes`.
std::string encode(std::span<const uint8_t> bytes);

// 32 fresh bytes of the secure generator, as 43 characters of base64url.
Expected<std::string, RemoteError> randomNonce();

// The compact text of `value`, with "/" as itself: the form of every line
// the issuer writes and of the signed transcript.
Expected<std::string, RemoteError> compact(const nlohmann::json& value);

}  // namespace tw::RemoteIssuerNodeChannel
