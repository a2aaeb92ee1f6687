#include "remote/protocol/remote_management_error.hpp"

#include "contracts/raw_value.hpp"

namespace tw {

std::string_view rawValue(RemoteManagementError value) {
  return rawValue<RemoteManagementError>(remoteManagementErrorNames, value);
}

}  // namespace tw
