#pragma once

#include <qcoro/qcorotask.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/apps/alert.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "remote/automation/remote_automation_grant_request.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/shared/remote_shared_authority.hpp"
#include "remote_modes/remote_mac_login.hpp"
#include "remote_modes/remote_mode_environment.hpp"

namespace tw {

// The background executable started by an automation client outside this
// system to issue one delegated automation grant and exit: the request comes
// on standard input and the credential leaves as one packet on a private
// pipe on standard output ("--automation-delegate"), or both travel over the
// issuer-node conversation on the two standard streams
// ("--automation-delegate-node-v1"). No parent is trusted for what it is;
// only the person at the console, who is asked in an alert, can let a grant
// go, and every step is re-checked against the pinned controllers, the
// console, the local consent, the host credential and the stored authority.
struct RemoteAutomationEnrollment {
  using Arguments = std::vector<std::string>;

  enum class Mode { pipe, node };

  static constexpr std::string_view pipeOption = "--automation-delegate";
  static constexpr std::string_view nodeOption = "--automation-delegate-node-v1";
  static constexpr std::string_view preconditionMessage =
      "Automation setup requires the signed background owner and a private output channel.\n";
  static constexpr std::string_view failureMessage = "Automation setup failed.\n";
  // The outside controller's enrolment, when no mode for it is handed in.
  static constexpr std::string_view externalFailureMessage = "External enrollment failed: unsupported\n";

  static constexpr size_t requestMaximum = 4'096;
  // A writer that never closes its end is given as long as the issuer node
  // would be: the longest any grant of input or screen could live.
  static constexpr std::chrono::seconds inputLifetime{300};
  // The longest single wait in the kernel; the clock is read after each, so
  // a moved clock is seen at once.
  static constexpr std::chrono::milliseconds inputSlice{250};
  static constexpr std::chrono::milliseconds watchInterval{250};

  static constexpr std::string_view alertMessage = "자동화 접근을 허용하시겠습니까?";
  static constexpr std::string_view cancelButton = "취소";
  static constexpr std::string_view allowButton = "허용";

  // The mode the arguments name, node first; none when neither is there.
  static std::optional<Mode> mode(const Arguments& arguments);

  // The outside controller's enrolment, a mode of a layer above this one:
  // false when the arguments do not claim it.
  using External = std::function<bool(const Arguments& arguments, const AppBundle& main)>;

  // False when the process is none of these modes. `external` is asked
  // first; without one, its mode is answered as unsupported. Otherwise it
  // never returns: the process ends with status 0 or 1.
  static bool handle(const Arguments& arguments, const AppBundle& main, const External& external);

  // What a run reaches outside itself. `system` gives the process's own.
  struct Environment {
    using SignIn = std::function<QCoro::Task<Expected<RemoteMacLogin::Session, RemoteError>>(
        platform::CancellationToken cancel)>;

    Environment(RemoteModeEnvironment mode, RemoteSharedAuthority::Environment shared)
        : mode(std::move(mode)), shared(std::move(shared)) {}

    RemoteModeEnvironment mode;
    RemoteSharedAuthority::Environment shared;
    int output = STDOUT_FILENO;
    SignIn signIn;

    static Environment system(const RemoteModeEnvironment& mode);
  };

  // One run from the preconditions met to its exit status, every line
  // written. A node run ends the process itself when its watch sees the
  // parent go.
  static QCoro::Task<int> run(Mode mode, Environment environment);

  // The pipe mode's request: `input` to its end, in reads of at most 4,096
  // bytes, waiting in slices of at most 250 ms for at most 300 s on the wall
  // clock and in uptime from the call, whichever passes first. limited past
  // 4,096 bytes, protocolError for a failed read, expired when the time
  // passes.
  static Expected<platform::crypto::SecretBytes, RemoteError> readRequest(int input, const platform::Clock& clock);

  // The consent alert for `request`: "취소" first, which Return and Escape
  // press, then "허용", which only a click chooses.
  static platform::Alert consentAlert(const RemoteAutomationGrantContract::Request& request);
  // `seconds` since 1970 as "YYYY-MM-DD HH:MM:SS +0000".
  static std::string utcStamp(int64_t seconds);
};

}  // namespace tw
