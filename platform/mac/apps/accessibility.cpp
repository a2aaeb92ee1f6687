#include "platform/mac/apps/accessibility.hpp"

#include <functional>

#include "platform/sim/apps/sim_accessibility.hpp"

namespace tw::platform {

size_t AXElementHash::operator()(const AXElement& element) const {
  return std::hash<std::string>()(element.id) * 31 + std::hash<pid_t>()(element.pid);
}

Accessibility& Accessibility::system() {
  static sim::SimAccessibility facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
