#include "app/displays/views/editor_view.hpp"

#include <memory>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/displays/views/display_layout_actions.hpp"
#include "app/displays/views/display_settings_panel.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/displays/views/quorvane_canvas.hpp"
#include "app/qml/window_chrome.hpp"
#include "bundle/app_text.hpp"
#include "connection_menu/display_connection_activity.hpp"
#include "controller/editor/editor_window_layout.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "platform/mac/services/appearance.hpp"

namespace tw {
namespace {

// From the first window the editor is shown in, the model animates, with
// the user's reduce-motion setting; the setting is read again each time the
// window becomes active, the platform having no notice of its change.
void followShowing(QQuickItem& item, QuorvaneModel& model) {
  const QPointer<QuorvaneModel> shown(&model);
  const auto readReduceMotion = [shown] {
    if (shown) shown->reduceMotion = platform::Appearance::system().current().reduceMotion;
  };
  auto followed = std::make_shared<QPointer<QQuickWindow>>();
  const auto onWindow = [&item, shown, readReduceMotion, followed](QQuickWindow* window) {
    if (!window || !shown) return;
    if (!item.property("shown").toBool()) {
      item.setProperty("shown", true);
      shown->animationEnabled = true;
      readReduceMotion();
    }
    if (*followed == window) return;
    *followed = window;
    QObject::connect(window, &QWindow::activeChanged, &item, [window, readReduceMotion] {
      if (window->isActive()) readReduceMotion();
    });
  };
  QObject::connect(&item, &QQuickItem::windowChanged, &item, onWindow);
  if (item.window()) onWindow(item.window());
}

}  // namespace

Expected<std::unique_ptr<QQuickItem>> EditorView::make(QmlViewLoader& loader, bool dark) const {
  QuorvaneModel& shown = model;
  DisplayConnectionActivity& activity = DisplayConnectionActivity::shared();
  auto made = loader.make(
      "EditorView", {{"editorPalette", QVariant::fromValue(&loader.palette(dark))},
                     {"previewOnly", previewOnly},
                     {"embedded", embedded},
                     {"connectionBusy", activity.busy()},
                     {"previewing", shown.applyPreviewScreens.get().has_value()},
                     {"canvasHeight", EditorWindowLayout::canvasHeight},
                     {"standaloneWidth", EditorWindowLayout::width},
                     {"minimumHeight", EditorWindowLayout::size.height},
                     {"alertTitle", QString::fromStdString(AppText::string("Couldn’t apply the arrangement."))},
                     {"okTitle", QString::fromStdString(AppText::string("OK"))}});
  if (!made) return made;
  QQuickItem* item = made->get();

  auto canvas = QuorvaneCanvas{shown}.make(loader, dark);
  if (!canvas) return Unexpected{canvas.error()};
  const QPointer<QQuickItem> host(item);
  // A new error replaces the text of an alert still showing.
  DisplayLayoutActions actions{shown, shown.displaySettings(), activity, previewOnly, [host](std::string line) {
                                 if (host) host->setProperty("presentedError", QString::fromStdString(line));
                               }};
  auto row = actions.make(loader, dark, DisplayConnectionMenuButton::Environment::standard());
  if (!row) return Unexpected{row.error()};
  QQuickItem* canvasItem = canvas->release();
  QQuickItem* rowItem = row->release();
  canvasItem->setParent(item);
  rowItem->setParent(item);
  QMetaObject::invokeMethod(item, "placeCanvas", Q_ARG(QVariant, QVariant::fromValue<QObject*>(canvasItem)),
                            Q_ARG(QVariant, QVariant::fromValue<QObject*>(rowItem)));
  // The panel's own view state starts with it; the rotation row goes into
  // its settings view.
  auto panel =
      DisplaySettingsPanel{shown, shown.displaySettings(), /*windowWidthResizing=*/std::nullopt, rotationControl}.make(
          loader, dark);
  if (!panel) return Unexpected{panel.error()};
  QQuickItem* panelItem = panel->release();
  panelItem->setParent(item);
  QMetaObject::invokeMethod(item, "placePanel", Q_ARG(QVariant, QVariant::fromValue<QObject*>(panelItem)));

  if (!embedded) {
    auto chrome = WindowChrome{shown, /*allowsWidthResizing=*/false, /*combined=*/false}.make(loader);
    if (!chrome) return Unexpected{chrome.error()};
    QQuickItem* chromeItem = chrome->release();
    chromeItem->setParent(item);
    chromeItem->setParentItem(item);
    chromeItem->setZ(-1);
  }

  // The item is the context of every connection: they end with it.
  QObject::connect(&activity, &DisplayConnectionActivity::phaseChanged, item,
                   [item, &activity] { item->setProperty("connectionBusy", activity.busy()); });
  QObject::connect(&shown, &QuorvaneModel::applyPreviewScreensChanged, item, [item, &shown] {
    item->setProperty("previewing", shown.applyPreviewScreens.get().has_value());
  });
  const auto showError = [item, &shown] {
    const auto& error = shown.error.get();
    item->setProperty("errorText", error ? QString::fromStdString(AppText::message(*error)) : QString());
  };
  QObject::connect(&shown, &QuorvaneModel::errorChanged, item, showError);
  showError();
  followShowing(*item, shown);
  return made;
}

}  // namespace tw
