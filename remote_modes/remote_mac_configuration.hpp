#pragma once

#include <qcoro/qcorotask.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote_modes/remote_mode_environment.hpp"

namespace tw {

namespace platform {
class DistributedCenter;
}
class RemoteModeFrame;

// The background executable as a one-shot child of the settings window: it
// makes one change to this Mac's remote configuration, or reports one local
// status, and exits. This type holds what the five modes share: recognising
// the command line, the child side of the parent handshake, reading the
// request, the result and failure lines and the change notification. The
// prologue under the configuration lock is RemoteModeFrame.
struct RemoteMacConfiguration {
  using Arguments = std::vector<std::string>;

  static constexpr std::string_view pair = "--remote-pair";
  static constexpr std::string_view disable = "--remote-disable";
  static constexpr std::string_view revoke = "--remote-revoke";
  static constexpr std::string_view reset = "--remote-reset";
  static constexpr std::string_view localStatus = "--remote-local-status";
  static constexpr std::array<std::string_view, 5> options = {pair, disable, revoke, reset, localStatus};

  // Posted after every change of the remote configuration, its authority
  // or the shared-desk approvals, with the poster's bundle identifier as its
  // object; the background agent then rebuilds its remote control.
  static constexpr std::string_view changed = "com.vesk.Quorvane.remoteConfigurationChanged";

  // "1" asks the child to wait for the parent's byte before anything else.
  static constexpr const char* handshakeVariable = "TWK_REMOTE_SETUP_HANDSHAKE";
  static constexpr std::chrono::seconds handshakeWindow{15};
  // The longest single wait in the kernel: the window is recomputed from the
  // clock's uptime after each, so a moved clock ends it at once.
  static constexpr std::chrono::milliseconds handshakeSlice{100};

  static constexpr size_t largestRequest = 16'384;
  static constexpr size_t requestBlock = 4'096;

  static constexpr std::string_view argumentsMessage =
      "Remote setup requires the signed owning background executable and one supported mode.\n";
  static constexpr std::string_view handshakeMessage = "Remote setup handshake failed.\n";
  static constexpr std::string_view failurePrefix = "Remote setup failed: ";

  // What the command line asks of the remote modes. Every argument that
  // begins with "--remote" claims the process; it runs a mode only as the
  // one argument after the program's path, one of the five options, in the
  // background build.
  struct Recognition {
    enum class Kind { none, refused, mode };
    Kind kind = Kind::none;
    std::string option;  // for `mode`
    friend bool operator==(const Recognition&, const Recognition&) = default;
  };
  static Recognition recognize(const Arguments& arguments, const AppBundle& main);

  // False when the process is no remote child. Otherwise it never returns:
  // a refused command line or a failed handshake ends the process with its
  // message and status 1, and a mode runs on a main loop of its own and ends
  // the process with the mode's status.
  static bool handle(const Arguments& arguments, const AppBundle& main);

  // Whether this process's parent asked for the handshake: the variable is
  // exactly "1".
  static bool handshakeRequested();

  // The child side of the handshake: within 15 s of uptime the one byte
  // 0x01 on `input`. offline when the window passes or the descriptor is
  // closed or fails; forbidden for end of file, another byte or a failed
  // read.
  static Expected<void, RemoteError> waitForParent(int input = STDIN_FILENO,
                                                   const platform::Clock& clock = platform::Clock::system());

  // `input` to its end: limited past 16,384 bytes (reading stops there),
  // protocolError when a read fails. The bytes may hold an account token:
  // they live only in wiped buffers.
  static Expected<platform::crypto::SecretBytes, RemoteError> readRequest(int input);

  // `--remote-disable` in `frame` once it holds the lock.
  static QCoro::Task<int> runDisable(RemoteModeFrame& frame);

  // One mode from its option to its exit status, with every line written.
  static QCoro::Task<int> run(std::string option, const RemoteModeEnvironment& environment);

  // Whether the mode takes the local consent before it loads the record.
  static bool takesConsent(std::string_view option);

  // The change notification, on `center`. Best effort, as the bus is: the
  // change itself is already stored, and the agent reads it on its next
  // start in any case.
  static void postChanged(const platform::DistributedCenter& center, const std::string& object);

  // "Remote setup failed: <code>\n": the code only, never a message, which
  // could carry what the request held.
  static std::string failureLine(const RemoteError& error);
  // The compact text of a result; none when it cannot be written (text that
  // is not UTF-8). A result object with sorted keys is a plain json.
  static std::optional<std::string> resultText(const nlohmann::json& result);

  // The local status mode's result: the console, the panel recovery and the
  // screen-capture access as this process sees them, and the fixed members.
  static nlohmann::json localStatusResult(const RemoteModeEnvironment& environment);
  // Turns remote hosting off, first here, then at the relay: saves the
  // record disabled (no token, no host credential, the generation to
  // disable kept pending), retires every shared-desk approval, then asks the
  // relay to disable that generation. True when nothing is left for the
  // relay; false when its half waits for a retry or a sign-in.
  static QCoro::Task<Expected<bool, RemoteError>> disableHosting(RemoteConfiguration configuration, RemoteKeychain& store,
                                                          const RemoteModeEnvironment& environment);
  // Writes a fresh random authority that no record's tag can match, so that
  // the stored record no longer serves remote work here; the caller posts
  // the change notification.
  static Expected<void, RemoteError> rotateAuthority(const RemoteModeEnvironment& environment);
  // The background agent's recovery of a disable that did not finish,
  // under the configuration lock (busy while another holds it; storage
  // without the remote folder, which is not made here): the relay half of a
  // pending generation, or the whole disable of a record whose authority
  // was rotated before its local half was done. True when nothing is left.
  static QCoro::Task<Expected<bool, RemoteError>> retryPendingDisable(const RemoteModeEnvironment& environment);

  static constexpr std::string_view panelRecoveryInstruction =
      "필요하면 모니터 전원 버튼으로 켠 뒤 로컬 승인을 다시 진행해 주세요.";
};

}  // namespace tw
