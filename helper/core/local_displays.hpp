#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "helper/core/uc_configuration.hpp"
#include "helper/native/display_hardware_probe.hpp"
#include "model/frame.hpp"
#include "model/screen.hpp"

namespace tw {

namespace platform {
class Displays;
class Host;
}  // namespace platform

// One display of one Mac in the shared space of all Macs: the Mac's Universal
// Control device, the display's UUID and its rectangle in points. Its key is
// device "/" display.
struct FrameEntry {
  std::string device;
  std::string display;
  Frame frame;

  friend bool operator==(const FrameEntry&, const FrameEntry&) = default;
};

// This Mac's displays in the terms of the whole desk: its screens, whether
// they all sleep, the device identifier Universal Control knows it by, and
// every Mac's display frames in one space. Nothing is kept between calls.
struct LocalDisplays {
  struct Facilities {
    const platform::Displays& displays;
    const platform::Host& host;
    DisplayHardwareProbe::Facilities probe;
    std::function<std::string()> machineIdentity;

    static Facilities system();
  };

  // The online list has room for this many displays: any further display is
  // left out, as the platform call with a list of this size leaves it out.
  static constexpr size_t inventoryCapacity = 32;
  static constexpr size_t asleepCapacity = 128;

  // This Mac's online displays as screens, in the display list's order, with
  // `device` left empty for the caller; fails as a whole for a display in a
  // mirror set or without a UUID.
  static Expected<std::vector<Screen>, QuorvaneError> localInventory(const Facilities& facilities);
  static Expected<std::vector<Screen>, QuorvaneError> localInventory() { return localInventory(Facilities::system()); }

  // True when every online display sleeps, false when one is awake, none
  // when the list cannot be read, is empty or is longer than the room for it.
  static std::optional<bool> localDisplaysAsleep(const platform::Displays& displays);
  static std::optional<bool> localDisplaysAsleep();

  // The device identifier kept in "own-device.txt", upper-case; none for a
  // missing file or one that holds anything but a UUID and white space.
  static std::optional<std::string> savedOwnDevice(const std::filesystem::path& directory);
  static std::optional<std::string> savedOwnDevice();

  // The saved identifier when it is a UUID; else the one device whose frame
  // shows the primary screen at its local origin (less than 1 point off);
  // else the one device that links name for local displays.
  static Expected<std::string, QuorvaneError> resolveOwnDevice(const std::vector<Screen>& locals, const UCLinks& links,
                                                               const std::vector<FrameEntry>& frames,
                                                               const std::optional<std::string>& saved);

  // The other Macs' observed frames, origins rounded to whole points, and
  // this Mac's screens at their local frames, sorted by key.
  static std::vector<FrameEntry> resolvedGlobalFrames(const std::string& own, const std::vector<Screen>& locals,
                                                      const std::vector<FrameEntry>& observed);
};

}  // namespace tw
