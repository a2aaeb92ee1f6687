#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/expected.hpp"

class QQuickItem;

namespace tw {

class MacPowerSettingsModel;
class QmlViewLoader;
class QuorvaneModel;

// The editor's rotation control: a menu picker with the angle of the display
// selected on the canvas, as its Mac's rotation record last showed it, that
// hands a chosen angle to the power model's `rotateSelected`. It follows both
// models and keeps no value of its own, so after a choice it keeps showing
// the record's angle until the model takes the Mac's new record in.
struct DisplayRotationSettingsRow {
  MacPowerSettingsModel& model;
  QuorvaneModel& displayModel;

  // The current rotation of the selected display: none without a selection,
  // for a selection no screen has, a Mac the power model does not list, a
  // Mac whose rotation was not read, or a display missing from its record.
  // UUIDs compare without regard to letter case.
  static std::optional<int64_t> degrees(const MacPowerSettingsModel& model, const QuorvaneModel& displayModel);

  // Makes the row's item in the dark or light appearance; it follows both
  // models for as long as all three live.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark) const;
};

}  // namespace tw
