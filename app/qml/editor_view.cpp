#include "app/qml/editor_view.hpp"

#include <QQuickItem>

#include "controller/editor/editor_window_layout.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/screen_entries.hpp"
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
