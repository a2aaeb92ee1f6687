#include "dispatcher/native_admissions.hpp"

#include <unistd.h>

#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/security/console.hpp"
#include "platform/mac/security/permissions.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "remote/permits/remote_native_console.hpp"

namespace tw {

Expected<void, RemoteError> PermitRecheck::operator()() const {
  const platform::Console& reading = console ? *console : platform::Console::system();
  const platform::Clock& now = clock ? *clock : platform::Clock::system();
  RemoteNativePermit::Check check;
  check.directory = directory;
  check.scope = currentScope ? currentScope() : RemoteNativeConsole::current(reading);
  check.parentPID = static_cast<int32_t>(::getpid());
  check.now = platform::unixSeconds(now);
  check.trusted = true;
  check.requestDigest = permit.requestDigest;
  check.clock = &now;
  return permit.require(check);
}

bool PermitRecheck::secureInput() const {
  return (console ? *console : platform::Console::system()).secureEventInput();
}

DeviceAdmission deviceAdmission(PermitRecheck recheck) {
  return [recheck = std::move(recheck)] { return recheck(); };
}

std::string ownBundleIdentifier() {
  return AppBundle::main().identifier().value_or(std::string(AppBuildScope::productionID));
}

std::function<bool()> dismissalAdmission(PermitRecheck recheck, std::function<bool()> trusted) {
  if (!trusted) {
    trusted = [ownID = ownBundleIdentifier()] {
      return platform::Permissions::system().accessibilityTrusted(ownID, false);
    };
  }
  return [recheck = std::move(recheck), trusted = std::move(trusted)] {
    if (!trusted() || recheck.secureInput()) return false;
    return static_cast<bool>(recheck());
  };
}

std::function<Expected<void, RemoteError>()> shortcutAdmission(std::function<Expected<void, RemoteError>()> requireShared,
                                                              RemoteSharedControlAdapter adapter,
                                                              PermitRecheck recheck) {
  return [requireShared = std::move(requireShared), adapter = std::move(adapter),
          recheck = std::move(recheck)]() -> Expected<void, RemoteError> {
    if (auto shared = requireShared(); !shared) return shared;
    if (auto commit = adapter.admitCommit("setShortcuts", RemoteCapability::settingsWrite); !commit) return commit;
    return recheck();
  };
}

}  // namespace tw
