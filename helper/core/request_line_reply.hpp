#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rpc/rpc_response.hpp"

namespace tw {

struct RPCRequest;

// A reply with `ok` false and `error` the message.
RPCResponse requestFailureReply(std::string error);

// The reply to one request text: decoded as one request, turned away when
// `refusal` gives a message for it, else served through the gates. Whatever
// fails (decoding, a refusal, the operation) becomes the reply's message.
RPCResponse requestLineReply(std::string_view text,
                               const std::function<std::optional<std::string>(const RPCRequest&)>& refusal = {});

}  // namespace tw
