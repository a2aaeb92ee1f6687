#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/mac_power_snapshot.hpp"
#include "helper/native/mac_lock_authorization_session.hpp"
#include "links/helper_session_password.hpp"
#include "links/process_runner.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"
#include "remote/protocol/remote_failure.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/mac/services/host.hpp"
#include "platform/mac/security/key_bag.hpp"

namespace tw {

// Why a power change failed: a message for the user, or the code the remote
// admission check raised, passed on unchanged.
using MacPowerFailure = std::variant<QuorvaneError, RemoteFailure>;
// The remote admission check run right before a screen-saver or pmset write.
using MacPowerAdmission = std::function<Expected<void, RemoteFailure>()>;

// The operations a power change performs on this Mac, replaceable so that the
// change's logic can run against stand-ins. Password bytes end in one line
// feed and are the caller's to wipe.
struct MacPowerControlHooks {
  std::function<MacPowerSnapshot()> read;
  std::function<Expected<void, QuorvaneError>(std::optional<int64_t> seconds)> writeSaver;
  // Runs the program under "/usr/bin/env LC_ALL=C", with `input` on standard input.
  std::function<Expected<ProcessResult, QuorvaneError>(const std::string& executable,
                                                       const std::vector<std::string>& arguments,
                                                       std::optional<std::string_view> input)>
      run;
  std::function<Expected<void, QuorvaneError>(std::string_view password)> verify;
  std::function<int64_t(const std::string& source)> rememberedSleep;
  std::function<Expected<void, QuorvaneError>(const std::string& source, int64_t minutes)> rememberSleep;
  std::shared_ptr<MacLockAuthorizationSession> lockSession;  // none: sysadminctl only
};

// The facilities the power read asks besides the outside programs and the
// preferences of the current HOME: this Mac's, unless a test hands in others.
struct MacPowerFacilities {
  const platform::Clock& clock;
  const platform::KeyBag& keyBag;
  const platform::Host& host;

  static MacPowerFacilities system();
};

// This Mac's screen-saver, lock, display-off and sleep settings, read and
// changed through the system's own tools and preferences.
struct MacPowerControl {
  static constexpr std::string_view saverDomain = "com.apple.screensaver";
  // The time limit of each tool the read runs.
  static constexpr double readTimeout = 4;

  // The settings now. Never fails: a source that cannot be read leaves an
  // unavailable timer, no power sources or an absent flag. Blocks for at
  // most about 8 s (two tools of 4 s each). `machineID` is this Mac's machine
  // identity, which the helper's core knows.
  static MacPowerSnapshot read(const std::string& machineID,
                               const MacPowerFacilities& facilities = MacPowerFacilities::system());

  // The lock authorization session of this process, made on first use; its
  // grant lives as long as the process.
  static const std::shared_ptr<MacLockAuthorizationSession>& lockSession();

  // The native operations, reading the settings as `machineID`.
  static MacPowerControlHooks nativeHooks(const std::string& machineID);

  // Carries out one "setMacPowerSetting" request: validates its change
  // against the settings now, writes it, reads the settings back and answers
  // with them once macOS reports the desired value. A write that failed only
  // for lack of authentication, with no password given, answers `ok` true
  // with `details` "mac-power-authentication-required-v1" instead. `password`
  // is the login password followed by one line feed. `admission` runs right
  // before the screen-saver and pmset writes, never for the lock delay.
  static Expected<RPCResponse, MacPowerFailure> apply(const RPCRequest& request,
                                                      std::optional<std::string_view> password,
                                                      const MacPowerControlHooks& hooks,
                                                      const MacPowerAdmission& admission);

  // The one-shot authorised change (`--mac-power-auth`): the whole of
  // `input` is one request line and the password after it (1 to 4,096
  // bytes, its line feed included), at most 32,768 bytes in all. None for any
  // problem; the input buffer is zeroed either way.
  static std::optional<std::pair<RPCRequest, HelperSessionPassword>> authenticatedRequest(int input);
  static constexpr size_t authenticatedInputLimit = 32768;
  static constexpr size_t authenticatedRequestLimit = 16384;

  // Whether a failed pmset or lock write asked for authentication, by the
  // words of its output.
  static bool needsAuthentication(const ProcessResult& result);
  static bool lockNeedsAuthentication(const ProcessResult& result);

  // The remembered-sleep file of the data directory.
  static constexpr std::string_view policyFileName = "mac-power-policy.json";
  static constexpr int64_t defaultRememberedSleep = 15;
  static constexpr int64_t largestRememberedSleep = 525600;
  // The time limit of every command a change runs.
  static constexpr double commandTimeout = 20;
  static constexpr size_t passwordLimit = 4096;
};

}  // namespace tw
