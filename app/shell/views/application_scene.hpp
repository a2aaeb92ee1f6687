#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "app/remote_mac/views/remote_mac_setup_model.hpp"
#include "app/shell/views/about_panel.hpp"
#include "bundle/app_bundle.hpp"
#include "links/controller_transport.hpp"

class QQuickWindow;

namespace tw {

class LocalMCPSetupModel;
class MacPowerSettingsModel;
class QmlViewLoader;
class QuorvaneDelegate;
class QuorvaneModel;

namespace platform {
class Application;
class DistributedCenter;
class PresentedMenu;
}  // namespace platform

// A local MCP approval being shown: its management identifier (also its
// identity) and the names of the tools to approve.
struct LocalMCPPresentation {
  std::string id;
  std::vector<std::string> tools;

  friend bool operator==(const LocalMCPPresentation&, const LocalMCPPresentation&) = default;
};

// What the scene's commands reach outside the window: the background
// agent's local MCP broker and controls, the permissions window and the
// process's own notification centre.
struct SceneServices {
  using LocalMCP = std::function<QCoro::Task<Expected<json::Json, ControllerTransportError>>(json::Json request)>;

  LocalMCP localMCP;
  // This Mac's notification bus, outliving the scene: the root view hears
  // quit requests and finished update installations there. None: the
  // window cannot be made.
  platform::DistributedCenter* center = nullptr;
  std::function<void()> showControls;
  std::function<void()> showPermissions;
  std::function<void(const std::string& name)> postInProcess;
  // What each opening of the remote setup sheet runs its actions with, the
  // sheet's closing given. None: the build's own
  // (`RemoteMacSetupModel::Services::standard`).
  std::function<RemoteMacSetupModel::Services(std::function<void()> dismiss)> remoteSetup;
  // The engine the windows' views are made with, outliving the scene and
  // shared with the process's other views; none: the scene's own.
  QmlViewLoader* views = nullptr;
  // The bundle the About panel tells of; none: the running program's.
  std::optional<AppBundle> bundle;

  // The running program's: the controller socket, `center`, the agent's
  // controls, the process's permissions window and its own notification
  // centre.
  static SceneServices standard(platform::DistributedCenter& center);
};

// The settings window's scene: one window group, "display-settings", whose
// windows all show the same model, the application's menu commands and
// the state the sheets are bound to. The commands are plain functions, so
// they work (and are tested) without any window. Main thread only.
class ApplicationScene : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QVariantMap about READ about CONSTANT)
  Q_PROPERTY(QVariantMap labels READ labels CONSTANT)
  Q_PROPERTY(bool localMCPShown READ localMCPShown NOTIFY localMCPPresentationChanged)
  Q_PROPERTY(QString localMCPID READ localMCPID NOTIFY localMCPPresentationChanged)
  Q_PROPERTY(QStringList localMCPTools READ localMCPTools NOTIFY localMCPPresentationChanged)
  Q_PROPERTY(QObject* localMCPSetup READ localMCPSetupObject NOTIFY localMCPPresentationChanged)
  Q_PROPERTY(int macSectionRequest READ macSectionRequest NOTIFY macSectionRequestChanged)
  Q_PROPERTY(bool showingRemoteSetup READ showingRemoteSetup WRITE setShowingRemoteSetup NOTIFY
                 showingRemoteSetupChanged)
  Q_PROPERTY(QObject* remoteSetup READ remoteSetupObject NOTIFY showingRemoteSetupChanged)
  Q_PROPERTY(bool showingAbout READ showingAbout WRITE setShowingAbout NOTIFY showingAboutChanged)
  Q_PROPERTY(bool displaySleepErrorShown READ displaySleepErrorShown NOTIFY displaySleepErrorChanged)
  Q_PROPERTY(QString displaySleepErrorMessage READ displaySleepErrorMessage NOTIFY displaySleepErrorChanged)

 public:
  static constexpr std::string_view groupID = "display-settings";
  static constexpr std::string_view showPublicUpdatesName = "com.vesk.Quorvane.showPublicUpdates";
  static constexpr const char* localMCPFailure = "로컬 MCP 승인 화면을 준비하지 못했습니다.";
  static constexpr int defaultWidth = 580;
  static constexpr int defaultHeight = 700;

  // `name` is the application's display name. Everything given outlives the scene.
  ApplicationScene(QuorvaneModel& model, MacPowerSettingsModel& macPower, QuorvaneDelegate& delegate,
                   platform::Application& application, int macSectionRequest, std::string name,
                   SceneServices services, QObject* parent = nullptr);
  ~ApplicationScene() override;

  QuorvaneModel& model() const { return *model_; }
  MacPowerSettingsModel& macPower() const { return *macPower_; }
  QuorvaneDelegate& delegate() const { return *delegate_; }
  platform::Application& application() const { return *application_; }
  const SceneServices& services() const { return services_; }

  // ---- Commands ----
  Q_INVOKABLE void showAbout() { setShowingAbout(true); }
  // Asks the root view for its public-update panel.
  Q_INVOKABLE void checkForUpdates();
  // Asks the background agent to begin a local MCP approval; its reply
  // presents the approval sheet, a failure shows in the model's error.
  Q_INVOKABLE void beginLocalMCP();
  Q_INVOKABLE void showRemoteSetup() { setShowingRemoteSetup(true); }
  // In a settings client the agent's status menu shows its controls; in a
  // controller the own status menu does, on the next turn of the loop.
  Q_INVOKABLE void showBrightnessAndVolume();
  Q_INVOKABLE void requestMacSection();
  Q_INVOKABLE void showPermissions();
  // Asks the application to terminate, through the delegate.
  Q_INVOKABLE void quit();

  // ---- State the sheets and the alert are bound to ----
  const std::optional<LocalMCPPresentation>& localMCPPresentation() const { return localMCPPresentation_; }
  void setLocalMCPPresentation(std::optional<LocalMCPPresentation> presentation);
  Q_INVOKABLE void dismissLocalMCP() { setLocalMCPPresentation(std::nullopt); }
  // The approval sheet's view model while an approval is shown: made for
  // each presentation, and gone (its lease ended) once it is dismissed.
  LocalMCPSetupModel* localMCPSetup() const;
  int macSectionRequest() const { return macSectionRequest_; }
  bool showingRemoteSetup() const { return showingRemoteSetup_; }
  void setShowingRemoteSetup(bool shown);
  // The remote setup sheet's view model while the sheet is shown: new at
  // each opening, so every opening starts from the sheet's first state, and
  // gone once it closes.
  RemoteMacSetupModel* remoteSetup() const { return remoteSetup_.data(); }
  bool showingAbout() const { return showingAbout_; }
  void setShowingAbout(bool shown);
  bool displaySleepErrorShown() const;
  QString displaySleepErrorMessage() const;
  // The alert was closed, by its button or otherwise.
  Q_INVOKABLE void clearDisplaySleepError();

  // Closes the approval sheet whenever `quitNotification` arrives on `center`
  // (which outlives the scene).
  Expected<void> closeSheetsOnQuit(platform::DistributedCenter& center, const std::string& quitNotification);

  // ---- The window group ----
  // Opens one more window of the group and shows it in front. Fails with the
  // view's errors.
  Expected<QQuickWindow*> openWindow();
  // The group's windows that exist, open or closed.
  std::vector<QQuickWindow*> windows() const;
  // Brings the first settings window forward or opens one, then activates
  // the application; what the delegate's `openSettings` does.
  void openSettings();

  QString name() const { return QString::fromStdString(name_); }
  // The About panel's texts by name: "name", "version" and "copyright".
  QVariantMap about() const;
  QVariantMap labels() const;
  QString localMCPID() const;
  QStringList localMCPTools() const;
  bool localMCPShown() const { return localMCPPresentation_.has_value(); }
  QObject* localMCPSetupObject() const;
  QObject* remoteSetupObject() const { return remoteSetup_.data(); }

 Q_SIGNALS:
  void localMCPPresentationChanged();
  void macSectionRequestChanged();
  void showingRemoteSetupChanged();
  void showingAboutChanged();
  void displaySleepErrorChanged();

 private:
  static QCoro::Task<> localMCPBegin(QPointer<ApplicationScene> self, QPointer<QuorvaneModel> model,
                                     SceneServices::LocalMCP call);
  // A view model for the presentation shown now, none when none is; the
  // one before leaves.
  void replaceLocalMCPSetup();
  // Opens one more window of the group, while the scene lasts.
  std::function<void()> openWindowAction();
  void windowShown();
  void windowClosed(int id);

  QPointer<QuorvaneModel> model_;
  QPointer<MacPowerSettingsModel> macPower_;
  QPointer<QuorvaneDelegate> delegate_;
  QPointer<platform::Application> application_;
  std::string name_;
  SceneServices services_;
  AboutPanel about_;
  std::optional<LocalMCPPresentation> localMCPPresentation_;
  QPointer<LocalMCPSetupModel> localMCPSetup_;
  int macSectionRequest_ = 0;
  bool showingRemoteSetup_ = false;
  QPointer<RemoteMacSetupModel> remoteSetup_;
  bool showingAbout_ = false;
  std::unique_ptr<QmlViewLoader> loader_;
  // The start-up begun for the window being made, taken up when it shows.
  std::optional<QCoro::Task<>> startUpBegun_;
  // The group's windows by their id in the application's window list.
  std::map<int, std::unique_ptr<QQuickWindow>> windows_;
  // Their menu commands, where a person can choose them from outside.
  std::map<int, std::unique_ptr<platform::PresentedMenu>> menus_;
};

}  // namespace tw
