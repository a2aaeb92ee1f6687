#include "app/input/notification_ax_support.hpp"

#include <unordered_set>

namespace tw {

namespace {

using platform::AXValue;

// The read's value of type T; a value of another type gives none with the
// status of the read.
template <class T>
NotificationAXSupport::Read<T> typedRead(platform::Accessibility& ax, const platform::AXElement& element,
                                         const std::string& attribute) {
  const auto read = NotificationAXSupport::valueResult(ax, element, attribute);
  NotificationAXSupport::Read<T> typed{read.status, std::nullopt};
  if (read.value) {
    if (const T* value = std::get_if<T>(&*read.value)) typed.value = *value;
  }
  return typed;
}

}  // namespace

bool NotificationAXSupport::isTransientFailure(int32_t status) {
  return status != platform::kAXErrorSuccess && status != platform::kAXErrorNoValue &&
         status != platform::kAXErrorAttributeUnsupported;
}

NotificationAXSupport::Read<AXValue> NotificationAXSupport::valueResult(Accessibility& ax, const AXElement& element,
                                                                        const std::string& attribute) {
  auto read = ax.attribute(element, attribute);
  if (!read) return {read.error(), std::nullopt};
  return {platform::kAXErrorSuccess, std::move(*read)};
}

std::optional<AXValue> NotificationAXSupport::value(Accessibility& ax, const AXElement& element,
                                                    const std::string& attribute) {
  return valueResult(ax, element, attribute).value;
}

NotificationAXSupport::Read<std::string> NotificationAXSupport::stringResult(Accessibility& ax,
                                                                             const AXElement& element,
                                                                             const std::string& attribute) {
  return typedRead<std::string>(ax, element, attribute);
}

std::optional<std::string> NotificationAXSupport::string(Accessibility& ax, const AXElement& element,
                                                         const std::string& attribute) {
  return stringResult(ax, element, attribute).value;
}

NotificationAXSupport::Read<bool> NotificationAXSupport::boolResult(Accessibility& ax, const AXElement& element,
                                                                    const std::string& attribute) {
  return typedRead<bool>(ax, element, attribute);
}

std::optional<bool> NotificationAXSupport::boolean(Accessibility& ax, const AXElement& element,
                                                   const std::string& attribute) {
  return boolResult(ax, element, attribute).value;
}

NotificationAXSupport::Children NotificationAXSupport::childrenResult(Accessibility& ax, const AXElement& element,
                                                                      const std::string& attribute) {
  auto read = typedRead<std::vector<AXElement>>(ax, element, attribute);
  return {read.status, read.value ? std::move(*read.value) : std::vector<AXElement>{}};
}

std::vector<platform::AXElement> NotificationAXSupport::children(Accessibility& ax, const AXElement& element,
                                                                 const std::string& attribute) {
  return childrenResult(ax, element, attribute).elements;
}

NotificationAXSupport::Read<platform::AXPoint> NotificationAXSupport::pointResult(Accessibility& ax,
                                                                                  const AXElement& element,
                                                                                  const std::string& attribute) {
  return typedRead<platform::AXPoint>(ax, element, attribute);
}

std::optional<platform::AXPoint> NotificationAXSupport::point(Accessibility& ax, const AXElement& element,
                                                              const std::string& attribute) {
  return pointResult(ax, element, attribute).value;
}

NotificationAXSupport::Read<platform::AXSize> NotificationAXSupport::sizeResult(Accessibility& ax,
                                                                                const AXElement& element,
                                                                                const std::string& attribute) {
  return typedRead<platform::AXSize>(ax, element, attribute);
}

std::optional<platform::AXSize> NotificationAXSupport::size(Accessibility& ax, const AXElement& element,
                                                            const std::string& attribute) {
  return sizeResult(ax, element, attribute).value;
}

NotificationAXSupport::FrameRead NotificationAXSupport::frameResult(Accessibility& ax, const AXElement& element) {
  const auto origin = pointResult(ax, element, "AXPosition");
  const auto extent = sizeResult(ax, element, "AXSize");
  FrameRead read;
  read.reliable = !isTransientFailure(origin.status) && !isTransientFailure(extent.status);
  if (origin.value && extent.value) read.frame = Frame{*origin.value, *extent.value};
  return read;
}

std::optional<NotificationAXSupport::Frame> NotificationAXSupport::frame(Accessibility& ax, const AXElement& element) {
  return frameResult(ax, element).frame;
}

NotificationAXSupport::Names NotificationAXSupport::actionsResult(Accessibility& ax, const AXElement& element) {
  auto read = ax.actionNames(element);
  if (!read) return {read.error(), {}};
  return {platform::kAXErrorSuccess, std::move(*read)};
}

std::vector<std::string> NotificationAXSupport::actions(Accessibility& ax, const AXElement& element) {
  return actionsResult(ax, element).names;
}

NotificationAXSupport::Read<std::string> NotificationAXSupport::actionDescriptionResult(Accessibility& ax,
                                                                                        const std::string& action,
                                                                                        const AXElement& element) {
  auto read = ax.actionDescription(element, action);
  if (!read) return {read.error(), std::nullopt};
  return {platform::kAXErrorSuccess, std::move(*read)};
}

std::optional<std::string> NotificationAXSupport::actionDescription(Accessibility& ax, const std::string& action,
                                                                    const AXElement& element) {
  return actionDescriptionResult(ax, action, element).value;
}

NotificationAXSupport::ChildCollections NotificationAXSupport::allChildCollectionsResult(Accessibility& ax,
                                                                                         const AXElement& element) {
  ChildCollections collections;
  std::unordered_set<AXElement, platform::AXElementHash> listed;
  for (const char* attribute : {"AXChildren", "AXVisibleChildren", navigationChildrenAttribute()}) {
    const auto read = childrenResult(ax, element, attribute);
    if (isTransientFailure(read.status)) collections.reliable = false;
    for (const auto& child : read.elements) {
      if (listed.insert(child).second) collections.elements.push_back(child);
    }
  }
  return collections;
}

std::vector<platform::AXElement> NotificationAXSupport::allChildCollections(Accessibility& ax,
                                                                            const AXElement& element) {
  return allChildCollectionsResult(ax, element).elements;
}

}  // namespace tw
