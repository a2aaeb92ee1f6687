#include "platform/mac/security/web_authentication_session.hpp"

#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/sim/security/sim_web_authentication.hpp"

namespace tw::platform {

WebAuthenticationSession::Ending::~Ending() {
  if (callbackURL) crypto::wipeSecret(*callbackURL);
}

std::unique_ptr<WebAuthenticationSession> WebAuthenticationSession::make(Completion completion) {
  return sim::makeSimWebAuthentication(sim::SimHome::ofThisProcess(), std::move(completion));
}

}  // namespace tw::platform
