#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "bundle/app_bundle.hpp"

namespace tw {

// Where the state of local and remote control lives: one folder per root
// application in the data directory, so that the application and the
// background agent nested in it, two different bundles, meet in one place.
struct ControlEnvironment {
  // "<data directory>/remote-host/<root bundle identifier>". The identifier
  // is that of a controller build of this product, checked before it names a
  // folder; any other root gives the product's own identifier. Creates only
  // the data directory: the writers create the two folders below it.
  static std::filesystem::path directory(const AppBundle& bundle = AppBundle::main());

  // The root bundle's identifier when it names a controller build of this
  // product; none for any other root, which then goes by the product's own.
  static std::optional<std::string> rootIdentifier(const AppBundle& bundle = AppBundle::main());
};

}  // namespace tw
