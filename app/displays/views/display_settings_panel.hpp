#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/qml/display_preview_host.hpp"
#include "app/displays/views/display_settings_view.hpp"
#include "base/expected.hpp"
#include "model/display_hardware.hpp"
#include "model/screen.hpp"

class QQuickItem;

namespace tw {

class DisplaySettingsModel;
class QmlViewLoader;
class QuorvaneModel;

// The section of the editor under the canvas: the settings of the selected
// display (name, role, text size) as DisplaySettingsView shows them, with the
// sample corrected for the display that shows the window, every callback
// wired to the central model and the display settings model, a short delay
// before a slider step made with the keyboard is applied, the confirmation
// that links a remembered display with the selected one, and one alert for
// every error a settings, name or link change reports.
struct DisplaySettingsPanel {
  using Names = std::map<std::string, std::string>;
  // How the panel starts the models' asynchronous work; it awaits an apply
  // to report its error, and never stores or cancels one. Empty ones start
  // the models' own.
  struct Tasks {
    std::function<QCoro::Task<>(bool includeSizeChanges)> applyImmediately;
    std::function<QCoro::Task<>(std::optional<Names> baseNames)> saveNames;
    std::function<QCoro::Task<>(Screen remembered, Screen other)> pairRememberedDisplay;
  };

  QuorvaneModel& model;
  DisplaySettingsModel& settings;
  // Handed to the settings view unchanged.
  std::optional<DisplaySettingsView::FlagBinding> windowWidthResizing;
  QQuickItem* rotationControl = nullptr;
  Tasks tasks = {};

  // Keyboard steps of the slider are applied once they pause this long.
  static constexpr int64_t keyboardCommitDelayNanoseconds = 180'000'000;

  // Makes the panel's item in the dark or light palette; its view state
  // (the host display, the alert's message, the pending keyboard commit and
  // the link candidate) lives as long as the item, which follows both models
  // while they live. The models and the loader must outlive it.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark) const;

  // The hardware of the one inventory of this Mac whose display UUID is the
  // host's, ignoring case; none without a host's match, with several, or
  // when that inventory has none.
  static std::optional<DisplayHardware> hostHardware(const DisplaySettingsModel& settings,
                                                     const std::optional<DisplayPreviewHost>& host);
  // The window probe confirms the panel's size: both sides differ by less
  // than 1 mm, as they stand or turned a quarter.
  static bool sizesAgree(const DisplayHardware& hardware, const DisplayPreviewHost& host);
  // The host's size facts can be trusted: there is host hardware, and the
  // probe confirms its size or it comes from elsewhere than "coreGraphics".
  static bool hostMetadataIsCurrent(const std::optional<DisplayHardware>& hardware,
                                    const std::optional<DisplayPreviewHost>& host);
  // The point size of the sample for the display `selected` (the settings
  // model's choice when absent) on the display that shows the window; 13
  // when anything is missing.
  static double samplePointSize(const DisplaySettingsModel& settings, const std::optional<std::string>& selected,
                                const std::optional<DisplayPreviewHost>& host);
};

}  // namespace tw
