#include "app/local_mcp_broker.hpp"

namespace tw {

QCoro::Task<> LocalMCPBroker::close() { co_return; }

}  // namespace tw
