#include "app/local_mcp_broker.hpp"

namespace tw {

QCoro::Task<> LocalMCPBroker::close() { co_return; }

ControllerTransport::Result<std::string> LocalMCPBroker::manage(std::string request) {
  (void)request;
  // Nothing to manage until the broker serves agents.
  co_return Unexpected{ControllerTransportError(QuorvaneError("로컬 MCP를 사용할 수 없습니다."))};
}

}  // namespace tw
