#include "app/power/views/mac_power_settings_panel.hpp"

#include <QQuickItem>
#include <cstdio>
#include <cstdlib>

#include "app/qml/editor_palette.hpp"
#include "app/power/views/mac_power_settings_panel_probe.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "platform/mac/services/appearance.hpp"

namespace tw {

Expected<std::unique_ptr<QQuickItem>> MacPowerSettingsPanel::make(QmlViewLoader& loader, bool dark) const {
  MacPowerSettingsPanelState::Environment settings;
  if (environment) {
    settings = *environment;
  } else {
    settings.reduceMotion = platform::Appearance::system().current().reduceMotion;
  }
  auto state = std::make_unique<MacPowerSettingsPanelState>(model, displayModel, std::move(settings));
  auto made = loader.make("MacPowerSettingsPanel", {{"page", QVariant::fromValue<QObject*>(state.get())},
                                                    {"editorPalette", QVariant::fromValue<QObject*>(&loader.palette(dark))},
                                                    {"dark", dark},
                                                    {"inlined", inlined}});
  if (!made) return made;
  QQuickItem* item = made->get();
  // The item's children go with it, the state among them.
  MacPowerSettingsPanelState* const held = state.release();
  held->setParent(item);
  held->follow(item);
  // Tests that drive the installed application read and use the page
  // through its test hook; only the running program's page has one.
  const char* probePath = environment ? nullptr : std::getenv(MacPowerSettingsPanelProbe::variable);
  if (probePath && *probePath) {
    if (auto probe = MacPowerSettingsPanelProbe::listen(*item, probePath); !probe) {
      std::fprintf(stderr, "%s\n", probe.error().c_str());
    }
  }
  return made;
}

}  // namespace tw
