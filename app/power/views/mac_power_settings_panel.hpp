#pragma once

#include <memory>
#include <optional>

#include "app/power/views/mac_power_settings_panel_state.hpp"
#include "base/expected.hpp"

class QQuickItem;

namespace tw {

class MacPowerSettingsModel;
class QmlViewLoader;
class QuorvaneModel;

// The Mac settings page of the settings window: the power editor of the Mac
// that owns the selected display, that Mac's error, the menu-bar and login
// preferences and the model's error alert, kept fresh while it is on
// screen. `inlined`: it sits in the window's own column (the settings window
// always says so); otherwise it scrolls by itself. `environment` absent:
// this Mac's clock, texts, settings panes and reduce-motion setting.
struct MacPowerSettingsPanel {
  MacPowerSettingsModel& model;
  QuorvaneModel& displayModel;
  bool inlined = true;
  std::optional<MacPowerSettingsPanelState::Environment> environment;

  // The page's item owns its state; fails with the QML errors.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark) const;
};

}  // namespace tw
