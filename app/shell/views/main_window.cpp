#include "app/shell/views/main_window.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "app/power/mac_power_settings_model.hpp"
#include "app/shell/views/application_scene.hpp"
#include "app/displays/views/canvas_frame_probe.hpp"
#include "app/displays/views/display_rotation_settings_row.hpp"
#include "app/displays/views/editor_view.hpp"
#include "app/power/views/mac_power_settings_panel.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/shell/views/tarnwick_view.hpp"
#include "app/qml/window_chrome.hpp"
#include "app/shell/quorvane_delegate.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/mac/services/distributed_center.hpp"

namespace tw {
namespace {

// The platform's appearance: a dark window background means the dark one.
bool mainWindowAppearsDark() { return QGuiApplication::palette().color(QPalette::Window).lightness() < 128; }

std::string mainWindowErrors(const QQmlComponent& component) {
  QStringList lines;
  for (const auto& error : component.errors()) lines << error.toString();
  return lines.join('\n').toStdString();
}

}  // namespace

Expected<std::unique_ptr<QQuickWindow>> QuorvaneMainWindow::make(QmlViewLoader& loader, ApplicationScene& scene) const {
  platform::DistributedCenter* const center = scene.services().center;
  if (!center) return Unexpected{std::string("MainWindow: the root view needs the notification bus")};
  const bool dark = mainWindowAppearsDark();
  auto rotation = DisplayRotationSettingsRow{macPower, model}.make(loader, dark);
  if (!rotation) return Unexpected{rotation.error()};
  auto displays = EditorView{model, /*previewOnly=*/false, /*embedded=*/true, rotation->get()}.make(loader, dark);
  if (!displays) return Unexpected{displays.error()};
  auto mac = MacPowerSettingsPanel{macPower, model, /*inlined=*/true}.make(loader, dark);
  if (!mac) return Unexpected{mac.error()};
  auto chrome = WindowChrome{model, /*allowsWidthResizing=*/false, /*combined=*/true}.make(loader);
  if (!chrome) return Unexpected{chrome.error()};
  auto view = std::make_unique<TarnwickView>(
      TarnwickView::Inputs{.controls = macPower, .macSectionRequest = macSectionRequest, .shortcutsRequest = 0},
      TarnwickView::Environment{.distributed = *center});
  auto root = view->make(loader, displays->get(), mac->get());
  if (!root) return Unexpected{root.error()};

  QQmlComponent component(&loader.engine(), QmlViewLoader::url("MainWindow"), QQmlComponent::PreferSynchronous);
  if (!component.isReady()) return Unexpected{mainWindowErrors(component)};
  // The content decides the width; the height may grow from the default.
  std::unique_ptr<QObject> object(component.createWithInitialProperties({
      {"scene", QVariant::fromValue<QObject*>(&scene)},
      {"content", QVariant::fromValue<QObject*>(root->get())},
      {"chrome", QVariant::fromValue<QObject*>(chrome->get())},
      {"dark", dark},
      {"width", ApplicationScene::defaultWidth},
      {"height", ApplicationScene::defaultHeight},
      {"minimumWidth", ApplicationScene::defaultWidth},
      {"maximumWidth", ApplicationScene::defaultWidth},
      {"minimumHeight", ApplicationScene::defaultHeight},
  }));
  if (!object) return Unexpected{mainWindowErrors(component)};
  auto* window = qobject_cast<QQuickWindow*>(object.get());
  if (!window) return Unexpected{std::string("MainWindow: the view's root is not a window")};
  QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
  object.release();
  // The window now holds the root view and its sections; they end with it,
  // the items before the view they read (children go in the order they came).
  for (QQuickItem* part : {root->release(), displays->release(), rotation->release(), mac->release(), chrome->release()}) {
    part->setParent(window);
  }
  TarnwickView* const state = view.release();
  state->setParent(window);
  // Each "Mac settings…" asks the root view for the Mac section again.
  QObject::connect(&scene, &ApplicationScene::macSectionRequestChanged, state,
                   [state, &scene] { state->setMacSectionRequest(scene.macSectionRequest()); });
  // Benchmarks that time the installed application see its canvas's frames
  // through this hook; only where they ask for it.
  if (const char* frames = std::getenv(CanvasFrameProbe::variable); frames && *frames) {
    if (auto attached = CanvasFrameProbe::attach(*window, frames); !attached) {
      std::fprintf(stderr, "%s\n", attached.error().c_str());
    }
  }
  return std::unique_ptr<QQuickWindow>(window);
}

std::function<void()> QuorvaneMainWindow::openSettingsAction(platform::Application& application,
                                                             std::function<void()> openWindow) {
  return [target = QPointer<platform::Application>(&application), openWindow = std::move(openWindow)] {
    if (!target) return;
    std::optional<int> settingsWindow;
    for (const auto& window : target->windows()) {
      if (window.isTitledMainWindow()) {
        settingsWindow = window.id;
        break;
      }
    }
    if (settingsWindow) {
      target->makeKeyAndOrderFront(*settingsWindow);
    } else if (openWindow) {
      openWindow();
    }
    if (target) target->activate(/*ignoringOtherApps=*/true);
  };
}

QCoro::Task<> QuorvaneMainWindow::startUp(QPointer<QuorvaneDelegate> delegate, QPointer<QuorvaneModel> model,
                                          QPointer<MacPowerSettingsModel> macPower,
                                          std::function<void()> openSettings) {
  if (!delegate || !model || !macPower) co_return;
  auto begun = beginStartUp(delegate, model, std::move(openSettings));
  if (!begun) co_return;
  auto finishing = finishStartUp(delegate, model, macPower, std::move(*begun));
  co_await finishing;
}

std::optional<QCoro::Task<>> QuorvaneMainWindow::beginStartUp(QPointer<QuorvaneDelegate> delegate,
                                                              QPointer<QuorvaneModel> model,
                                                              std::function<void()> openSettings) {
  if (!delegate || !model) return std::nullopt;
  // A reopened window takes the delegate's references over; the status menu
  // is made once per delegate, whatever window asks.
  delegate->openSettings = std::move(openSettings);
  delegate->setModel(model.data());
  return model->refresh(ControlContext{});
}

QCoro::Task<> QuorvaneMainWindow::finishStartUp(QPointer<QuorvaneDelegate> delegate, QPointer<QuorvaneModel> model,
                                                QPointer<MacPowerSettingsModel> macPower, QCoro::Task<> reading) {
  if (!delegate || !model || !macPower) co_return;
  // The desk's first request is under way while the shortcuts and the
  // status menu are set up, which need no desk.
  delegate->configurePowerSettings(*macPower);
  if (!model->isSettingsClient) delegate->installMonitorMenu(*model);
  co_await reading;
  if (!model) co_return;
  auto settingsRefresh = model->displaySettings().refresh(/*force=*/true);
  co_await settingsRefresh;
  if (!delegate) co_return;
  delegate->synchronizeRouting();
}

}  // namespace tw
