#pragma once

#include <nlohmann/json_fwd.hpp>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

struct MacPowerChange;
struct RPCResponse;

// Turns the helper's reply to a Mac power change into what remote and local
// callers receive, and the helper's refusals into remote failure codes.
// Holds no state; safe from any thread.
struct RemoteMacNativeContract {
  // The result object {"changed", "field", "value"} of a change the helper
  // carried out: "field" the setting's name, "value" the desired value in its
  // own JSON form, "changed" whether the desired value differs from the
  // expected one. The lock delay is never changed this way (forbidden); a
  // reply asking for authentication is authenticationRequired even when it
  // says ok; a refusal, a reply for another Mac, no snapshot, or a setting
  // whose value after the change is missing or not the desired one is
  // conflict.
  static Expected<nlohmann::json, RemoteError> powerResult(const RPCResponse& response, const MacPowerChange& change);
};

}  // namespace tw
