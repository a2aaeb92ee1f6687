#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The check of the sign-in callback that brings the account service's
// one-time code back to this application. Only one spelling is taken:
// "tarnwick://commerce/complete?code=<code>&state=<state>", with both values
// base64url of 32 bytes and the state the one this sign-in generated. The
// code is a secret: the callback is never logged. Pure; safe from any thread.
struct RemoteLoginCallback {
  // The code of `url`, the callback exactly as received, when it answers the
  // sign-in whose state is `state`; nothing otherwise.
  static std::optional<std::string> code(std::string_view url, std::string_view state);
};

}  // namespace tw
