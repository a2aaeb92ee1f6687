#include "platform/mac/input/hot_keys.hpp"

#include "platform/sim/input/sim_hot_keys.hpp"

namespace tw::platform {

HotKeys& HotKeys::system() {
  static sim::SimHotKeys facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
