#include "app/shell/views/application_scene.hpp"

#include <QQuickWindow>
#include <QTimer>
#include <utility>

#include "app/shell/app_controller_client.hpp"
#include "app/shell/app_sheet_termination.hpp"
#include "app/common/background_controller.hpp"
#include "app/power/mac_power_settings_model.hpp"
#include "app/power/mac_power_text.hpp"
#include "app/permissions/permission_text.hpp"
#include "app/permissions/views/app_permissions_window.hpp"
#include "app/local_mcp/views/local_mcp_setup_model.hpp"
#include "app/shell/views/main_window.hpp"
#include "app/shell/views/main_window_menu.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/shell/quorvane_delegate.hpp"
#include "bundle/app_bundle.hpp"
#include "bundle/app_text.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/mac/services/notification_center.hpp"
#include "platform/mac/apps/presented_menu.hpp"

namespace tw {
namespace {

// The approval a begin reply presents: a text under "managementId" and a
// list of texts under "tools"; anything else presents nothing.
std::optional<LocalMCPPresentation> sceneLocalMCPPresentation(const json::Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto id = reply.find("managementId");
  const auto tools = reply.find("tools");
  if (id == reply.end() || !id->is_string() || tools == reply.end() || !tools->is_array()) return std::nullopt;
  LocalMCPPresentation presentation{id->get<std::string>(), {}};
  for (const auto& tool : *tools) {
    if (!tool.is_string()) return std::nullopt;
    presentation.tools.push_back(tool.get<std::string>());
  }
  return presentation;
}

QString sceneLabel(const std::string& key) { return QString::fromStdString(AppText::string(key)); }

}  // namespace

SceneServices SceneServices::standard(platform::DistributedCenter& center) {
  SceneServices services;
  services.localMCP = [](json::Json request) { return AppControllerClient::localMCP(std::move(request)); };
  services.center = &center;
  services.showControls = [&center] { BackgroundController::showControls(center); };
  services.showPermissions = [] { AppPermissionsWindow::show(/*preview=*/false, /*previewModel=*/nullptr); };
  services.postInProcess = [](const std::string& name) { platform::NotificationCenter::standard().post(name); };
  return services;
}

ApplicationScene::ApplicationScene(QuorvaneModel& model, MacPowerSettingsModel& macPower, QuorvaneDelegate& delegate,
                                   platform::Application& application, int macSectionRequest, std::string name,
                                   SceneServices services, QObject* parent)
    : QObject(parent),
      model_(&model),
      macPower_(&macPower),
      delegate_(&delegate),
      application_(&application),
      name_(std::move(name)),
      services_(std::move(services)),
      about_(AboutPanel::of(name_, services_.bundle ? *services_.bundle : AppBundle::main())),
      macSectionRequest_(macSectionRequest) {
  connect(&model, &QuorvaneModel::displaySleepErrorChanged, this, &ApplicationScene::displaySleepErrorChanged);
  // The front window's view comes forward with it.
  connect(&application, &platform::Application::windowOrderedFront, this, [this](int id) {
    const auto found = windows_.find(id);
    if (found == windows_.end()) return;
    found->second->show();
    found->second->raise();
    found->second->requestActivate();
  });
}

ApplicationScene::~ApplicationScene() {
  // The windows go before the loader whose engine made them, their menus
  // before them.
  menus_.clear();
  windows_.clear();
}

void ApplicationScene::checkForUpdates() {
  if (services_.postInProcess) services_.postInProcess(std::string(showPublicUpdatesName));
}

void ApplicationScene::beginLocalMCP() {
  if (!services_.localMCP) return;
  localMCPBegin(QPointer<ApplicationScene>(this), model_, services_.localMCP);
}

QCoro::Task<> ApplicationScene::localMCPBegin(QPointer<ApplicationScene> self, QPointer<QuorvaneModel> model,
                                              SceneServices::LocalMCP call) {
  json::Json request = json::Json::object();
  request["action"] = "begin";
  auto asking = call(std::move(request));
  const auto reply = co_await asking;
  if (!reply) {
    if (model) model->error = std::optional<std::string>(localMCPFailure);
    co_return;
  }
  if (!self) co_return;
  if (auto presentation = sceneLocalMCPPresentation(*reply)) self->setLocalMCPPresentation(std::move(presentation));
}

void ApplicationScene::showBrightnessAndVolume() {
  if (!model_) return;
  if (model_->isSettingsClient) {
    if (services_.showControls) services_.showControls();
    return;
  }
  QTimer::singleShot(0, this, [delegate = delegate_] {
    if (delegate && delegate->monitorMenu) delegate->monitorMenu->show();
  });
}

void ApplicationScene::requestMacSection() {
  ++macSectionRequest_;
  Q_EMIT macSectionRequestChanged();
}

void ApplicationScene::showPermissions() {
  if (services_.showPermissions) services_.showPermissions();
}

void ApplicationScene::quit() {
  QTimer::singleShot(0, this, [application = application_] {
    if (application) application->terminate(nullptr);
  });
}

void ApplicationScene::setLocalMCPPresentation(std::optional<LocalMCPPresentation> presentation) {
  const bool same = localMCPSetup_ && presentation && localMCPPresentation_ && *presentation == *localMCPPresentation_;
  localMCPPresentation_ = std::move(presentation);
  if (!same) replaceLocalMCPSetup();
  Q_EMIT localMCPPresentationChanged();
}

void ApplicationScene::replaceLocalMCPSetup() {
  if (localMCPSetup_) {
    // It may be in the middle of its own call: it goes from the loop.
    localMCPSetup_->leave();
    localMCPSetup_->deleteLater();
    localMCPSetup_ = nullptr;
  }
  if (!localMCPPresentation_ || !services_.localMCP) return;
  LocalMCPSetupModel::Services services{
      services_.localMCP, &platform::Clock::system(), [self = QPointer<ApplicationScene>(this)] {
        if (self) self->dismissLocalMCP();
      }};
  localMCPSetup_ = new LocalMCPSetupModel(localMCPPresentation_->id, localMCPPresentation_->tools,
                                          std::move(services), this);
  // Listed for a person to answer where this Mac keeps such a list.
  (void)localMCPSetup_->present();
}

LocalMCPSetupModel* ApplicationScene::localMCPSetup() const { return localMCPSetup_.data(); }

QObject* ApplicationScene::localMCPSetupObject() const { return localMCPSetup_.data(); }

void ApplicationScene::setShowingRemoteSetup(bool shown) {
  if (shown == showingRemoteSetup_) return;
  showingRemoteSetup_ = shown;
  if (remoteSetup_) {
    // Leaving the screen cancels a pairing or retire and its sign-in; the
    // model may be inside its own close, so it goes on a later turn.
    remoteSetup_->setParent(nullptr);
    remoteSetup_->deleteLater();
    remoteSetup_ = nullptr;
  }
  if (shown) {
    auto dismiss = [self = QPointer<ApplicationScene>(this)] {
      if (self) self->setShowingRemoteSetup(false);
    };
    auto services = services_.remoteSetup ? services_.remoteSetup(dismiss) : RemoteMacSetupModel::Services::standard(dismiss);
    remoteSetup_ = new RemoteMacSetupModel(std::move(services), this);
    (void)remoteSetup_->present();
  }
  Q_EMIT showingRemoteSetupChanged();
}

void ApplicationScene::setShowingAbout(bool shown) {
  showingAbout_ = shown;
  Q_EMIT showingAboutChanged();
}

bool ApplicationScene::displaySleepErrorShown() const { return model_ && model_->displaySleepError->has_value(); }

QString ApplicationScene::displaySleepErrorMessage() const {
  const std::string text = model_ ? model_->displaySleepError->value_or("") : "";
  return QString::fromStdString(AppText::message(text));
}

void ApplicationScene::clearDisplaySleepError() {
  if (model_ && model_->displaySleepError->has_value()) model_->displaySleepError = std::nullopt;
}

Expected<void> ApplicationScene::closeSheetsOnQuit(platform::DistributedCenter& center,
                                                   const std::string& quitNotification) {
  const AppSheetTermination termination{[self = QPointer<ApplicationScene>(this)](bool shown) {
                                          if (self && !shown) self->setLocalMCPPresentation(std::nullopt);
                                        },
                                        quitNotification};
  return termination.attach(center);
}

Expected<QQuickWindow*> ApplicationScene::openWindow() {
  if (!model_ || !macPower_ || !delegate_ || !application_) return Unexpected{std::string("the scene's models are gone")};
  if (!services_.views && !loader_) loader_ = std::make_unique<QmlViewLoader>();
  QmlViewLoader& loader = services_.views ? *services_.views : *loader_;
  // The desk's read starts before the views are built, so that the helper
  // answers while they are; the window's show goes on from it.
  startUpBegun_ = QuorvaneMainWindow::beginStartUp(delegate_, model_,
                                                   QuorvaneMainWindow::openSettingsAction(*application_, openWindowAction()));
  const QuorvaneMainWindow content{*model_, *macPower_, *delegate_, macSectionRequest_, openWindowAction()};
  auto made = content.make(loader, *this);
  if (!made) {
    startUpBegun_.reset();
    return Unexpected{made.error()};
  }
  QQuickWindow* window = made->get();
  const int id = application_->addWindow({.visible = false, .canBecomeMain = true, .panel = false, .titled = true});
  windows_.emplace(id, std::move(*made));
  if (auto menu = offerWindowMenu(*window)) menus_.emplace(id, std::move(menu));
  // The application's window list follows where the window lies.
  const auto placed = [application = QPointer<platform::Application>(application_), window, id] {
    if (!application) return;
    const QRect frame = window->geometry();
    application->setWindowFrame(
        id, {double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())},
        window->devicePixelRatio());
  };
  for (auto changed : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged}) {
    connect(window, changed, this, placed);
  }
  placed();
  // The start-up task runs each time the content is shown; a closed window
  // leaves the application's visible windows.
  connect(window, &QWindow::visibleChanged, this, [this, id](bool visible) {
    if (visible) {
      windowShown();
    } else {
      windowClosed(id);
    }
  });
  application_->makeKeyAndOrderFront(id);
  // Only the show that the window's making leads to goes on from its read.
  startUpBegun_.reset();
  return window;
}

std::function<void()> ApplicationScene::openWindowAction() {
  return [self = QPointer(this)] {
    if (self) (void)self->openWindow();
  };
}

void ApplicationScene::windowShown() {
  if (!application_) return;
  if (auto begun = std::exchange(startUpBegun_, std::nullopt)) {
    QuorvaneMainWindow::finishStartUp(delegate_, model_, macPower_, std::move(*begun));
    return;
  }
  QuorvaneMainWindow::startUp(delegate_, model_, macPower_,
                              QuorvaneMainWindow::openSettingsAction(*application_, openWindowAction()));
}

void ApplicationScene::windowClosed(int id) {
  if (!application_) return;
  application_->orderOut(id);
  for (const auto& window : application_->windows()) {
    if (window.visible && window.isTitledMainWindow()) return;
  }
  // The last window closed: a settings client ends with it, through the
  // delegate's own termination.
  if (delegate_ && delegate_->applicationShouldTerminateAfterLastWindowClosed()) quit();
}

std::vector<QQuickWindow*> ApplicationScene::windows() const {
  std::vector<QQuickWindow*> open;
  for (const auto& [id, window] : windows_) open.push_back(window.get());
  return open;
}

void ApplicationScene::openSettings() {
  if (!application_) return;
  QuorvaneMainWindow::openSettingsAction(*application_, openWindowAction())();
}

QVariantMap ApplicationScene::about() const {
  return {{"name", QString::fromStdString(about_.name)},
          {"version", QString::fromStdString(about_.version)},
          {"copyright", QString::fromStdString(about_.copyright)}};
}

QVariantMap ApplicationScene::labels() const {
  return {
      {"about", QString::fromStdString(AppText::format("About %@", {name_}))},
      {"checkForUpdates", sceneLabel("Check for Updates…")},
      {"localMCP", sceneLabel("로컬 MCP 연결…")},
      {"remoteSetup", sceneLabel("원격 연결…")},
      {"brightnessAndVolume", sceneLabel("Brightness and Volume")},
      {"macSettings", QString::fromStdString(MacPowerText::string("Mac settings…"))},
      {"permissions", QString::fromStdString(PermissionText::string("Permissions…"))},
      {"quit", QString::fromStdString(AppText::format("Quit %@", {name_}))},
      {"view", sceneLabel("View")},
      {"turnOffAllMacDisplays", sceneLabel("Turn off all Mac displays")},
      {"ok", sceneLabel("OK")},
      {"close", sceneLabel("Close")},
  };
}

QString ApplicationScene::localMCPID() const {
  return localMCPPresentation_ ? QString::fromStdString(localMCPPresentation_->id) : QString();
}

QStringList ApplicationScene::localMCPTools() const {
  QStringList tools;
  if (localMCPPresentation_) {
    for (const auto& tool : localMCPPresentation_->tools) tools << QString::fromStdString(tool);
  }
  return tools;
}

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_application_scene.cpp"
