#pragma once

#include <memory>

#include "base/expected.hpp"

class QQuickItem;

namespace tw {

class QmlViewLoader;
class QuorvaneModel;

// The arrangement editor over the central model: the arrangement canvas with
// the layout actions over its lower right corner, the section of the display
// settings below it, the model's error line between them, and the alert of a
// failed apply. `previewOnly`: the
// arrangement is only shown (no applying, no display settings); `embedded`:
// part of a larger root view rather than a window's whole content (only when
// it is not does the editor put the window chrome behind itself);
// `rotationControl`: a view shown with the display settings, or none.
struct EditorView {
  QuorvaneModel& model;
  bool previewOnly = false;
  bool embedded = false;
  QQuickItem* rotationControl = nullptr;

  // Makes the view's item in the dark or light appearance. The item follows
  // the model and the device-connection menu for as long as both live. Once
  // it is first in a window it turns the model's animations on and passes the
  // reduce-motion setting, read again whenever the window becomes active.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark) const;
};

}  // namespace tw
