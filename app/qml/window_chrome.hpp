#pragma once

#include <memory>

#include "base/expected.hpp"

class QQuickItem;

namespace tw {

class QmlViewLoader;
class QuorvaneModel;

// The settings window's chrome, placed behind the window's content. Until the
// editor's window handling arrives it draws nothing and sets nothing up.
struct WindowChrome {
  QuorvaneModel& model;
  bool allowsWidthResizing = false;
  bool combined = false;

  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader) const;
};

}  // namespace tw
