#include "app/displays/views/display_settings_panel.hpp"

#include <QQuickItem>
#include <QString>
#include <cmath>

#include "app/displays/views/display_settings_panel_state.hpp"
#include "app/qml/display_window_probe.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "contracts/display_text_preview.hpp"
#include "controller/settings/display_settings_model.hpp"

namespace tw {
namespace {

// Strictly less than 1 mm apart; a side that is not a number never agrees.
bool withinOneMillimetre(double a, double b) { return std::fabs(a - b) < 1; }

}  // namespace

std::optional<DisplayHardware> DisplaySettingsPanel::hostHardware(const DisplaySettingsModel& settings,
                                                                  const std::optional<DisplayPreviewHost>& host) {
  const QString uuid = QString::fromStdString(host ? host->displayUUID : std::string());
  const DisplaySettingsInventory* found = nullptr;
  for (const auto& inventory : settings.inventories()) {
    if (!settings.isLocal(inventory)) continue;
    if (QString::fromStdString(inventory.displayUUID).compare(uuid, Qt::CaseInsensitive) != 0) continue;
    // Two of this Mac's displays with the host's UUID: neither is the host.
    if (found) return std::nullopt;
    found = &inventory;
  }
  if (!found) return std::nullopt;
  return found->hardware;
}

bool DisplaySettingsPanel::sizesAgree(const DisplayHardware& hardware, const DisplayPreviewHost& host) {
  const double width = hardware.widthMM;
  const double height = hardware.heightMM;
  return (withinOneMillimetre(width, host.widthMM) && withinOneMillimetre(height, host.heightMM)) ||
         (withinOneMillimetre(width, host.heightMM) && withinOneMillimetre(height, host.widthMM));
}

bool DisplaySettingsPanel::hostMetadataIsCurrent(const std::optional<DisplayHardware>& hardware,
                                                 const std::optional<DisplayPreviewHost>& host) {
  if (!hardware) return false;
  if (host && sizesAgree(*hardware, *host)) return true;
  // A size the display system only estimates counts once the probe confirms it.
  return hardware->physicalSizeSource && *hardware->physicalSizeSource != "coreGraphics";
}

double DisplaySettingsPanel::samplePointSize(const DisplaySettingsModel& settings,
                                             const std::optional<std::string>& selected,
                                             const std::optional<DisplayPreviewHost>& host) {
  const auto target = settings.display(selected);
  const auto hardware = hostHardware(settings, host);
  const auto metrics = DisplayTextPreviewCalculator::calculate(
      target ? settings.chosenMode(*target) : std::nullopt, target ? target->hardware : std::nullopt,
      host ? std::optional<DisplayModeOption>(host->mode) : std::nullopt, hardware, /*nominalPointSize=*/13,
      /*targetMetadataIsCurrent=*/target.has_value(), hostMetadataIsCurrent(hardware, host));
  return metrics.fontPointSize;
}

Expected<std::unique_ptr<QQuickItem>> DisplaySettingsPanel::make(QmlViewLoader& loader, bool dark) const {
  auto state = std::make_unique<DisplaySettingsPanelState>(*this, loader, dark);
  auto made = loader.make("DisplaySettingsPanel", {{"panel", QVariant::fromValue<QObject*>(state.get())},
                                                   {"editorPalette", QVariant::fromValue(&loader.palette(dark))}});
  if (!made) return made;
  QQuickItem* item = made->get();
  DisplaySettingsPanelState* kept = state.release();
  kept->setParent(item);
  if (auto attached = kept->attach(*item); !attached) return Unexpected{attached.error()};

  // Behind the settings, with no size: it only reports where the window is.
  const QPointer<DisplaySettingsPanelState> reported(kept);
  auto* probe = new DisplayWindowProbe(
      [reported](const std::optional<DisplayPreviewHost>& host) {
        if (reported) reported->setHost(host);
      },
      DisplayWindowProbe::Sources{}, item);
  probe->setObjectName("displayWindowProbe");
  probe->setSize(QSizeF(0, 0));
  probe->setZ(-1);
  return made;
}

}  // namespace tw
