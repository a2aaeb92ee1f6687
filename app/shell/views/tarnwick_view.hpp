#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "bundle/text_tables.hpp"

class QQuickItem;

namespace tw {

namespace platform {
class DistributedCenter;
class NotificationCenter;
class PresentedPanel;
}  // namespace platform

class AppPermissionsModel;
class MacPowerSettingsModel;
class PublicUpdateAnswers;
class PublicUpdateModel;
class QmlViewLoader;

// The content of the settings window: one scrolling column with the call to
// fix missing permissions (only while one is missing), the displays section,
// the Mac section and the shortcut button, and the window's two sheets
// (shortcut settings and public update). This object holds the view's state
// and decides when the sheets open and close; TarnwickView.qml draws it and
// knows nothing of the two sections, which the window gives. The made item
// must not outlive this object. Main thread only.
class TarnwickView : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(TarnwickViewState)
  QML_UNCREATABLE("the settings window makes it")
  Q_PROPERTY(bool needsSetup READ needsSetup NOTIFY needsSetupChanged)
  Q_PROPERTY(bool showingShortcuts READ showingShortcuts WRITE setShowingShortcuts NOTIFY showingShortcutsChanged)
  Q_PROPERTY(bool showingPublicUpdates READ showingPublicUpdates WRITE setShowingPublicUpdates NOTIFY
                 showingPublicUpdatesChanged)
  Q_PROPERTY(QObject* controls READ controlsObject CONSTANT)
  Q_PROPERTY(QObject* publicUpdates READ publicUpdatesObject CONSTANT)
  Q_PROPERTY(QString permissionsLabel MEMBER permissionsLabel_ CONSTANT)
  Q_PROPERTY(QString shortcutsLabel MEMBER shortcutsLabel_ CONSTANT)
  Q_PROPERTY(QVariantMap publicUpdateLabels MEMBER publicUpdateLabels_ CONSTANT)
  Q_PROPERTY(QString publicUpdateVersion MEMBER publicUpdateVersion_ CONSTANT)
  Q_PROPERTY(QVariantMap publicUpdatePhases MEMBER publicUpdatePhases_ CONSTANT)

 public:
  // What the window gives.
  struct Inputs {
    // The model of the shortcut sheet; its login status is watched.
    MacPowerSettingsModel& controls;
    // Null: the process's shared permissions model.
    AppPermissionsModel* permissionSetup = nullptr;
    // What the permissions button does. Empty: open the permissions window.
    std::function<void()> openPermissions;
    // A counter the window raises to ask for the Mac section.
    int macSectionRequest = 0;
    // A counter that asks for the shortcut sheet; the main window passes 0.
    int shortcutsRequest = 0;
  };

  // What the view needs of the process.
  struct Environment {
    // The distributed center: quit requests and finished update installations.
    platform::DistributedCenter& distributed;
    // The process's own center: requests to show the public updates. Null:
    // the process's standard center.
    platform::NotificationCenter* local = nullptr;
    // Empty: this process's quit notification.
    std::string quitNotification;
    // Makes the public-update model once, with the view. Empty: the model
    // of this Mac and the running application.
    std::function<std::unique_ptr<PublicUpdateModel>()> makePublicUpdates;
    // The labels' tables. Null: the main bundle's in the user's language.
    const TextTables* texts = nullptr;
    // The system's reduce-motion setting: scroll without animation.
    bool reduceMotion = false;
  };

  // Posted on the process's own center by the application's update command.
  static constexpr const char* showPublicUpdatesNotification = "com.vesk.Quorvane.showPublicUpdates";
  // Posted on the distributed center once an update installation has written its result.
  static constexpr const char* publicUpdateFinishedNotification = "com.vesk.Quorvane.publicUpdateFinished";

  TarnwickView(Inputs inputs, Environment environment, QObject* parent = nullptr);
  ~TarnwickView() override;

  // Makes the view's item with the two sections, each a QQuickItem (placed
  // into the column) or a QQmlComponent (made there). The item runs the
  // start-up work when it is completed.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, QObject* displays, QObject* mac);

  // ---- The window's counters and the system setting ----
  int macSectionRequest() const { return macSectionRequest_; }
  void setMacSectionRequest(int request);
  int shortcutsRequest() const { return shortcutsRequest_; }
  void setShortcutsRequest(int request);
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool on) { reduceMotion_ = on; }

  // ---- The view's state ----
  bool needsSetup() const;
  bool showingShortcuts() const { return showingShortcuts_; }
  void setShowingShortcuts(bool showing);
  bool showingPublicUpdates() const { return showingPublicUpdates_; }
  void setShowingPublicUpdates(bool showing);
  PublicUpdateModel& publicUpdates() const { return *publicUpdates_; }

  // The view was shown: queues the start-up work (the check for a failed
  // update installation; a permission refresh, then the shortcut sheet when
  // asked for) and, the first time, asks for the Mac section when the
  // window's counter is already raised.
  Q_INVOKABLE void appear();
  // The permissions button.
  Q_INVOKABLE void openPermissions();
  // The application became active.
  void applicationBecameActive();

 Q_SIGNALS:
  void needsSetupChanged();
  void showingShortcutsChanged();
  void showingPublicUpdatesChanged();
  // Scroll the Mac section to the top of the column, animated or at once.
  void scrollToMacSection(bool animated);

 private:
  void showUpdatesAfterFailedInstallation();
  void refreshPermissionsThenShortcuts();
  // Lists the update sheet for answers from outside while it is shown.
  void listPublicUpdates(bool showing);
  QObject* controlsObject() const;
  QObject* publicUpdatesObject() const;

  MacPowerSettingsModel& controls_;
  AppPermissionsModel& permissionSetup_;
  std::function<void()> openPermissions_;
  int macSectionRequest_;
  int shortcutsRequest_;
  bool reduceMotion_;
  bool showingShortcuts_ = false;
  bool showingPublicUpdates_ = false;
  bool appeared_ = false;
  std::unique_ptr<PublicUpdateModel> publicUpdates_;
  QString permissionsLabel_;
  QString shortcutsLabel_;
  QVariantMap publicUpdateLabels_;
  QString publicUpdateVersion_;
  QVariantMap publicUpdatePhases_;
  std::unique_ptr<PublicUpdateAnswers> publicUpdateAnswers_;
  std::unique_ptr<platform::PresentedPanel> publicUpdatePanel_;
};

}  // namespace tw
