#include "app/qml/window_chrome.hpp"

#include <QQuickItem>

#include "app/qml/qml_view_loader.hpp"

namespace tw {

Expected<std::unique_ptr<QQuickItem>> WindowChrome::make(QmlViewLoader& loader) const {
  return loader.make("WindowChrome", {{"allowsWidthResizing", allowsWidthResizing}, {"combined", combined}});
}

}  // namespace tw
