#include "helper/core/request_line_reply.hpp"

#include <exception>

#include "helper/core/request_gates.hpp"
#include "rpc/rpc_request.hpp"

namespace tw {

RPCResponse requestFailureReply(std::string error) {
  RPCResponse reply;
  reply.error = std::move(error);
  return reply;
}

RPCResponse requestLineReply(std::string_view text,
                               const std::function<std::optional<std::string>(const RPCRequest&)>& refusal) {
  try {
    const auto request = json::decode<RPCRequest>(text);
    if (!request) return requestFailureReply(request.error());
    if (refusal) {
      if (auto message = refusal(*request)) return requestFailureReply(std::move(*message));
    }
    auto outcome = RequestGates::handle(*request);
    if (!outcome) return requestFailureReply(replyError(outcome.error()));
    return std::move(*outcome);
  } catch (const std::exception& e) {
    return requestFailureReply(e.what());
  }
}

}  // namespace tw
