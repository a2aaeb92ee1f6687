#include "platform/mac/security/key_bag.hpp"

#include "platform/sim/security/sim_key_bag.hpp"

namespace tw::platform {

const KeyBag& KeyBag::system() {
  static const sim::SimKeyBag facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
