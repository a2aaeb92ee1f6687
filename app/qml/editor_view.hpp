#pragma once

#include <memory>

#include "base/expected.hpp"

class QQuickItem;

namespace tw {

class QmlViewLoader;
class QuorvaneModel;

// The arrangement editor over the central model. Until the editor itself
// arrives this shows the arrangement canvas with the layout actions over it,
// a list of the screens the canvas shows with the model's status, and the
// first line of a failed apply. `embedded`: hosted inside the settings window;
// `rotationControl`: a view shown with the display controls, or none.
struct EditorView {
  QuorvaneModel& model;
  bool previewOnly = false;
  bool embedded = false;
  QQuickItem* rotationControl = nullptr;

  // Makes the view's item in the dark or light appearance. The item follows
  // the model's screens, previews, selection, names and status for as long
  // as both live.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark) const;
};

}  // namespace tw
