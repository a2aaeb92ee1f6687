#include "platform/mac/apps/workspace.hpp"

namespace tw::platform {

const char* Workspace::noticeName(WorkspaceNotice notice) {
  switch (notice) {
    case WorkspaceNotice::didWake: return "didWake";
    case WorkspaceNotice::screensDidSleep: return "screensDidSleep";
    case WorkspaceNotice::screensDidWake: return "screensDidWake";
    case WorkspaceNotice::didActivateApplication: return "didActivateApplication";
    case WorkspaceNotice::willSleep: return "willSleep";
    case WorkspaceNotice::sessionDidResignActive: return "sessionDidResignActive";
    case WorkspaceNotice::sessionDidBecomeActive: return "sessionDidBecomeActive";
  }
  return "";
}

}  // namespace tw::platform
