#pragma once

#include <qcoro/qcorotask.h>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/permissions/app_permission_actions.hpp"
#include "app/power/mac_power_host.hpp"
#include "bundle/text_tables.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

class QQuickItem;

namespace tw {

class MacPowerHostEditor;
class MacPowerSettingsModel;
class QuorvaneModel;

// What the Mac settings page shows, worked out from the power model and the
// central model: the title, the editor slot with the per-Mac editor of the
// selected display's Mac, that Mac's error, the application's two
// preferences and the model's error alert. It chooses the power source being
// edited and keeps the power model fresh while the page is on screen: once
// when it comes on screen, every 5 seconds of `clock` and whenever the
// application becomes active. Main thread only.
class MacPowerSettingsPanelState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the Mac section makes it")
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // "editor", "progress", "unavailable" or "none".
  Q_PROPERTY(QString slotKind READ slotKind NOTIFY changed)
  Q_PROPERTY(tw::MacPowerHostEditor* editor READ editorObject NOTIFY editorChanged)
  Q_PROPERTY(QString editorKey READ editorKeyText NOTIFY editorChanged)
  Q_PROPERTY(bool editorEnabled READ editorEnabled NOTIFY changed)
  // Null when the selected Mac has no error.
  Q_PROPERTY(QVariant hostError READ hostError NOTIFY changed)
  Q_PROPERTY(QString source READ sourceText NOTIFY changed)
  Q_PROPERTY(bool menuBarIconVisible READ menuBarIconVisible NOTIFY changed)
  Q_PROPERTY(bool menuBarToggleEnabled READ menuBarToggleEnabled NOTIFY changed)
  Q_PROPERTY(bool loginOn READ loginOn NOTIFY changed)
  Q_PROPERTY(bool loginToggleEnabled READ loginToggleEnabled NOTIFY changed)
  Q_PROPERTY(bool approvalShown READ approvalShown NOTIFY changed)
  Q_PROPERTY(double formHeight READ formHeight NOTIFY changed)
  // Null while the model has no error.
  Q_PROPERTY(QVariant alertMessage READ alertMessage NOTIFY changed)
  Q_PROPERTY(QString unavailableText READ unavailableText CONSTANT)
  Q_PROPERTY(QString menuBarTitle READ menuBarTitle CONSTANT)
  Q_PROPERTY(QString loginTitle READ loginTitle CONSTANT)
  Q_PROPERTY(QString approvalTitle READ approvalTitle CONSTANT)
  Q_PROPERTY(QString openSettingsTitle READ openSettingsTitle CONSTANT)
  Q_PROPERTY(QString alertTitle READ alertTitle CONSTANT)
  Q_PROPERTY(QString okTitle READ okTitle CONSTANT)

 public:
  // The refresh period while the page is shown.
  static constexpr platform::Clock::Nanoseconds refreshInterval = std::chrono::seconds(5);

  struct Environment {
    const platform::Clock* clock = &platform::Clock::system();
    const TextTables* tables = &TextTables::main();
    // How the approval button opens the login items' settings; absent: this Mac's.
    std::optional<AppPermissionActions::Hooks> actions;
    // The system's reduce-motion setting, for the editors made here.
    bool reduceMotion = false;
  };

  MacPowerSettingsPanelState(MacPowerSettingsModel& model, QuorvaneModel& displayModel, Environment environment,
                             QObject* parent = nullptr);
  ~MacPowerSettingsPanelState() override;

  // Follows `page` on and off screen: it is on screen while it is visible in
  // a visible window.
  void follow(QQuickItem* page);
  // The page was put on screen (true) or taken off it (false).
  void setOnScreen(bool onScreen);
  bool visible() const { return visible_; }

  // Chooses the power source being edited after the selected Mac's snapshot.
  void selectSource();
  const std::string& source() const { return source_; }
  // The editor's side of the power-source binding; takes effect after the
  // current event, as the editor that asked is then replaced.
  void chooseSource(const std::string& identifier);

  MacPowerHostEditor* editor() const { return editor_.get(); }
  // "address:machineID:source"; empty without an editor.
  const std::string& editorKey() const { return editorKey_; }
  MacPowerHostEditor* editorObject() const;
  QString editorKeyText() const { return QString::fromStdString(editorKey_); }

  QString title() const;
  bool busy() const;
  QString slotKind() const;
  bool editorEnabled() const;
  QVariant hostError() const;
  QString sourceText() const { return QString::fromStdString(source_); }
  bool menuBarIconVisible() const;
  bool menuBarToggleEnabled() const;
  bool loginOn() const;
  bool loginToggleEnabled() const;
  bool approvalShown() const;
  double formHeight() const;
  QVariant alertMessage() const;
  QString unavailableText() const;
  QString menuBarTitle() const;
  QString loginTitle() const;
  QString approvalTitle() const;
  QString openSettingsTitle() const;
  QString alertTitle() const;
  QString okTitle() const;

  Q_INVOKABLE void setMenuBarIconVisible(bool visible);
  Q_INVOKABLE void setLoginEnabled(bool enabled);
  // The approval row's button: the login items' pane; a failure becomes the model's error.
  Q_INVOKABLE void openLoginItemsSettings();
  // The alert closed, by its button or otherwise.
  Q_INVOKABLE void dismissAlert();

 Q_SIGNALS:
  void changed();
  void editorChanged();

 private:
  // Runs the reactions to what the models now publish and brings the editor
  // to the selected Mac.
  void followModels();
  void placeEditor();
  void followPageWindow();
  bool pageOnScreen() const;
  void refreshIfVisible();
  std::optional<MacPowerHost> selectedHost() const;
  static QCoro::Task<> tick(QPointer<MacPowerSettingsPanelState> self, const platform::Clock* clock,
                            platform::CancellationToken token);

  QPointer<MacPowerSettingsModel> model_;
  QPointer<QuorvaneModel> displayModel_;
  Environment environment_;
  std::string source_ = "ac";
  bool visible_ = false;
  // The last values the two source reactions saw.
  std::optional<std::string> lastAddress_;
  std::optional<std::vector<std::string>> lastSources_;
  std::unique_ptr<MacPowerHostEditor, void (*)(MacPowerHostEditor*)> editor_;
  std::string editorKey_;
  platform::CancellationToken ticks_;
  QPointer<QQuickItem> page_;
  QMetaObject::Connection windowVisibility_;
};

}  // namespace tw
