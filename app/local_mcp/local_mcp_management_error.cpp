#include "app/local_mcp/local_mcp_management_error.hpp"

namespace tw {

std::string LocalMCPManagementError::text() const {
  if (const auto* general = std::get_if<QuorvaneError>(&failure)) return general->message;
  const auto& remote = std::get<RemoteError>(failure);
  if (const auto* local = remote.localControlError()) return local->code;
  if (const auto raw = remote.failure()) return std::string(rawValue(*raw));
  return remote.description();
}

}  // namespace tw
