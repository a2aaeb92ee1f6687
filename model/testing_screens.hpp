#pragma once

// Builds screens for tests: a connected, helper-served display whose local
// frame equals its frame. Tests change the fields they care about.

#include <string>

#include "model/screen.hpp"

namespace tw::testing {

inline Screen makeScreen(const std::string& device, const std::string& uuid, Frame frame) {
  Screen s;
  s.device = device;
  s.uuid = uuid;
  s.physicalID = "edid:" + device + ":" + uuid;
  s.name = uuid;
  s.macName = device;
  s.frame = frame;
  s.localFrame = frame;
  s.verifiedIdentity = true;
  s.helperAvailable = true;
  return s;
}

// The same, as the main display of its Mac.
inline Screen makePrimaryScreen(const std::string& device, const std::string& uuid, Frame frame) {
  Screen s = makeScreen(device, uuid, frame);
  s.primary = true;
  return s;
}

}  // namespace tw::testing
