#pragma once

#include <set>
#include <string>
#include <vector>

#include "model/screen.hpp"

namespace tw {

// The merged arrangement of all Macs' screens in the reference Mac's
// coordinate space. A value of one observation: never stored or sent.
struct ObservedLayout {
  std::vector<Screen> screens;  // sorted by Screen::id()
  bool connected = false;       // every Mac with a screen was placed, and the runtime view was complete
  bool reliable = false;        // the runtime view could be trusted and names only observed displays
  std::set<std::string> positionedDevices;  // the reference Mac always among them

  friend bool operator==(const ObservedLayout&, const ObservedLayout&) = default;
};

}  // namespace tw
