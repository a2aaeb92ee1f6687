#pragma once

// Builds snapshots for tests: a Mac that reports its own screens both as its
// local screens and as the whole arrangement. Tests set the runtime fields
// they care about.

#include <string>
#include <vector>

#include "model/snapshot.hpp"

namespace tw::testing {

inline Snapshot makeSnapshot(const std::string& device, std::vector<Screen> screens) {
  Snapshot s;
  s.version = "0.1.0";
  s.macName = device;
  s.machineID = "machine-" + device;
  s.deviceID = device;
  s.localScreens = screens;
  s.globalScreens = std::move(screens);
  return s;
}

}  // namespace tw::testing
