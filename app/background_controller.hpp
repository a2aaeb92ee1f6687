#pragma once

#include "bundle/app_bundle.hpp"

namespace tw {

namespace platform {
class DistributedCenter;
}

// The background agent's entry points that other processes use.
struct BackgroundController {
  // Asks both the root application and its agent to quit: posts
  // "<rootID>.quit" and then "<backgroundID>.quit", with no object and no
  // user information, whether or not either process runs.
  static void stopAll(const platform::DistributedCenter& center, const AppBundle& bundle = AppBundle::main());
};

}  // namespace tw
