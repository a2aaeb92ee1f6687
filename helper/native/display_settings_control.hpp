#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/display_mode_option.hpp"
#include "contracts/display_settings_change.hpp"
#include "contracts/display_settings_inventory.hpp"
#include "helper/native/display_hardware_probe.hpp"
#include "helper/native/display_settings_captured.hpp"
#include "helper/native/display_settings_native_action.hpp"
#include "platform/mac/displays/displays.hpp"
#include "remote/protocol/remote_failure.hpp"

namespace tw {

namespace platform {
class DisplayConfiguration;
}  // namespace platform

// Why a display-settings operation failed: a message for the user, or the
// code a remote caller's admission check raised, which travels on unchanged.
using DisplaySettingsFailure = std::variant<QuorvaneError, RemoteFailure>;

// What listing this Mac's displays needs: the displays, the panel probe, and
// the two identities that name its screens. Every call reads them anew.
struct DisplaySettingsFacilities {
  const platform::Displays& displays;
  DisplayHardwareProbe::Facilities probe;
  std::function<std::string()> machineIdentity;
  // The saved Universal Control device identifier, if any.
  std::function<std::optional<std::string>()> savedOwnDevice;

  // This Mac's own, with the identities its caller knows how to read.
  static DisplaySettingsFacilities system(std::function<std::string()> machineIdentity,
                                          std::function<std::optional<std::string>()> savedOwnDevice);
};

// Reading, comparing, planning and applying display modes, mirroring and
// origins. Stateless: every function reads the live state anew and keeps
// nothing between calls.
namespace DisplaySettingsControl {

template <class T>
using Result = Expected<T, QuorvaneError>;

// The display list holds at most this many displays.
inline constexpr size_t displayCapacity = 128;

// The failure text when a display's identifier cannot be read.
inline constexpr std::string_view kNoDisplayUUID = "디스플레이 식별자를 읽을 수 없습니다.";

// --- Reading the displays ---

// The online displays (mirrored and sleeping ones included) in list order.
Result<std::vector<uint32_t>> displayIDs(const platform::Displays& displays);
Result<std::string> uuid(const platform::Displays& displays, uint32_t displayID);
// Every mode, low-resolution duplicates included, the current mode appended
// when the list lacks it, each identifier once (first appearance wins).
std::vector<platform::DisplayMode> allModes(const platform::Displays& displays, uint32_t displayID);
DisplayModeOption option(const platform::DisplayMode& mode, std::optional<uint32_t> current);
// One entry per online display, in list order, for the settings model.
Result<std::vector<DisplaySettingsInventory>> inventory(const DisplaySettingsFacilities& facilities);
// The live settings of every online display, in list order.
Result<std::vector<DisplaySettingsCaptured>> capture(const platform::Displays& displays);

// --- Comparing captures ---

// Equal point and pixel sizes.
bool sameSizes(const DisplayModeOption& a, const DisplayModeOption& b);
// Within 0.2 Hz of each other, or 0 (the display does not say) on either side.
bool ratesAgree(double a, double b);
// Equal sizes and agreeing rates.
bool sameMode(const DisplayModeOption& a, const DisplayModeOption& b);
// The capture of the display with `uuid`, or none.
const DisplaySettingsCaptured* findDisplay(const std::vector<DisplaySettingsCaptured>& captures,
                                           const std::string& uuid);
// The same displays showing the same thing; the mode identifier does not count.
bool equivalent(const std::vector<DisplaySettingsCaptured>& a, const std::vector<DisplaySettingsCaptured>& b,
                bool checkOrigins);
// Whether `actual` is `expected` back again. When a display came or went in
// between, only the displays on both sides are checked, and only for their
// sizes, rates and mirroring.
bool restorationMatches(const std::vector<DisplaySettingsCaptured>& expected,
                        const std::vector<DisplaySettingsCaptured>& actual);
// Whether a change asks for a mode: by its id, by its key, or by both.
bool setsMode(const DisplaySettingsChange& change);
// Whether the system did what was asked: the same main display and
// mirroring, and the requested sizes; it may move displays and pick a rate.
bool matchesRequested(const std::vector<DisplaySettingsCaptured>& target,
                      const std::vector<DisplaySettingsCaptured>& actual,
                      const std::vector<DisplaySettingsChange>& changes);

// --- Applying ---

// Runs once every step is staged, right before the commit; a failure cancels
// the configuration and is the apply's failure.
using WillCommit = std::function<Expected<void, DisplaySettingsFailure>()>;

// Carries `settings`, the complete target state, into effect in one display
// configuration: mirroring, modes and origins staged together and committed
// at once, for the login session or permanently. Without `allowMissing` the
// target must name exactly the connected displays. One attempt, nothing read
// back: the caller captures again and compares. A target that needs no step
// begins no configuration (only a session commit can need none).
Expected<void, DisplaySettingsFailure> apply(const platform::Displays& displays,
                                             platform::DisplayConfiguration& configuration,
                                             const std::vector<DisplaySettingsCaptured>& settings, bool permanent,
                                             bool allowMissing, const WillCommit& willCommit = {});

// --- Planning ---

// The complete, checked target state of every display (in the order of
// `before`) for the requested changes.
Result<std::vector<DisplaySettingsCaptured>> plan(const std::vector<DisplaySettingsChange>& changes,
                                                  const std::vector<DisplaySettingsCaptured>& before,
                                                  const std::vector<DisplaySettingsInventory>& inventory);
// The native steps that take the displays from `current` to `target`. A
// permanent commit repeats every mode and mirror step (and every origin step
// when two or more displays are independent) so that the stored
// configuration records them.
Result<std::vector<DisplaySettingsNativeAction>> nativeActions(const std::vector<DisplaySettingsCaptured>& target,
                                                               const std::vector<DisplaySettingsCaptured>& current,
                                                               bool permanent);

}  // namespace DisplaySettingsControl
}  // namespace tw
