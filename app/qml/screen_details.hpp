#pragma once

#include <memory>

#include "base/expected.hpp"
#include "model/screen.hpp"

class QQuickItem;

namespace tw {

class QmlViewLoader;
class QuorvaneModel;

// The details panel of one display. Until the editor itself arrives this
// shows the display's name as the model gives it, its Mac, and its panel's
// pixel size and diagonal when they are known.
struct ScreenDetails {
  // The panel's size when it is drawn on its own.
  static constexpr double width = 290;
  static constexpr double height = 175;

  QuorvaneModel& model;
  Screen screen;

  // Makes the panel's item in the dark or light appearance; it follows the
  // model's names while both live.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark) const;
};

}  // namespace tw
