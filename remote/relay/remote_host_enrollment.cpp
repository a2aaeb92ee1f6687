#include "remote/relay/remote_host_enrollment.hpp"

namespace tw {

Expected<void, RemoteError> RemoteHostEnrollment::requireAcknowledgement(const RemoteJSON::Object& reply) {
  if (reply.size() != 1 || RemoteJSON::boolean(reply, "ok") != true) {
    return Unexpected{RemoteError(RemoteFailure::protocolError)};
  }
  return {};
}

}  // namespace tw
