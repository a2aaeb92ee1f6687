#include "remote/local/local_control_session.hpp"
#include "remote/protocol/local_control_error.hpp"

namespace tw {

// Until calls run, a call that passed every check is refused as not
// available here.
void LocalControlSession::startCall(std::string id, std::string name, Json args) {
  (void)name;
  (void)args;
  replyError(id, LocalControlError{"unavailable"});
}

}  // namespace tw
