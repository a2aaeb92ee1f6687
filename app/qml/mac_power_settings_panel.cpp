#include "app/qml/mac_power_settings_panel.hpp"

#include <QQuickItem>
#include <QStringList>
#include <algorithm>

#include "app/qml/qml_view_loader.hpp"
#include "bundle/app_text.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

// The Macs whose screens the model shows, in the order they first appear,
// each named as the views name Macs.
QStringList macPanelNames(const QuorvaneModel& model) {
  QStringList names;
  for (const auto& screen : model.screens.get()) {
    const auto name = QString::fromStdString(AppText::macName(screen.macName));
    if (!names.contains(name)) names << name;
  }
  return names;
}

}  // namespace

Expected<std::unique_ptr<QQuickItem>> MacPowerSettingsPanel::make(QmlViewLoader& loader, bool dark) const {
  QuorvaneModel& shown = displayModel;
  auto made = loader.make("MacPowerSettingsPanel", {{"macs", macPanelNames(shown)}, {"dark", dark}, {"inlined", inlined}});
  if (!made) return made;
  QQuickItem* item = made->get();
  QObject::connect(&shown, &QuorvaneModel::screensChanged, item,
                   [item, &shown] { item->setProperty("macs", macPanelNames(shown)); });
  return made;
}

}  // namespace tw
