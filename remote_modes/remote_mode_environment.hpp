#pragma once

#include <qcoro/qcorotask.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/apps/alert.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "remote/agent/remote_agent_mode_recovery.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/store/remote_keychain.hpp"
#include "remote_modes/remote_pairing_mode.hpp"

namespace tw {

namespace platform {
class Application;
class DistributedCenter;
}  // namespace platform

// Everything a remote child mode reaches outside itself: its standard
// streams, the clock, the remote state folder and store, the console and
// the local consent, the modal alert, the change notification's center and
// the two local readings of the status mode. `system` gives the running
// process's own; tests put in their own parts.
struct RemoteModeEnvironment {
  using Write = std::function<void(std::string_view bytes)>;
  using MakeStore = std::function<RemoteKeychain()>;
  using BeginConsent = std::function<Expected<std::unique_ptr<RemoteLocalConsent>, RemoteError>(
      const std::string& directory, RemoteLocalConsent::CurrentConsole currentConsole)>;
  using ShowAlert =
      std::function<platform::AlertResponse(const platform::Alert& alert, const platform::CancellationToken& cancel)>;

  int input = STDIN_FILENO;
  Write writeOutput;
  Write writeError;
  const platform::Clock* clock = &platform::Clock::system();
  std::filesystem::path directory;
  MakeStore makeStore;
  RemoteLocalConsent::CurrentConsole currentConsole;
  BeginConsent beginConsent;
  ShowAlert showAlert;
  // Where the change notification goes; none posts nothing.
  const platform::DistributedCenter* center = nullptr;
  // The main bundle's identifier: the change notification's object, and the
  // application whose screen-capture access the status reports.
  std::string bundleID;
  std::function<RemoteAgentModeRecovery()> readRecovery;
  // Asks without ever prompting.
  std::function<bool()> screenCaptureAllowed;
  // The pairing's relay client, and its shared-desk approval.
  RemotePairingMode::MakeManagement makeManagement;
  RemotePairingMode::SharedApproval sharedApproval;

  // The process's own: the standard streams as separate writes, the system's
  // clock, console, consent and screen-capture check, the locations of
  // `main`, the alerts of `application` and the change notifications of
  // `center`, both of which must outlive the environment.
  static RemoteModeEnvironment system(const AppBundle& main, platform::Application& application,
                                      const platform::DistributedCenter& center);

  // Runs `mode` as the one task of a child mode's process under the
  // process's own environment: a main loop of its own (no application
  // object exists yet), the accessory policy (alerts can still be shown) and
  // the one task on the main thread. Returns the task's exit status.
  using Mode = std::function<QCoro::Task<int>(const RemoteModeEnvironment& environment)>;
  static int runProcess(const AppBundle& main, const Mode& mode);
};

}  // namespace tw
