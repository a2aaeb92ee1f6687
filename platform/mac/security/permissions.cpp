#include "platform/mac/security/permissions.hpp"

#include "platform/sim/security/sim_permissions.hpp"

namespace tw::platform {

std::string_view listenAccessName(ListenAccess access) {
  switch (access) {
    case ListenAccess::granted:
      return "granted";
    case ListenAccess::denied:
      return "denied";
    case ListenAccess::undetermined:
      return "undetermined";
  }
  return "undetermined";
}

Permissions& Permissions::system() {
  static sim::SimPermissions facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
