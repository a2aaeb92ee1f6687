#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "bundle/text_tables.hpp"
#include "connection_menu/display_connection_entry.hpp"
#include "connection_menu/display_connection_failure.hpp"

class QQuickItem;
class QTimer;
class QQuickWindow;

namespace tw {

class DisplayConnectionActivity;
class DisplayConnectionMenuRows;
class QmlViewLoader;
struct ControllerTransportError;
class DisplayConnectionMenuCoordinator;

// The small bordered button among the editor's layout actions that lists
// the system's device-connection menu (System Settings, Displays) as a menu
// of our own and connects or disconnects the device the user picks. In a
// settings client the reading and the press go to the background agent
// through the controller client's hooks; elsewhere the Accessibility driver
// does them here. While it works it drives the process's shared connection
// activity, so the editor holds back its own input and the canvas fades the
// tiles of a Mac being disconnected.
struct DisplayConnectionMenuButton {
  using Entries = std::vector<DisplayConnectionEntry>;

  // How a read or a press failed: the permissions window handles a missing
  // Accessibility permission, the alert shows every other failure.
  struct Failure {
    bool permission = false;
    std::string description;

    static Failure of(const DisplayConnectionFailure& failure);
    static Failure of(const ControllerTransportError& error);
    friend bool operator==(const Failure&, const Failure&) = default;
  };

  // What reads and presses the system's menu in this process.
  struct Source {
    std::function<QCoro::Task<Expected<Entries, DisplayConnectionFailure>>()> read;
    std::function<QCoro::Task<Expected<void, DisplayConnectionFailure>>(DisplayConnectionEntry entry,
                                                                         std::function<void()> onRequest)>
        toggle;

    // The Accessibility driver for `bundleID`, which opens System Settings
    // when it must and waits 8 s for a press to show.
    static Source accessibility(const std::string& bundleID);
  };

  // What the button reaches outside itself.
  struct Environment {
    // None: the shared activity.
    DisplayConnectionActivity* activity = nullptr;
    Source source;
    // True: the hooks of `ControllerTransport` do the work, as they are at
    // the time of each call.
    bool settingsClient = false;
    std::function<void()> showPermissions;
    // None: the main bundle's.
    const TextTables* tables = nullptr;

    // The shared activity, the driver for the main bundle, its role, the
    // process's permissions window and the main bundle's texts.
    static Environment standard();
  };

  using Coordinator = DisplayConnectionMenuCoordinator;

  // Whether the editor allows a connection change now; the item's `allowed`
  // property follows it afterwards.
  bool enabled = true;
  // Told after every connect or disconnect attempt, successful or not.
  std::function<void()> onChange;

  // Makes the button's item with its coordinator, which lives as long as
  // the item.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, Environment environment) const;
  // The coordinator of an item this made.
  static Coordinator* coordinator(QQuickItem& item);
};

// Runs the passes of one button: reads the entries, shows them as a menu
// from the invisible anchor behind the button, and carries out the choice.
// A pass is a task on the main thread that awaits the menu's closing; the
// shared activity's phase and `busy` keep passes from overlapping in the
// process. Main thread only.
class DisplayConnectionMenuCoordinator : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the connection menu button makes it")
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QObject* menu READ menuObject NOTIFY menuChanged)
  Q_PROPERTY(bool alertShown READ alertShown NOTIFY alertChanged)
  Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
  Q_PROPERTY(QString alertInformativeText READ alertInformativeText NOTIFY alertChanged)
  Q_PROPERTY(QString alertButton READ alertButton NOTIFY alertChanged)

 public:
  using Entries = DisplayConnectionMenuButton::Entries;
  using Environment = DisplayConnectionMenuButton::Environment;
  using Failure = DisplayConnectionMenuButton::Failure;

  explicit DisplayConnectionMenuCoordinator(Environment environment, QObject* parent = nullptr);
  ~DisplayConnectionMenuCoordinator() override;

  // The anchor's steps. `setAnchor` makes `anchor` the view the menu pops up
  // from, and follows its enabled state and its end; a disabled or ended
  // anchor closes an open menu at once, and no choice is acted on then.
  void setAnchor(QQuickItem* anchor);
  void setOnChange(std::function<void()> onChange);

  DisplayConnectionActivity* activity() const { return environment_.activity; }
  const TextTables& tables() const { return *environment_.tables; }

  bool enabled() const { return enabled_; }
  bool busy() const { return busy_; }
  QQuickItem* anchor() const { return anchor_; }
  const Entries& entries() const { return entries_; }
  const std::optional<DisplayConnectionEntry>& selected() const { return selected_; }
  // The menu while it is made and shown.
  DisplayConnectionMenuRows* menu() const { return menu_; }

  // The button's press: a pass from the anchor, when it still exists.
  Q_INVOKABLE void press();
  // Starts a pass from `anchor` unless this is disabled or busy, or a pass
  // already runs in the process; returns at once.
  void open(QQuickItem* anchor);
  // The action of every entry item: records the entry with that index in
  // `entries` while enabled; any other tag is ignored.
  Q_INVOKABLE void select(int tag);
  // The view's menu closed, after a choice or a dismissal.
  Q_INVOKABLE void menuClosed();
  // Shows the failure alert on `window`, only while enabled.
  void show(const Failure& failure, QQuickWindow* window);
  Q_INVOKABLE void dismissAlert();

  bool alertShown() const { return alert_.has_value(); }
  QString alertMessage() const;
  QString alertInformativeText() const;
  QString alertButton() const;

 Q_SIGNALS:
  void busyChanged();
  void menuChanged();
  void alertChanged();
  // The view pops up its menu at (x, y) in the anchor's coordinates, and
  // closes it, cancelling its tracking.
  void popUpMenu(qreal x, qreal y);
  void cancelMenu();

 private:
  struct Alert {
    QString message;
    QString informativeText;
    QString button;
  };

  static QCoro::Task<> pass(QPointer<DisplayConnectionMenuCoordinator> self, Environment environment, QPointer<QQuickItem> anchor);
  static QCoro::Task<Expected<Entries, Failure>> read(const Environment& environment);
  static QCoro::Task<Expected<void, Failure>> toggle(const Environment& environment, DisplayConnectionEntry entry,
                                                     std::function<void()> onChange);
  static void handle(QPointer<DisplayConnectionMenuCoordinator> self, const Environment& environment, const Failure& failure);

  void setEnabled(bool enabled);
  void setBusy(bool busy);
  void setMenu(std::unique_ptr<DisplayConnectionMenuRows> menu);
  void endTracking();
  QObject* menuObject() const;
  QQuickWindow* anchorWindow() const;

  Environment environment_;
  QPointer<QQuickItem> anchor_;
  QMetaObject::Connection anchorEnabled_;
  QMetaObject::Connection anchorDestroyed_;
  bool enabled_ = true;
  bool busy_ = false;
  std::function<void()> onChange_ = [] {};
  DisplayConnectionMenuRows* menu_ = nullptr;  // owned: a child of this
  Entries entries_;
  std::optional<DisplayConnectionEntry> selected_;
  // The open menu's tracking, owned by the pass that awaits its timeout.
  QPointer<QTimer> tracking_;
  std::optional<Alert> alert_;
};

}  // namespace tw
