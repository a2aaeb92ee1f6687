#include "remote/agent/physical_panel_environment.hpp"

#include <unistd.h>

#include "platform/mac/displays/displays.hpp"
#include "platform/mac/services/host.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/agent/physical_panel_trusted_parent.hpp"
#include "remote/control/control_environment.hpp"
#include "remote/permits/remote_native_console.hpp"

namespace tw::RemotePhysicalPanelProvider {

Environment Environment::standard() {
  Environment environment;
  environment.directory = ControlEnvironment::directory();
  return environment;
}

const platform::Displays& Environment::displaysOrSystem() const {
  return displays ? *displays : platform::Displays::system();
}

const platform::Host& Environment::hostOrSystem() const { return host ? *host : platform::Host::system(); }

const platform::Clock& Environment::clockOrSystem() const { return clock ? *clock : platform::Clock::system(); }

RemoteConsoleScope Environment::console() const {
  return currentConsole ? currentConsole() : RemoteNativeConsole::current();
}

int32_t Environment::parent() const { return parentPID ? parentPID() : static_cast<int32_t>(::getppid()); }

bool Environment::trusts(int32_t pid) const {
  return trustedParent ? trustedParent(pid) : RemotePhysicalPanelProvider::trustedParent(pid);
}

}  // namespace tw::RemotePhysicalPanelProvider
