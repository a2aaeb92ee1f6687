#include "helper/core/reply_writer.hpp"

#include "rpc/rpc_response.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw {

std::optional<std::string> helperReplyLine(const RPCResponse& reply) {
  try {
    return json::encode(reply, DateForm::iso8601) + "\n";
  } catch (const json::EncodeError&) {
    return std::nullopt;
  } catch (const json::Json::exception&) {
    return std::nullopt;
  }
}

bool writeHelperReply(int fd, const RPCResponse& reply) {
  const auto line = helperReplyLine(reply);
  return line && platform::writeAll(fd, *line);
}

}  // namespace tw
