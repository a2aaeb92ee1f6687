#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.hpp"

namespace tw::platform {

// The statuses of the Accessibility interface that callers tell apart.
inline constexpr int32_t kAXErrorSuccess = 0;
inline constexpr int32_t kAXErrorFailure = -25200;
inline constexpr int32_t kAXErrorIllegalArgument = -25201;
inline constexpr int32_t kAXErrorInvalidUIElement = -25202;
// The application did not answer within the messaging time limit.
inline constexpr int32_t kAXErrorCannotComplete = -25204;
inline constexpr int32_t kAXErrorAttributeUnsupported = -25205;
inline constexpr int32_t kAXErrorActionUnsupported = -25206;
inline constexpr int32_t kAXErrorAPIDisabled = -25211;
inline constexpr int32_t kAXErrorNoValue = -25212;

// A retained reference to one user-interface element of another process.
// Two references are equal when they name the same element of the same
// process; the messaging time limit travels with the reference (elements read
// from it inherit it) and is no part of its identity.
struct AXElement {
  pid_t pid = 0;
  std::string id;  // empty: the application element itself
  double messagingTimeout = 6.0;

  friend bool operator==(const AXElement& a, const AXElement& b) { return a.pid == b.pid && a.id == b.id; }
};

struct AXElementHash {
  size_t operator()(const AXElement& element) const;
};

// The contents of Accessibility values of the point and the size kind, in
// points of the global display space (top-left origin, y down).
struct AXPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const AXPoint&, const AXPoint&) = default;
};
struct AXSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const AXSize&, const AXSize&) = default;
};

// An attribute's value; its type is told by the alternative it holds.
using AXValue = std::variant<bool, int64_t, double, std::string, AXElement, std::vector<AXElement>, AXPoint, AXSize>;

template <class T>
using AXResult = Expected<T, int32_t>;

// The Accessibility interface: another application's user interface as a
// tree of elements, read and driven by attribute and action names. Every
// call may come from any thread and blocks it for at most the element's
// messaging time limit.
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // Whether this process (named by its bundle identifier) is trusted for
  // Accessibility; with `prompt` the user is asked when it is not.
  virtual bool trusted(const std::string& bundleID, bool prompt) = 0;
  // The element of the application with this process id.
  virtual AXElement application(pid_t pid) = 0;
  // The element that stands for every application at once: asked for the
  // element at a position, it answers for whichever application's window
  // lies there.
  virtual AXElement systemWide() = 0;
  // The deepest element at (`x`, `y`), in points of the global display
  // space, that `element` (the system-wide element or an application's)
  // reaches; kAXErrorNoValue where there is none. The element found
  // inherits `element`'s messaging time limit.
  virtual AXResult<AXElement> elementAtPosition(const AXElement& element, double x, double y) = 0;
  // Every later call on `element` (and on elements read from it) gives up
  // after `seconds`.
  virtual void setMessagingTimeout(AXElement& element, double seconds) = 0;

  virtual AXResult<AXValue> attribute(const AXElement& element, const std::string& name) = 0;
  virtual AXResult<std::vector<std::string>> attributeNames(const AXElement& element) = 0;
  virtual AXResult<bool> attributeSettable(const AXElement& element, const std::string& name) = 0;
  virtual AXResult<std::vector<std::string>> actionNames(const AXElement& element) = 0;
  virtual AXResult<std::string> actionDescription(const AXElement& element, const std::string& action) = 0;
  virtual int32_t perform(const AXElement& element, const std::string& action) = 0;
  virtual int32_t setAttribute(const AXElement& element, const std::string& name, const AXValue& value) = 0;

  // This process's Mac: the simulated Mac of $HOME.
  static Accessibility& system();
};

}  // namespace tw::platform
