#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/mac/apps/accessibility.hpp"

namespace tw {

// Typed Accessibility reads that keep the platform's status with every value,
// so that a settled answer (the element has no such value) is told from a
// failure that may pass (a time-out, a process that does not answer), and a
// scan that met one can be marked unreliable instead of trusting a partial
// tree. Each `…Result` function returns the status with the value; the
// function of the same name without that ending, the value alone. Stateless:
// any thread may call them, each blocks for at most the element's messaging
// time limit.
struct NotificationAXSupport {
  template <class T>
  struct Read {
    int32_t status = platform::kAXErrorSuccess;
    std::optional<T> value;
  };
  struct Children {
    int32_t status = platform::kAXErrorSuccess;
    std::vector<platform::AXElement> elements;
  };
  struct Names {
    int32_t status = platform::kAXErrorSuccess;
    std::vector<std::string> names;
  };
  struct Frame {
    platform::AXPoint origin;
    platform::AXSize size;
    friend bool operator==(const Frame&, const Frame&) = default;
  };
  struct FrameRead {
    std::optional<Frame> frame;
    bool reliable = true;
  };
  struct ChildCollections {
    std::vector<platform::AXElement> elements;
    bool reliable = true;
  };

  using Accessibility = platform::Accessibility;
  using AXElement = platform::AXElement;

  // Success, no value and an unsupported attribute are settled answers;
  // every other status may pass.
  static bool isTransientFailure(int32_t status);
  static const char* navigationChildrenAttribute() { return "AXChildrenInNavigationOrder"; }

  static Read<platform::AXValue> valueResult(Accessibility& ax, const AXElement& element, const std::string& attribute);
  static std::optional<platform::AXValue> value(Accessibility& ax, const AXElement& element,
                                                const std::string& attribute);
  // A value of another type gives none with the status of the read.
  static Read<std::string> stringResult(Accessibility& ax, const AXElement& element, const std::string& attribute);
  static std::optional<std::string> string(Accessibility& ax, const AXElement& element, const std::string& attribute);
  static Read<bool> boolResult(Accessibility& ax, const AXElement& element, const std::string& attribute);
  static std::optional<bool> boolean(Accessibility& ax, const AXElement& element, const std::string& attribute);
  // Empty on an error, without a value, or when the value is no list of elements.
  static Children childrenResult(Accessibility& ax, const AXElement& element, const std::string& attribute);
  static std::vector<AXElement> children(Accessibility& ax, const AXElement& element, const std::string& attribute);
  // Only from a value of the point (size) kind.
  static Read<platform::AXPoint> pointResult(Accessibility& ax, const AXElement& element,
                                             const std::string& attribute);
  static std::optional<platform::AXPoint> point(Accessibility& ax, const AXElement& element,
                                                const std::string& attribute);
  static Read<platform::AXSize> sizeResult(Accessibility& ax, const AXElement& element, const std::string& attribute);
  static std::optional<platform::AXSize> size(Accessibility& ax, const AXElement& element,
                                              const std::string& attribute);
  // "AXPosition" and "AXSize" together; none when either is missing.
  // Unreliable when either read failed transiently.
  static FrameRead frameResult(Accessibility& ax, const AXElement& element);
  static std::optional<Frame> frame(Accessibility& ax, const AXElement& element);
  static Names actionsResult(Accessibility& ax, const AXElement& element);
  static std::vector<std::string> actions(Accessibility& ax, const AXElement& element);
  static Read<std::string> actionDescriptionResult(Accessibility& ax, const std::string& action,
                                                   const AXElement& element);
  static std::optional<std::string> actionDescription(Accessibility& ax, const std::string& action,
                                                      const AXElement& element);
  // "AXChildren", "AXVisibleChildren" and "AXChildrenInNavigationOrder",
  // each element once, first appearance first. Unreliable when any of the
  // three reads failed transiently.
  static ChildCollections allChildCollectionsResult(Accessibility& ax, const AXElement& element);
  static std::vector<AXElement> allChildCollections(Accessibility& ax, const AXElement& element);
};

}  // namespace tw
