#include "rpc/operation_names.hpp"

#include <algorithm>
#include <array>

#include "contracts/display_rotation_contract.hpp"
#include "contracts/mac_power_contract.hpp"
#include "contracts/shortcut_settings.hpp"
#include "rpc/display_sleep_command.hpp"

namespace tw {
namespace {

using H = HelperOperations;

constexpr auto kOperations = std::to_array<std::string_view>({
    H::hello,
    H::snapshot,
    H::inventory,
    H::observationStamp,
    H::syncHint,
    H::desk,
    H::submitDeskEdit,
    H::deskEditStatus,
    H::cancelDeskEdit,
    H::checkpoint,
    H::reserveLocal,
    H::applyLocal,
    H::applyLinks,
    H::restore,
    H::discardTransaction,
    H::displaySettings,
    H::displaySettingsPreviewActive,
    H::previewDisplaySettings,
    H::confirmDisplaySettings,
    H::cancelDisplaySettings,
    H::finalizeDisplaySettings,
    DisplayRotationContract::read,
    DisplayRotationContract::write,
    MacPowerContract::read,
    MacPowerContract::write,
    DisplaySleepCommand::operation,
    ShortcutSettings::exchange,
    ShortcutSettings::exchangeV2,
    ShortcutSettings::exchangeV3,
});

constexpr auto kVersionGated = std::to_array<std::string_view>({
    H::applyLocal, H::applyLinks, H::checkpoint, H::reserveLocal, H::previewDisplaySettings, H::submitDeskEdit,
});

constexpr auto kRefusedDuringPreview = std::to_array<std::string_view>({
    H::applyLocal, H::applyLinks, H::restore, DisplayRotationContract::write, MacPowerContract::write,
});

template <size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view operation) {
  return std::find(names.begin(), names.end(), operation) != names.end();
}

}  // namespace

std::span<const std::string_view> HelperOperations::all() { return kOperations; }

bool HelperOperations::contains(std::string_view operation) { return listed(kOperations, operation); }

bool HelperOperations::requiresProtocolVersion(std::string_view operation) {
  return listed(kVersionGated, operation);
}

bool HelperOperations::refusedDuringPreview(std::string_view operation, const std::optional<std::string>& token) {
  if (operation == DisplaySleepCommand::operation) return token == "on";
  return listed(kRefusedDuringPreview, operation);
}

}  // namespace tw
