#include "platform/mac/security/permissions.hpp"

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

}  // namespace tw::platform
