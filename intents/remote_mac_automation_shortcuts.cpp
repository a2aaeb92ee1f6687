#include "intents/remote_mac_automation_shortcuts.hpp"

namespace tw {

std::vector<AppShortcut> RemoteMacAutomationShortcuts::appShortcuts() {
  const std::string token = applicationNameToken;
  return {
      {"RemoteMacStatusIntent", "Read my remote Mac status with " + token, "Remote Mac Status", "desktopcomputer"},
      {"RemoteMacDisplaysIntent", "Read my remote displays with " + token, "Remote Displays", "display.2"},
  };
}

}  // namespace tw
