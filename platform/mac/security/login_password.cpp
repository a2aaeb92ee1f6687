#include "platform/mac/security/login_password.hpp"

#include "platform/sim/security/sim_login_password.hpp"

namespace tw::platform {

const LoginPassword& LoginPassword::system() {
  static const sim::SimLoginPassword facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
