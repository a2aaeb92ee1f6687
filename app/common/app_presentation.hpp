#pragma once

#include <filesystem>
#include <string>

#include "bundle/app_bundle.hpp"

namespace tw {

// The names on which both builds of the application and their clients must
// agree, computed from the running bundle so that the root application and
// its background agent give the same answers. The overloads that take a
// bundle compute afresh from it; `name()` and `quitNotification()` of the
// running bundle are computed once and may then be read from any thread.
struct AppPresentation {
  // The user-facing application name: a usable display name, else the bundle
  // name, else "Tarnwick". A display name beginning with "Quorvane" is an
  // internal build name, not one to show.
  static const std::string& name();
  static std::string name(const AppBundle& bundle);
  // The bundle's own identifier followed by ".quit": what asks this process to quit.
  static const std::string& quitNotification();
  static std::string quitNotification(const AppBundle& bundle);
  // The root application's bundle identifier: in the agent, its own
  // identifier without ".background".
  static std::string rootID(const AppBundle& bundle = AppBundle::main());
  // The background agent's bundle identifier.
  static std::string backgroundID(const AppBundle& bundle = AppBundle::main());
  // Where the background agent's bundle lies inside the root application.
  static std::filesystem::path backgroundURL(const AppBundle& bundle = AppBundle::main());
  // The agent's runtime-status request.
  static std::string backgroundStatus(const AppBundle& bundle = AppBundle::main());
  // Tells the agent to re-read its power policy; the same name in every build.
  static std::string powerPolicyChanged();
};

}  // namespace tw
