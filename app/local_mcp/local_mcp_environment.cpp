#include "app/local_mcp/local_mcp_environment.hpp"

#include <unistd.h>

#include "app/common/app_presentation.hpp"
#include "bundle/app_build_scope.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/control/control_environment.hpp"
#include "remote/local/local_mcp_identity.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote_modes/remote_mac_settings_service.hpp"

namespace tw {

LocalMCPEnvironment LocalMCPEnvironment::resolved() const {
  LocalMCPEnvironment filled = *this;
  if (filled.directory.empty()) filled.directory = ControlEnvironment::directory();
  if (filled.rootID.empty()) filled.rootID = AppPresentation::rootID();
  if (filled.root.empty()) filled.root = AppBuildScope::rootURL();
  if (filled.endpoint.empty()) filled.endpoint = LocalMCPIdentity::endpoint(filled.rootID);
  if (!filled.authenticate) {
    filled.authenticate = [application = LocalMCPIdentity::bridge(filled.root.string()),
                           identifier = filled.rootID + ".local-mcp-bridge"](int fd) {
      return LocalMCPIdentity::matches(fd, application, identifier);
    };
  }
  if (!filled.clock) filled.clock = &platform::Clock::system();
  if (!filled.console) filled.console = [] { return RemoteNativeConsole::current(); };
  if (!filled.panelHost) {
    filled.panelHost = []() -> std::optional<std::string> {
      auto profile = RemotePhysicalPanelProvider::readLocalProfile();
      if (!profile) return std::nullopt;
      return profile->hostID;
    };
  }
  if (!filled.userID) filled.userID = ::getuid();
  // The agent's own desk settings: without them every shared settings tool
  // (names, layout, text size, shortcuts) would be refused.
  if (!filled.settings) filled.settings = std::make_shared<const RemoteMacSettingsService>();
  if (filled.dispatcher.directory.empty()) filled.dispatcher.directory = filled.directory;
  if (!filled.dispatcher.clock) filled.dispatcher.clock = filled.clock;
  if (!filled.dispatcher.console) filled.dispatcher.console = filled.console;
  return filled;
}

}  // namespace tw
