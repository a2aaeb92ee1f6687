#include "platform/keychain.hpp"

#include "platform/sim/sim_keychain.hpp"

namespace tw::platform {

Keychain& Keychain::system() {
  static sim::SimKeychain facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
