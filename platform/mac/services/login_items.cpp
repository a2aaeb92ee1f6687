#include "platform/mac/services/login_items.hpp"

namespace tw::platform {

std::string_view loginItemStatusName(LoginItemStatus status) {
  switch (status) {
    case LoginItemStatus::notRegistered:
      return "notRegistered";
    case LoginItemStatus::enabled:
      return "enabled";
    case LoginItemStatus::requiresApproval:
      return "requiresApproval";
    case LoginItemStatus::notFound:
      return "notFound";
  }
  return "notRegistered";
}

}  // namespace tw::platform
