#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// What the object runtime reports of one method: its number of arguments
// (the receiver and the selector included, as the runtime counts them), the
// type encoding of its result, and those of its explicit arguments.
struct RuntimeMethodSignature {
  uint32_t argumentCount = 2;
  std::string result;
  std::vector<std::string> arguments;
  friend bool operator==(const RuntimeMethodSignature&, const RuntimeMethodSignature&) = default;
};

// What the object runtime reports of one class: none of it when the class
// does not exist; its class method `alloc` when it has one; its instance
// methods by selector name.
struct RuntimeClassSignatures {
  bool exists = false;
  std::optional<RuntimeMethodSignature> alloc;
  std::map<std::string, RuntimeMethodSignature> methods;
};

// A point or size of two doubles, as the display framework takes them.
struct VirtualDisplayPair {
  double x = 0;
  double y = 0;
  friend bool operator==(const VirtualDisplayPair&, const VirtualDisplayPair&) = default;
};

// Everything the display object is made from: what the system announces as
// the monitor (name, vendor, product, serials, physical size, colours) and
// the largest image it accepts.
struct VirtualDisplayDescriptor {
  std::string name;
  std::string queueClass;  // the quality of service of the system queue it runs on, e.g. "userInitiated"
  uint32_t vendorID = 0;
  uint32_t productID = 0;
  uint32_t serialNum = 0;
  uint32_t serialNumber = 0;
  uint32_t maxPixelsWide = 0;
  uint32_t maxPixelsHigh = 0;
  VirtualDisplayPair sizeInMillimeters;
  VirtualDisplayPair whitePoint;
  VirtualDisplayPair redPrimary;
  VirtualDisplayPair greenPrimary;
  VirtualDisplayPair bluePrimary;
  friend bool operator==(const VirtualDisplayDescriptor&, const VirtualDisplayDescriptor&) = default;
};

// One mode the display offers, in points.
struct VirtualDisplayMode {
  uint32_t width = 0;
  uint32_t height = 0;
  double refreshRate = 0;
  friend bool operator==(const VirtualDisplayMode&, const VirtualDisplayMode&) = default;
};

// The settings a display object applies: pixels per point beyond one
// (`hiDPI` 0 is one pixel per point) and its modes.
struct VirtualDisplaySettings {
  uint32_t hiDPI = 0;
  std::vector<VirtualDisplayMode> modes;
  friend bool operator==(const VirtualDisplaySettings&, const VirtualDisplaySettings&) = default;
};

// A display object of the system. The display exists for as long as the
// object does: destroying the object removes the display from the system.
class VirtualDisplay {
 public:
  virtual ~VirtualDisplay() = default;

  // The display's system number; 0 until its settings have applied.
  virtual uint32_t displayID() const = 0;
  // Whether the system accepted the settings (the display then appears).
  virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
};

// The system's private virtual-display classes, reached through the object
// runtime. `signatures` reports only what the runtime has: whether the
// interface is the one a caller expects is the caller's own check. Safe from
// any thread.
class VirtualDisplays {
 public:
  virtual ~VirtualDisplays() = default;

  // What the runtime reports for each class a caller may ask about, by class name.
  virtual std::map<std::string, RuntimeClassSignatures> signatures() const = 0;
  // A new display object; none when the system makes none.
  virtual std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor& descriptor) = 0;

  // The classes of this process's Mac: the simulated Mac of $HOME.
  static VirtualDisplays& system();
};

}  // namespace tw::platform
