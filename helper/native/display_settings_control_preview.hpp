#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helper/native/display_settings_control.hpp"
#include "helper/native/display_settings_preview_store.hpp"

namespace tw {

struct RPCResponse;

namespace platform {
class Clock;
}  // namespace platform

// What the timed preview needs: the displays and their identities, the
// display configuration it changes them through, the store of the pending
// preview, the clock, and how the watchdog process starts and waits.
struct DisplaySettingsPreviewFacilities {
  DisplaySettingsFacilities reading;
  platform::DisplayConfiguration& configuration;
  DisplaySettingsPreviewStore store;
  const platform::Clock& clock;
  // Starts the detached watchdog for a preview token; the launch error, if any.
  std::function<Expected<void, QuorvaneError>(const std::string& token)> startWatchdog;
  // The watchdog's wait between two checks.
  std::function<void(std::chrono::nanoseconds)> pause;

  // This Mac's own: the data directory's store, the system clock, and a
  // watchdog that is a copy of this very executable.
  static DisplaySettingsPreviewFacilities system(std::function<std::string()> machineIdentity,
                                                 std::function<std::optional<std::string>()> savedOwnDevice);
};

// A display-settings change as a timed preview: it takes effect at once, the
// user has `previewDuration` to keep it, and otherwise it goes back, if need
// be through a detached watchdog copy of the helper. Every operation runs in
// its own helper process under the preview lock, which it takes without
// waiting: a busy lock fails the request at once.
namespace DisplaySettingsControl {

inline constexpr std::chrono::seconds previewDuration{45};
// The watchdog checks this often, for this long after it starts.
inline constexpr std::chrono::milliseconds watchdogInterval{250};
inline constexpr std::chrono::seconds watchdogLifetime{75};

inline constexpr std::string_view watchdogArgument = "--display-settings-watchdog";
inline constexpr std::string_view previewPendingMessage =
    "텍스트 크기 미리보기를 유지하거나 되돌린 뒤 배치를 변경해 주세요.";

// A remote caller's admission check, run before the change and again right
// before the commit.
using PreviewAdmission = std::function<Expected<void, RemoteFailure>()>;
using PreviewReply = Expected<RPCResponse, DisplaySettingsFailure>;

// Plans and applies `changes`, records the preview and starts its watchdog.
// `expected`, when given, is what the requester saw of every display; a
// remote preview (`remoteOnly`) runs only while no preview of another token
// is on disk. `commitImmediately` commits permanently at once, and the
// preview still needs a finalize.
PreviewReply preview(const DisplaySettingsPreviewFacilities& facilities,
                     const std::vector<DisplaySettingsChange>& changes, bool commitImmediately,
                     const std::string& token, const std::optional<std::map<std::string, std::string>>& expected,
                     bool remoteOnly, const PreviewAdmission& admission);
// Makes the previewed state permanent.
PreviewReply confirm(const DisplaySettingsPreviewFacilities& facilities, const std::string& token);
// Closes a confirmed preview for good and leaves its receipt.
PreviewReply finalize(const DisplaySettingsPreviewFacilities& facilities, const std::string& token);
// Reverts the preview of `token` now; none pending is no failure.
PreviewReply cancel(const DisplaySettingsPreviewFacilities& facilities, const std::string& token);
// The pending preview, if any.
Expected<std::optional<DisplaySettingsPreview>, DisplaySettingsFailure> pending(
    const DisplaySettingsPreviewFacilities& facilities);

// Runs `body` under the preview lock, and only while no preview is pending.
PreviewReply withoutPreview(const DisplaySettingsPreviewStore& store, const std::function<PreviewReply()>& body);

// Puts `preview.before` back, unless something other than the preview has
// changed the displays since. The preview file goes once nothing is left to
// revert; it stays when the revert could not be confirmed, for a later try.
// The caller holds the lock.
Expected<void, QuorvaneError> restore(const DisplaySettingsPreviewFacilities& facilities,
                                      const DisplaySettingsPreview& preview, bool permanent);

// Starts this executable again as the watchdog of `token`: detached, in a
// session of its own, its standard streams on the null device.
Expected<void, QuorvaneError> startWatchdog(const std::string& token);
// The watchdog process's body: reverts the preview of `token` once it has
// expired, and stops when nothing of its own is pending or its time is up.
void watchdog(const DisplaySettingsPreviewFacilities& facilities, const std::string& token);

}  // namespace DisplaySettingsControl
}  // namespace tw
