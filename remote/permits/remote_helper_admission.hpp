#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/expected.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

struct RemoteHelperOperation;

// The helper's last word before it runs a helper operation for remote or
// agent work. The permit alone proves who asked and when; the admission also
// keeps the request to the six operations remote work may use and ties it,
// field by field, to the permit's publication plan, so that a permit for one
// set of displays cannot carry a request that touches others. Holds no state
// and no lock; safe from any thread.
struct RemoteHelperAdmission {
  // The permit check the admission runs once the request's own rules hold.
  using PermitCheck = std::function<Expected<void, RemoteError>(const RemoteNativePermit&,
                                                                const RemoteNativePermit::Check&)>;

  // In order, the first failure deciding: forbidden for an untrusted parent;
  // protocolError without protocol version 2; the rule of the request's
  // operation (forbidden, or protocolError for a rotation without its change
  // or the rotations it saw; any other operation is forbidden); the digest's
  // and the permit check's own failures; busy while the update gate drains
  // the helpers. `directory` is the remote state directory; `displayUUIDs`
  // goes to the permit check.
  static Expected<void, RemoteError> require(const RemoteHelperOperation& operation, const std::string& directory,
                                             const RemoteConsoleScope& scope, int32_t parentPID, bool trusted,
                                             bool updateAllowed,
                                             const std::optional<std::set<std::string>>& displayUUIDs);

  // The same with the permit checked by `permitCheck`.
  static Expected<void, RemoteError> require(const RemoteHelperOperation& operation, const std::string& directory,
                                             const RemoteConsoleScope& scope, int32_t parentPID, bool trusted,
                                             bool updateAllowed,
                                             const std::optional<std::set<std::string>>& displayUUIDs,
                                             const PermitCheck& permitCheck);
};

}  // namespace tw
