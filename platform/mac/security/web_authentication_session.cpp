#include "platform/mac/security/web_authentication_session.hpp"

#include "platform/runtime/crypto/secret_bytes.hpp"

namespace tw::platform {

WebAuthenticationSession::Ending::~Ending() {
  if (callbackURL) crypto::wipeSecret(*callbackURL);
}

}  // namespace tw::platform
