#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <optional>
#include <string>
#include <vector>

#include "contracts/display_settings_inventory.hpp"
#include "desk/desk_edit.hpp"
#include "model/display_text_size_preferences.hpp"

namespace tw {

// The display settings model of the desk: display modes, roles, text size and
// individual size on every Mac. The central model makes one on first use and
// keeps it; it holds its owner, the central model, weakly. What the central
// model asks of it is declared here; the settings themselves come later, so
// for now it never blocks, never previews and restores nothing. Its members
// are virtual so that tests of the central model can stand in their own.
// Main thread only.
class DisplaySettingsModel : public QObject {
  Q_OBJECT

 public:
  // What re-applying the committed profile's text size and resolution after
  // a reconnect came to.
  enum class ReconnectOutcome { unchanged, applied, failed };

  explicit DisplaySettingsModel(QObject* owner);
  ~DisplaySettingsModel() override;

  // Busy, a preview awaiting confirmation, or a mirrored display: the delayed
  // reframe of an applied layout waits while this holds.
  virtual bool blocksLayout() const;
  // A shared settings edit is being submitted, is pending or is executing.
  virtual bool hasPendingOperation() const;
  // A display-settings preview is shown and not yet confirmed.
  virtual bool previewActive() const;
  // Ends an active preview, back to the committed settings; with
  // `cleanupOnly` false it also reports and refreshes. Raises nothing.
  virtual QCoro::Task<> revert(bool cleanupOnly);
  // Discards the display-settings draft.
  virtual void resetDraft();
  // An interrupted settings request is being taken up again.
  virtual bool isRecovering() const;
  // A change the model made needs a fresh observation of the displays.
  virtual bool needsObservationRefresh() const;
  // Reads the settings of every desk Mac again; `force` reads even when a
  // read is recent.
  virtual QCoro::Task<> refresh(bool force);

  // Takes in the text-size preferences of the shared desk.
  virtual void receiveShared(const DisplayTextSizePreferences& shared);
  // Carries out a "settings" desk edit on this Mac for the desk queue;
  // false, with `error` set, when it failed. Until the settings themselves
  // arrive no edit can be carried out, so every one fails.
  virtual QCoro::Task<bool> executeShared(DeskEdit edit);
  // The text-size preferences as the model holds them.
  const DisplayTextSizePreferences& preferences() const { return preferences_; }
  void setPreferences(DisplayTextSizePreferences preferences);
  // The display settings inventories of every desk Mac, as last read.
  const std::vector<DisplaySettingsInventory>& inventories() const { return inventories_; }
  void setInventories(std::vector<DisplaySettingsInventory> inventories);
  // The text of the last failure, or none.
  const std::optional<std::string>& error() const { return error_; }

  // Published: a settings request or operation runs.
  bool isBusy() const { return isBusy_; }
  void setBusy(bool busy);

  // False only for the outcome `failed`.
  QCoro::Task<bool> restoreAfterReconnect();
  virtual QCoro::Task<ReconnectOutcome> restoreAfterReconnectOutcome();

  QObject* owner() const { return owner_; }

 Q_SIGNALS:
  void isBusyChanged();
  void preferencesChanged();
  void inventoriesChanged();

 private:
  QPointer<QObject> owner_;
  bool isBusy_ = false;
  DisplayTextSizePreferences preferences_;
  std::vector<DisplaySettingsInventory> inventories_;
  std::optional<std::string> error_;
};

}  // namespace tw
