#include "remote/protocol/remote_failure.hpp"

#include "contracts/raw_value.hpp"

namespace tw {

std::string_view rawValue(RemoteFailure failure) {
  return rawValue<RemoteFailure>(remoteFailureNames, failure);
}

std::optional<RemoteFailure> remoteFailureFromRawValue(std::string_view raw) {
  return fromRawValue<RemoteFailure>(remoteFailureNames, raw);
}

}  // namespace tw
