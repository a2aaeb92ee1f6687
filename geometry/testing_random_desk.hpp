#pragma once

// Random desks for tests that compare two ways of answering one question:
// screens on a coarse grid so that edges meet, overlaps happen and gaps of
// every size occur; some screens disconnected, some Macs without a helper.
// The same seed gives the same desk on every platform.

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/testing_screens.hpp"

namespace tw::testing {

struct RandomDesk {
  std::vector<Screen> screens;
  std::optional<std::string> anchor;
};

inline RandomDesk randomDesk(unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](unsigned count) { return static_cast<int>(random() % count); };
  static const Frame kSizes[] = {{0, 0, 100, 100}, {0, 0, 160, 90}, {0, 0, 80, 60}, {0, 0, 120, 200}, {0, 0, 40, 30}};
  RandomDesk desk;
  const int macs = 1 + pick(3);
  const int perMacLimit = seed % 10 == 0 ? 12 : 5;
  for (int mac = 0; mac < macs; ++mac) {
    const std::string device = "M" + std::to_string(mac);
    const bool helperless = pick(6) == 0;
    const int count = 1 + pick(static_cast<unsigned>(perMacLimit));
    for (int i = 0; i < count; ++i) {
      Frame frame = kSizes[pick(5)];
      frame.x = 40.0 * pick(16) + 600.0 * mac * pick(2);
      frame.y = 30.0 * pick(12);
      Screen screen = makeScreen(device, "U" + std::to_string(i), frame);
      screen.primary = i == 0;
      screen.helperAvailable = !helperless;
      if (i > 0 && pick(8) == 0) screen.connected = false;
      desk.screens.push_back(screen);
    }
  }
  if (pick(3) == 0) desk.anchor = "M" + std::to_string(pick(static_cast<unsigned>(macs)));
  return desk;
}

}  // namespace tw::testing
