#include "helper/core/helper_failure.hpp"

namespace tw {

std::string replyError(const HelperFailure& failure) {
  if (const auto* code = std::get_if<RemoteFailure>(&failure)) return std::string(rawValue(*code));
  return std::get<QuorvaneError>(failure).message;
}

std::string remoteReplyError(const HelperFailure& failure) {
  const auto* code = std::get_if<RemoteFailure>(&failure);
  return std::string(rawValue(code ? *code : RemoteFailure::indeterminate));
}

}  // namespace tw
