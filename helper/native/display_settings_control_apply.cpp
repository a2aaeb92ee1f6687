// Applying a complete target state of this Mac's displays in one display
// configuration, so that a change of modes, mirroring and origins happens
// together or not at all.

#include <cmath>
#include <map>
#include <set>

#include "helper/native/display_settings_control.hpp"
#include "platform/mac/displays/display_configuration.hpp"

namespace tw::DisplaySettingsControl {
namespace {

constexpr std::string_view kModeGone = "이전 해상도를 더 이상 사용할 수 없습니다. macOS 디스플레이 설정을 확인해 주세요.";

using DisplayNumbers = std::map<std::string, uint32_t>;

Unexpected<DisplaySettingsFailure> applyFailure(std::string_view message) {
  return {DisplaySettingsFailure(QuorvaneError(std::string(message)))};
}

// A failed call of the display system: the step's message and its status.
Unexpected<DisplaySettingsFailure> statusFailure(std::string_view message, int32_t status) {
  return applyFailure(std::string(message) + " (" + std::to_string(status) + ")");
}

template <class Captures>
std::set<std::string> uuidsOf(const Captures& captures) {
  std::set<std::string> uuids;
  for (const auto& captured : captures) uuids.insert(captured.displayUUID);
  return uuids;
}

Expected<DisplayNumbers, DisplaySettingsFailure> connectedDisplays(const platform::Displays& displays) {
  const auto ids = displayIDs(displays);
  if (!ids) return Unexpected{DisplaySettingsFailure(ids.error())};
  DisplayNumbers numbers;
  for (const uint32_t id : *ids) {
    auto displayUUID = uuid(displays, id);
    if (!displayUUID) return applyFailure(kNoDisplayUUID);
    numbers.emplace(std::move(*displayUUID), id);
  }
  return numbers;
}

std::set<std::string> keysOf(const DisplayNumbers& numbers) {
  std::set<std::string> keys;
  for (const auto& [key, number] : numbers) keys.insert(key);
  return keys;
}

// The display's own mode for a step: the current mode object when it is the
// step's mode, else the first listed mode with the step's identifier and
// sizes, else the first with its sizes at a rate within 0.2 Hz (a mode whose
// identifier changed since it was captured).
Expected<platform::DisplayMode, DisplaySettingsFailure> nativeMode(const platform::Displays& displays, uint32_t number,
                                                                  const DisplayModeOption& wanted) {
  if (const auto current = displays.currentMode(number)) {
    const DisplayModeOption currentOption = option(*current, current->id);
    if (current->id == wanted.id && sameSizes(currentOption, wanted) &&
        ratesAgree(currentOption.refreshRate, wanted.refreshRate)) {
      return *current;
    }
  }
  const auto modes = allModes(displays, number);
  for (const auto& mode : modes) {
    if (mode.id == wanted.id && sameSizes(option(mode, std::nullopt), wanted)) return mode;
  }
  for (const auto& mode : modes) {
    const DisplayModeOption candidate = option(mode, std::nullopt);
    if (sameSizes(candidate, wanted) && std::fabs(candidate.refreshRate - wanted.refreshRate) < 0.2) return mode;
  }
  return applyFailure(kModeGone);
}

// Stages one step; the status of the display system, with the message that
// names the step when it fails.
struct StagedStep {
  int32_t status = 0;
  std::string_view message;
};

StagedStep stage(platform::DisplayConfiguration& configuration, platform::DisplayConfigurationHandle handle,
                 const DisplaySettingsNativeAction& action, const DisplayNumbers& numbers,
                 const std::map<std::string, platform::DisplayMode>& modes) {
  const uint32_t number = numbers.at(action.displayUUID());
  if (std::holds_alternative<DisplaySettingsNativeAction::Unmirror>(action.step)) {
    return {configuration.configureMirror(handle, number, std::nullopt), "미러링을 해제할 수 없습니다."};
  }
  if (const auto* mirror = std::get_if<DisplaySettingsNativeAction::Mirror>(&action.step)) {
    constexpr std::string_view message = "미러링을 적용할 수 없습니다.";
    // A source that is not connected is no display the system could mirror.
    const auto source = numbers.find(mirror->sourceUUID);
    if (source == numbers.end()) return {platform::DisplayConfiguration::illegalArgument, message};
    return {configuration.configureMirror(handle, number, source->second), message};
  }
  if (std::holds_alternative<DisplaySettingsNativeAction::Mode>(action.step)) {
    return {configuration.configureMode(handle, number, modes.at(action.displayUUID())), "해상도를 적용할 수 없습니다."};
  }
  const auto& origin = std::get<DisplaySettingsNativeAction::Origin>(action.step);
  return {configuration.configureOrigin(handle, number, origin.x, origin.y), "디스플레이 위치를 적용할 수 없습니다."};
}

}  // namespace

Expected<void, DisplaySettingsFailure> apply(const platform::Displays& displays,
                                             platform::DisplayConfiguration& configuration,
                                             const std::vector<DisplaySettingsCaptured>& settings, bool permanent,
                                             bool allowMissing, const WillCommit& willCommit) {
  const auto numbers = connectedDisplays(displays);
  if (!numbers) return Unexpected{numbers.error()};
  if (!allowMissing && uuidsOf(settings) != keysOf(*numbers)) {
    return applyFailure("연결된 디스플레이가 변경되었습니다. 설정을 취소해 주세요.");
  }
  std::vector<DisplaySettingsCaptured> kept;
  for (const auto& target : settings) {
    if (numbers->contains(target.displayUUID)) kept.push_back(target);
  }
  if (kept.empty()) return applyFailure("복원할 디스플레이가 연결되어 있지 않습니다.");

  const auto current = capture(displays);
  if (!current) return Unexpected{DisplaySettingsFailure(current.error())};
  const auto actions = nativeActions(kept, *current, permanent);
  if (!actions) return Unexpected{DisplaySettingsFailure(actions.error())};
  if (uuidsOf(*current) != keysOf(*numbers)) return applyFailure("연결된 디스플레이가 변경되었습니다. 다시 시도해 주세요.");
  if (actions->empty()) return {};

  std::map<std::string, platform::DisplayMode> modes;
  for (const auto& action : *actions) {
    if (!numbers->contains(action.displayUUID())) return applyFailure("연결된 디스플레이가 변경되었습니다. 다시 시도해 주세요.");
    const auto* step = std::get_if<DisplaySettingsNativeAction::Mode>(&action.step);
    if (!step) continue;
    auto mode = nativeMode(displays, numbers->at(step->displayUUID), step->mode);
    if (!mode) return Unexpected{mode.error()};
    modes.insert_or_assign(step->displayUUID, std::move(*mode));
  }

  const auto handle = configuration.begin();
  if (!handle) return applyFailure("디스플레이 설정을 시작할 수 없습니다.");
  bool mirrorStaged = false;
  for (const auto& action : *actions) {
    const StagedStep staged = stage(configuration, *handle, action, *numbers, modes);
    if (staged.status != platform::DisplayConfiguration::success) {
      configuration.cancel(*handle);
      return statusFailure(staged.message, staged.status);
    }
    mirrorStaged = mirrorStaged || std::holds_alternative<DisplaySettingsNativeAction::Mirror>(action.step);
  }
  if (willCommit) {
    if (auto allowed = willCommit(); !allowed) {
      configuration.cancel(*handle);
      return Unexpected{allowed.error()};
    }
  }
  // Nothing is cancelled after a completion, failed or not: the configuration
  // has ended either way.
  const int32_t status = configuration.complete(
      *handle, permanent ? platform::ConfigureOption::permanently : platform::ConfigureOption::forSession);
  if (status != platform::DisplayConfiguration::success) {
    return statusFailure(mirrorStaged ? "macOS가 미러링 연결을 완료하지 못했습니다." : "macOS가 디스플레이 설정을 거부했습니다.",
                         status);
  }
  return {};
}

}  // namespace tw::DisplaySettingsControl
