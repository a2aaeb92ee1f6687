#pragma once

#include <filesystem>
#include <string>

#include "bundle/app_bundle.hpp"

namespace tw {

// The names on which both builds of the application and their clients must
// agree, computed from the running bundle at each use so that the root
// application and its background agent give the same answers.
struct AppPresentation {
  // The root application's bundle identifier: in the agent, its own
  // identifier without ".background".
  static std::string rootID(const AppBundle& bundle = AppBundle::main());
  // The background agent's bundle identifier.
  static std::string backgroundID(const AppBundle& bundle = AppBundle::main());
  // Where the background agent's bundle lies inside the root application.
  static std::filesystem::path backgroundURL(const AppBundle& bundle = AppBundle::main());
};

}  // namespace tw
