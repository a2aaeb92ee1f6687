#include "controller/model/model_error.hpp"

namespace tw {

std::optional<RemoteFailure> ModelError::remoteFailure() const {
  if (const auto* code = std::get_if<RemoteFailure>(&failure)) return *code;
  return std::nullopt;
}

std::string ModelError::errorDescription() const {
  if (const auto* code = std::get_if<RemoteFailure>(&failure)) return std::string(rawValue(*code));
  return std::get<QuorvaneError>(failure).message;
}

}  // namespace tw
