#include "rpc/feature_labels.hpp"

#include <array>

#include "contracts/display_rotation_contract.hpp"
#include "contracts/mac_power_contract.hpp"
#include "contracts/shortcut_settings.hpp"
#include "desk/desk_reconciliation.hpp"
#include "rpc/display_sleep_command.hpp"

namespace tw {
namespace {

constexpr auto kHelperCapabilities = std::to_array<std::string_view>({
    DeskReconciliation::capability,
    FeatureLabels::conditionalRecovery,
    FeatureLabels::syncHints,
    FeatureLabels::persistentReads,
    FeatureLabels::observationStamp,
    DisplaySleepCommand::capability,
    MacPowerContract::capability,
    MacPowerContract::sessionCapability,
    DisplayRotationContract::capability,
    ShortcutSettings::capability,
    ShortcutSettings::capabilityV2,
    ShortcutSettings::capabilityV3,
});

}  // namespace

std::span<const std::string_view> FeatureLabels::helperCapabilities() { return kHelperCapabilities; }

}  // namespace tw
