#pragma once

#include <memory>

#include "base/expected.hpp"

class QQuickItem;

namespace tw {

class MacPowerSettingsModel;
class QmlViewLoader;
class QuorvaneModel;

// The Mac settings page as the settings window shows it. Until the page
// itself arrives this draws the section's heading and the Macs of the
// central model, following the model. `inline`: shown inside the settings
// window rather than a window of its own.
struct MacPowerSettingsPanel {
  MacPowerSettingsModel& model;
  QuorvaneModel& displayModel;
  bool inlined = true;

  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark) const;
};

}  // namespace tw
