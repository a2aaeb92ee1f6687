#include "remote/relay/remote_management_error_response.hpp"

#include <array>
#include <string>

#include "remote/protocol/remote_json.hpp"

namespace tw {
namespace {

constexpr std::array<std::string_view, 1> kErrorAnswerKeys{"error"};
constexpr size_t kErrorAnswerMaximum = 16'384;

}  // namespace

RemoteError remoteManagementErrorResponse(int status, std::string_view body) {
  const auto answer = RemoteJSON::object(body, kErrorAnswerKeys, kErrorAnswerMaximum);
  if (!answer || !answer->at("error").is_string()) return RemoteFailure::protocolError;
  const std::string& error = answer->at("error").get_ref<const std::string&>();
  switch (status) {
    case 400:
      return error == "invalidRequest" ? RemoteError(RemoteManagementError::unsupportedShape)
                                       : RemoteError(RemoteFailure::forbidden);
    case 401:
      return RemoteFailure::expired;
    case 404:
      return error == "notFound" ? RemoteError(RemoteManagementError::notFound) : RemoteError(RemoteFailure::forbidden);
    case 409:
      return error == "conflict" ? RemoteError(RemoteManagementError::generationConflict)
                                 : RemoteError(RemoteFailure::forbidden);
    case 410:
      if (error == "revoked") return RemoteManagementError::revoked;
      if (error == "expired") return RemoteFailure::expired;
      return RemoteFailure::forbidden;
    case 503:
      return RemoteFailure::offline;
    default:
      return RemoteFailure::forbidden;
  }
}

}  // namespace tw
