#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"

namespace tw::platform {

// One display mode: its size in points and in pixels, its rate (0 when the
// display reports none) and the flags the mode list carries.
struct DisplayMode {
  uint32_t id = 0;  // the display's own mode identifier
  int64_t width = 0;
  int64_t height = 0;
  int64_t pixelWidth = 0;
  int64_t pixelHeight = 0;
  double hz = 0;
  uint32_t ioFlags = 0;          // bit 2 (value 4): the display's default mode
  bool usable = true;            // usable for the desktop
  bool lowResDuplicate = false;  // listed only when all modes are asked for
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// A rectangle in global points, origin at the top left of the main display.
struct DisplayBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const DisplayBounds&, const DisplayBounds&) = default;
};

// What the display system tells about one display.
struct DisplayFacts {
  uint32_t number = 0;              // the display's number in the display system
  std::optional<std::string> uuid;  // upper-case canonical text; absent when it has none
  bool online = false;
  bool active = false;
  bool asleep = false;
  bool builtIn = false;
  bool main = false;
  uint32_t vendor = 0;
  uint32_t model = 0;
  uint32_t serial = 0;
  double widthMM = 0;  // physical size of the image
  double heightMM = 0;
  DisplayBounds bounds;
  double rotation = 0;               // degrees: 0, 90, 180 or 270
  std::optional<uint32_t> mirrorOf;  // the number of the display this one mirrors
  bool inMirrorSet = false;          // mirrors another display or is mirrored
  std::optional<std::string> name;   // the localized name; absent for an unnamed display
};

// One service of a display in the system registry: its class
// ("IOMobileFramebuffer" and the like) and its properties, a JSON object that
// keeps integers, floats, booleans, texts and byte blobs (binary) apart, as
// the registry does.
struct RegistryService {
  std::string serviceClass;
  json::Json properties;
  friend bool operator==(const RegistryService&, const RegistryService&) = default;
};

// One screen of the application framework's screen list: the value under
// "NSScreenNumber" (a number, a text, or absent, as the framework hands it
// over), the screen's localized name, which may be absent, and its frame in
// the framework's coordinates: origin at the bottom left of the main display,
// y growing upwards (`y` is the frame's bottom edge).
struct ScreenEntry {
  std::optional<json::Json> number;
  std::optional<std::string> localizedName;
  DisplayBounds frame;
  // The frame less the menu bar at the top and the Dock at the bottom, in
  // the same coordinates.
  DisplayBounds visibleFrame;
  // How far the safe area's top lies below the frame's top (a camera housing).
  double safeAreaTop = 0;
  friend bool operator==(const ScreenEntry&, const ScreenEntry&) = default;
};

// A point in the screen list's coordinates.
struct ScreenPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// Whether `point` lies in `frame` by the framework's mouse-in-rectangle rule
// for unflipped coordinates: the left and top edges belong to the frame, the
// right and bottom ones do not.
inline bool pointerIn(const ScreenPoint& point, const DisplayBounds& frame) {
  return point.x >= frame.x && point.x < frame.x + frame.width && point.y > frame.y &&
         point.y <= frame.y + frame.height;
}

// The answer to a display-list call: status 0 and the numbers, or another
// status (1000: the call failed) and no numbers.
struct DisplayListing {
  int32_t status = 0;
  std::vector<uint32_t> numbers;
};

// The display list and the facts of each display, read-only. Every call reads
// the current state, so a display may be gone between two calls: then the
// per-display calls answer nothing.
class Displays {
 public:
  virtual ~Displays() = default;

  // Online displays (mirrored and sleeping ones included), in list order.
  virtual DisplayListing online() const = 0;
  // The same, at most `capacity` of them, as a caller with a list of that
  // size gets them.
  DisplayListing online(size_t capacity) const {
    DisplayListing listing = online();
    if (listing.numbers.size() > capacity) listing.numbers.resize(capacity);
    return listing;
  }
  // Active displays: online, drawable.
  virtual DisplayListing active() const = 0;
  virtual std::optional<DisplayFacts> facts(uint32_t number) const = 0;
  // The display's modes; low-resolution duplicates only when `includeLowResolutionDuplicates`.
  virtual std::vector<DisplayMode> modes(uint32_t number, bool includeLowResolutionDuplicates) const = 0;
  virtual std::optional<DisplayMode> currentMode(uint32_t number) const = 0;
  // The registry services that drive the display; none for an unknown display.
  virtual std::vector<RegistryService> registry(uint32_t number) const = 0;
  // The screen list: active displays, one per mirror set, the main display first.
  virtual std::vector<ScreenEntry> screens() const = 0;
  // Where the mouse pointer is, in the screen list's coordinates; none when
  // it cannot be read.
  virtual std::optional<ScreenPoint> pointer() const { return std::nullopt; }

  // The displays of this process's Mac: the simulated Mac of $HOME.
  static const Displays& system();
};

}  // namespace tw::platform
