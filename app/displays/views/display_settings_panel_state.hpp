#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <string>

#include "app/displays/views/display_settings_panel.hpp"
#include "base/expected.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

class QQuickItem;
class QQuickWindow;

namespace tw {

// The view state of one DisplaySettingsPanel item and its evaluation. Every
// change of either model queues one evaluation, which reads the selection
// once, builds the presentation with the corrected sample size and gives
// the settings view callbacks that all act on that selection; a new
// selection gets a new settings view. Main thread only.
class DisplaySettingsPanelState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap labels READ labels CONSTANT)
  Q_PROPERTY(bool errorShown READ errorShown WRITE setErrorShown NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  Q_PROPERTY(bool confirming READ confirming WRITE setConfirming NOTIFY changed)
  Q_PROPERTY(QString confirmationMessage READ confirmationMessage NOTIFY changed)

 public:
  DisplaySettingsPanelState(DisplaySettingsPanel panel, QmlViewLoader& loader, bool dark);
  ~DisplaySettingsPanelState() override;

  // Takes the panel's item, whose "settingsSlot" holds the settings view:
  // makes the first settings view and begins to follow the models and the
  // item's window. Fails when the settings view cannot be made.
  Expected<void> attach(QQuickItem& item);

  // The fixed words: "errorTitle", "ok", "confirmTitle", "cancel", "confirm".
  static QVariantMap labels();

  // ---- View state ----
  // The display that shows the window, as the window probe last reported it.
  const std::optional<DisplayPreviewHost>& host() const { return host_; }
  void setHost(std::optional<DisplayPreviewHost> host);
  // The message of the error alert, shown while it is set.
  const std::optional<std::string>& presentedError() const { return presentedError_; }
  void setPresentedError(std::optional<std::string> message);
  bool keyboardCommitPending() const { return keyboardCommitTask_.has_value(); }
  // The remembered screen to link with the selected one; the confirmation
  // shows while it is set.
  const std::optional<Screen>& pairingCandidate() const { return pairingCandidate_; }

  // ---- What QML reads and writes ----
  bool errorShown() const { return presentedError_.has_value(); }
  // A write of false (any dismissal) clears the message; true changes nothing.
  void setErrorShown(bool shown);
  QString errorMessage() const;
  bool confirming() const { return pairingCandidate_.has_value(); }
  // A write of false (any dismissal) clears the candidate; true changes nothing.
  void setConfirming(bool shown);
  // Empty when the selected screen is gone.
  QString confirmationMessage() const;
  // "Link Displays": dismisses, then links the candidate with the selected screen.
  Q_INVOKABLE void linkDisplays();

  // ---- The evaluation ----
  // Builds the settings view from the models now; fails when a new settings
  // view cannot be made (the last one stays).
  Expected<void> evaluate();
  // The settings view of the last evaluation and its item.
  const DisplaySettingsView& view() const { return view_; }
  QQuickItem* viewItem() const { return viewItem_; }

  // ---- Operations ----
  // Drops a pending keyboard commit and applies the draft now.
  void applyImmediately(bool includeSizeChanges);
  // Applies the draft once keyboard steps pause for the delay.
  void scheduleSliderApply();
  // Drops a pending keyboard commit together with the draft; nothing when
  // none is pending.
  void discardPendingSlider();
  // Moves the settings model's error, if any, into the alert.
  void reportError();

 Q_SIGNALS:
  void changed();

 private:
  DisplaySettingsView makeView(const std::optional<std::string>& selected, DisplaySettingsPresentation presentation);
  void scheduleEvaluation();
  void cancelKeyboardCommit();
  void cancelKeyboardCommitAndReset();
  std::optional<Screen> screen(const std::optional<std::string>& id) const;
  // Appearance follows the item's window: in one that is shown.
  void followWindow(QQuickWindow* window);
  void updateShown();

  static QCoro::Task<> applyAndReport(QPointer<DisplaySettingsPanelState> self, bool includeSizeChanges);
  static QCoro::Task<> keyboardCommit(QPointer<DisplaySettingsPanelState> self, platform::CancellationToken token);
  static QCoro::Task<> pairAndReport(QPointer<DisplaySettingsPanelState> self, Screen candidate, Screen selected);

  DisplaySettingsPanel panel_;
  QPointer<QuorvaneModel> model_;
  QPointer<DisplaySettingsModel> settings_;
  QmlViewLoader& loader_;
  const bool dark_;
  QPointer<QQuickItem> item_;

  std::optional<DisplayPreviewHost> host_;
  std::optional<std::string> presentedError_;
  std::optional<platform::CancellationToken> keyboardCommitTask_;
  std::optional<Screen> pairingCandidate_;

  // The selection the last evaluation read, which its callbacks act on.
  std::optional<std::string> selected_;
  DisplaySettingsView view_;
  QPointer<QQuickItem> viewItem_;
  bool evaluationQueued_ = false;
  // What the change observers last saw.
  std::optional<std::string> lastNameSaveError_;
  bool lastRecovering_ = false;
  QPointer<QQuickWindow> window_;
  QMetaObject::Connection windowVisibility_;
  bool shown_ = false;
};

}  // namespace tw
