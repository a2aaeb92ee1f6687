#include "remote/agent/physical_panel_failure.hpp"

#include <ostream>

namespace tw {

std::string PhysicalPanelFailure::text() const {
  switch (kind) {
    case Case::unsupported:
      return "unsupported(\"" + payload + "\")";
    case Case::readback:
      return "readback(\"" + payload + "\")";
    case Case::invalidRequest:
      return "invalidRequest";
    case Case::sessionChanged:
      return "sessionChanged";
    case Case::workDisplayChanged:
      return "workDisplayChanged";
    case Case::cancelled:
      return "cancelled";
  }
  return "invalidRequest";
}

std::string PhysicalPanelError::text() const {
  if (const auto* failure = this->failure()) return failure->text();
  if (const auto* begin = beginFailure()) return begin->cause;
  return std::string(remote()->code());
}

std::ostream& operator<<(std::ostream& out, const PhysicalPanelError& error) {
  out << error.text();
  if (const auto* remote = error.remote()) out << " (" << remote->description() << ")";
  return out;
}

}  // namespace tw
