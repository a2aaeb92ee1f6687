#include "platform/mac/apps/accessibility.hpp"

#include <functional>

namespace tw::platform {

size_t AXElementHash::operator()(const AXElement& element) const {
  return std::hash<std::string>()(element.id) * 31 + std::hash<pid_t>()(element.pid);
}

}  // namespace tw::platform
