#include "app/displays/views/screen_details.hpp"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/displays/views/screen_details_model.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

// The panel is in view while it stands in a visible window and is visible
// itself: coming into view focuses its name field, going out of it saves.
void followAppearance(QQuickItem* item, ScreenDetailsModel* details) {
  const auto update = [item, details] {
    const QQuickWindow* window = item->window();
    const bool shown = window && window->isVisible() && item->isVisible();
    if (shown && !details->inView()) {
      details->appeared();
      QMetaObject::invokeMethod(item, "focusName");
    } else if (!shown && details->inView()) {
      details->disappeared();
    }
  };
  auto windowVisibility = std::make_shared<QMetaObject::Connection>();
  QObject::connect(item, &QQuickItem::windowChanged, details, [details, update, windowVisibility](QQuickWindow* window) {
    QObject::disconnect(*windowVisibility);
    if (window) *windowVisibility = QObject::connect(window, &QWindow::visibleChanged, details, update);
    update();
  });
  QObject::connect(item, &QQuickItem::visibleChanged, details, update);
}

}  // namespace

Expected<std::unique_ptr<QQuickItem>> ScreenDetails::make(QmlViewLoader& loader, bool dark) const {
  auto details = std::make_unique<ScreenDetailsModel>(model, screen, tasks);
  auto made = loader.make("ScreenDetails", {{"details", QVariant::fromValue(details.get())},
                                            {"editorPalette", QVariant::fromValue(&loader.palette(dark))}});
  if (!made) return made;
  QQuickItem* item = made->get();
  // The view state lives as long as the panel's item.
  details->setParent(item);
  followAppearance(item, details.release());
  return made;
}

}  // namespace tw
