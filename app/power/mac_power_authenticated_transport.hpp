#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "app/power/mac_power_secret.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "links/helper_sessions.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// Sends a Mac power write again with the user's password, through the power
// session of the Mac at `address` (a resident power helper where the helper
// offers one, else a one-shot authorised run). The helper's reply, or the
// first error met. `secret` is cleared on every way out, and so is the copy
// of its line that went to the session.
struct MacPowerAuthenticatedTransport {
  static QCoro::Task<Expected<RPCResponse, QuorvaneError>> send(std::string address, std::string helper,
                                                                HelperSessions& sessions, RPCRequest request,
                                                                MacPowerSecret& secret);

  // The same from a settings client, through the background controller's
  // authenticated request; without the controller hook it fails with
  // `noControllerMessage`. The secret and the line are wiped once the call
  // has returned or failed.
  static QCoro::Task<Expected<RPCResponse, QuorvaneError>> sendThroughController(std::string address,
                                                                                 RPCRequest request,
                                                                                 MacPowerSecret& secret);

  static constexpr const char* noControllerMessage = "백그라운드 제어기에 연결하지 못했습니다.";
};

}  // namespace tw
