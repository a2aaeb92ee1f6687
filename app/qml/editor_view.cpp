#include "app/qml/editor_view.hpp"

#include <QPointer>
#include <QQuickItem>

#include "controller/editor/editor_window_layout.hpp"
#include "app/qml/display_layout_actions.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/quorvane_canvas.hpp"
#include "app/qml/screen_entries.hpp"
#include "connection_menu/display_connection_activity.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {

Expected<std::unique_ptr<QQuickItem>> EditorView::make(QmlViewLoader& loader, bool dark) const {
  QuorvaneModel& shown = model;
  const auto screensNow = [&shown] { return screenEntries(shown, shown.canvasScreens(), shown.selection); };
  auto made = loader.make("EditorView", {{"screens", screensNow()},
                                         {"status", QString::fromStdString(shown.status)},
                                         {"editorPalette", QVariant::fromValue(&loader.palette(dark))},
                                         {"previewOnly", previewOnly},
                                         {"embedded", embedded},
                                         {"canvasHeight", EditorWindowLayout::canvasHeight}});
  if (!made) return made;
  QQuickItem* item = made->get();

  auto canvas = QuorvaneCanvas{shown}.make(loader, dark);
  if (!canvas) return Unexpected{canvas.error()};
  const QPointer<QQuickItem> host(item);
  DisplayLayoutActions actions{shown, shown.displaySettings(), DisplayConnectionActivity::shared(), previewOnly,
                               [host](std::string line) {
                                 if (host) host->setProperty("applyError", QString::fromStdString(line));
                               }};
  auto row = actions.make(loader, dark, DisplayConnectionMenuButton::Environment::standard());
  if (!row) return Unexpected{row.error()};
  QQuickItem* canvasItem = canvas->release();
  QQuickItem* rowItem = row->release();
  canvasItem->setParent(item);
  rowItem->setParent(item);
  QMetaObject::invokeMethod(item, "placeCanvas", Q_ARG(QVariant, QVariant::fromValue<QObject*>(canvasItem)),
                            Q_ARG(QVariant, QVariant::fromValue<QObject*>(rowItem)));
  if (rotationControl) {
    QMetaObject::invokeMethod(item, "placeRotationControl",
                              Q_ARG(QVariant, QVariant::fromValue<QObject*>(rotationControl)));
  }

  // The item is the context of every connection: they end with it.
  const auto showScreens = [item, screensNow] { item->setProperty("screens", screensNow()); };
  for (auto signal : {&QuorvaneModel::screensChanged, &QuorvaneModel::selectionChanged,
                      &QuorvaneModel::aliasesChanged, &QuorvaneModel::applyPreviewScreensChanged,
                      &QuorvaneModel::connectionPreviewScreensChanged,
                      &QuorvaneModel::resolutionPreviewScreensChanged}) {
    QObject::connect(&shown, signal, item, showScreens);
  }
  QObject::connect(&shown, &QuorvaneModel::statusChanged, item,
                   [item, &shown] { item->setProperty("status", QString::fromStdString(shown.status)); });
  return made;
}

}  // namespace tw
