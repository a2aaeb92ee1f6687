#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/canonical_text.hpp"
#include "base/date.hpp"
#include "base/expected.hpp"
#include "contracts/display_planning_cache.hpp"
#include "contracts/display_settings_change.hpp"
#include "contracts/display_settings_inventory.hpp"
#include "controller/settings/applied_step.hpp"
#include "controller/settings/display_settings_owner.hpp"
#include "controller/settings/display_settings_records.hpp"
#include "desk/desk_edit.hpp"
#include "desk/desk_observation_monitor.hpp"
#include "desk/desk_store_error.hpp"
#include "model/display_text_size_preferences.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

// The display settings of every display of every desk Mac: modes, roles
// (main, extended, mirrored) and the physical text size, as the helpers
// report them and as the user drafts them. Every change goes to a Mac's
// helper as a request; unconfirmed preview steps and an unsettled shared edit
// survive a restart in files of the owner's storage.
//
// The central model makes one on first use and keeps it; this model holds its
// owner weakly (the QObject) and reaches it only through DisplaySettingsOwner,
// checking the owner again after every co_await. Failures are reported only
// through `error` and `notice`; nothing throws to the panel. Main thread only.
//
// The members the central model calls are virtual so that its tests can
// stand in their own.
class DisplaySettingsModel : public QObject {
  Q_OBJECT

 public:
  using Inventories = std::vector<DisplaySettingsInventory>;
  using RoleDrafts = CanonicalTextMap<DisplaySettingsChange>;  // by screen ID
  using OptionalText = std::optional<std::string>;
  using OptionalDate = std::optional<Date>;
  // The mode each listed display would run at one slider position, by screen ID.
  using SliderStop = std::map<std::string, DisplayModeOption>;

  Q_PROPERTY(Inventories observedInventories READ observedInventories NOTIFY observedInventoriesChanged)
  Q_PROPERTY(Inventories inventories READ inventories NOTIFY inventoriesChanged)
  Q_PROPERTY(DisplayTextSizePreferences preferences READ preferences NOTIFY preferencesChanged)
  Q_PROPERTY(RoleDrafts roleDrafts READ roleDrafts NOTIFY roleDraftsChanged)
  Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
  Q_PROPERTY(OptionalText error READ error NOTIFY errorChanged)
  Q_PROPERTY(OptionalText notice READ notice NOTIFY noticeChanged)
  Q_PROPERTY(OptionalDate previewDeadline READ previewDeadline NOTIFY previewDeadlineChanged)
  Q_PROPERTY(bool isRecovering READ isRecovering NOTIFY isRecoveringChanged)

  // What re-applying the committed profile's text size and resolution after
  // a reconnect came to.
  enum class ReconnectOutcome { unchanged, applied, failed };
  using Reply = DisplaySettingsReply;
  using PendingShared = tw::PendingShared;
  // The preferences for this Mac's own displays, as a policy computes them.
  using PreferencePolicy =
      std::function<Expected<DisplayTextSizePreferences, HelperFailure>(const Inventories& usable)>;

  // Reads the files of the owner's role at once; sends nothing.
  DisplaySettingsModel(QObject* owner, DisplaySettingsOwner* binding);
  // For an owner that binds itself (the central model, a test's fake).
  template <class Owner>
    requires std::derived_from<Owner, QObject> && requires(Owner& owner) {
      { owner.settingsOwner() } -> std::convertible_to<DisplaySettingsOwner&>;
    }
  explicit DisplaySettingsModel(Owner* owner)
      : DisplaySettingsModel(owner, owner ? &owner->settingsOwner() : nullptr) {}
  ~DisplaySettingsModel() override;

  // ---- Published state ----
  const Inventories& observedInventories() const { return observedInventories_; }
  void setObservedInventories(Inventories inventories);
  // The displays settings apply to: the observed ones without virtual displays.
  const Inventories& inventories() const { return inventories_; }
  void setInventories(Inventories inventories);
  // The text-size preferences as the user wants them now.
  const DisplayTextSizePreferences& preferences() const { return preferences_; }
  void setPreferences(DisplayTextSizePreferences preferences);
  const RoleDrafts& roleDrafts() const { return roleDrafts_; }
  void setRoleDrafts(RoleDrafts drafts);
  // A preview, a confirmation or a revert runs.
  bool isBusy() const { return isBusy_; }
  void setBusy(bool busy);
  const OptionalText& error() const { return error_; }
  void setError(OptionalText error);
  const OptionalText& notice() const { return notice_; }
  void setNotice(OptionalText notice);
  // When the running preview reverts by itself.
  const OptionalDate& previewDeadline() const { return previewDeadline_; }
  void setPreviewDeadline(OptionalDate deadline);
  // Unconfirmed preview steps wait to be cancelled.
  virtual bool isRecovering() const { return isRecovering_; }
  void setRecovering(bool recovering);

  // ---- Plain state ----
  bool isRefreshing = false;
  // The state needs a fresh observation of the displays before it can be trusted.
  virtual bool needsObservationRefresh() const { return needsObservationRefresh_; }
  void setNeedsObservationRefresh(bool needs) { needsObservationRefresh_ = needs; }
  // The preferences last loaded, saved or received from the desk.
  DisplayTextSizePreferences committed;
  std::map<std::string, std::string> routes;  // screen ID → address of its Mac
  std::vector<AppliedStep> previewSteps;
  // The pending retry of the recovery wait: cancelling it ends the wait's sleep.
  std::optional<platform::CancellationToken> rollbackTask;
  bool refreshRequested = false;
  bool loaded = false;
  bool ownsBusy = false;
  int64_t refreshGeneration = 0;
  std::set<std::string> preconfirmedTokens;
  bool sharedInventoryComplete = true;
  DeskObservationMonitor observationMonitor;
  std::map<std::string, std::string> acceptedModes;  // screen ID → stable mode key
  CanonicalTextMap<std::string> acceptedObservations;
  bool submittingShared = false;
  std::optional<std::string> executingSharedID;
  bool sharedFinalized = false;
  bool restoringConnection = false;
  std::vector<int64_t> diagnosticRefreshSignature;
  std::optional<PendingShared> pendingShared;
  // The cancellation of the last immediate apply's follow-up; the model's
  // end cancels it, so that its sleep lets go of the owner's clock.
  std::optional<platform::CancellationToken> followUpCancellation;
  // The saved preferences of this Mac's displays, as the remote settings
  // bridge keeps them; `remoteRefresh` without a policy asks it.
  PreferencePolicy savedPreferences;

  // ---- Files, in the owner's storage; none once the owner is gone ----
  std::optional<std::filesystem::path> file() const;          // "text-size-preferences.json"
  std::optional<std::filesystem::path> recoveryFile() const;  // "settings-recovery.json"
  std::optional<std::filesystem::path> pendingFile() const;   // of the owner's role

  // ---- Derived state ----
  virtual bool previewActive() const;
  bool hasMirroring() const;
  // Busy, a preview, or a mirrored display: layout edits, saves and applies wait.
  virtual bool blocksLayout() const;
  // A shared settings edit is being submitted, is pending or is executing.
  virtual bool hasPendingOperation() const;
  // Whether the user may start a settings change now, for work in `context`.
  bool canChange(const ControlContext& context = {}) const;
  bool hasUserDraft() const;
  bool hasDraft() const;

  const Inventories& currentInventories() const;
  // The display the panel shows: `screenID`'s, else the selected, this Mac's
  // main, this Mac's first, the first main, the first.
  std::optional<DisplaySettingsInventory> display(const std::optional<std::string>& screenID = std::nullopt) const;
  bool isLocal(const DisplaySettingsInventory& display) const;
  bool sameHost(const DisplaySettingsInventory& a, const DisplaySettingsInventory& b) const;
  std::string key(const DisplaySettingsInventory& display) const;
  bool isIndividual(const DisplaySettingsInventory& display) const;
  std::vector<DisplayModeOption> choices(const DisplaySettingsInventory& display) const;

  std::vector<DisplayTextSizeMatch> matches() const;
  std::optional<DisplayModeOption> chosenMode(const DisplaySettingsInventory& display) const;
  std::vector<DisplaySharedSizeStep> sharedSteps() const;
  std::vector<double> sharedSliderTargets() const;
  double sliderMaximum(const DisplaySettingsInventory& display) const;
  double selectedIndex(const DisplaySettingsInventory& display) const;
  bool canAdjustSlider(const DisplaySettingsInventory& display) const;

  // ---- Requests to every Mac ----
  // One request per pair, all under way at once; one reply per pair, by
  // address in code-point order, equal addresses in completion order.
  QCoro::Task<std::vector<Reply>> requests(std::vector<std::pair<std::string, RPCRequest>> list,
                                           ControlContext context = {});
  // The inventories of the Mac at `address` with the canvas's screen IDs.
  Inventories normalized(const Inventories& list, const std::string& address) const;
  // The display changes the drafts (and, with `includeSizeChanges`, the
  // text-size plan) call for, by the address of each display's Mac.
  std::map<std::string, std::vector<DisplaySettingsChange>> changesByAddress(bool includeSizeChanges) const;
  // This Mac's own inventory, for remote control.
  QCoro::Task<Expected<Inventories, HelperFailure>> remoteInventory(ControlContext context = {});
  // Takes this Mac's own inventory in as the whole state, with the
  // preferences of `policy`, else (an empty policy) of `savedPreferences`.
  QCoro::Task<Expected<void, HelperFailure>> remoteRefresh(PreferencePolicy policy, ControlContext context = {});
  // Takes in the text-size preferences of the shared desk, carrying the
  // user's unsaved wishes over by a three-way merge.
  virtual void receiveShared(const DisplayTextSizePreferences& shared);

  // ---- Refresh ----
  // Reads the settings of every desk Mac again and brings everything that
  // depends on them up to date; a call while a refresh runs is dropped
  // unless `force`. Never fails: failures show in `error`.
  virtual QCoro::Task<> refresh(bool force);
  // Seeds the shared desk's text-size preferences from the displays as they
  // run; fails with the desk store's commit error.
  Expected<void, DeskStoreError> initializeSharedPreferences();
  // Accepts the present displays after this system changed their settings,
  // so that the next refresh adopts nothing.
  void noteAppliedObservation();

  // ---- Draft editing ----
  // Each edits only the draft and returns silently when its guard fails;
  // `screenID` absent: the panel's display.
  // "main", "extend" or "extended", or "mirror:" and the source display's UUID.
  void selectRole(const std::string& role, const std::optional<std::string>& screenID = std::nullopt);
  // `context`: the work the edit belongs to, which a bound remote write must own.
  void setSlider(double value, const std::optional<std::string>& screenID = std::nullopt,
                 const ControlContext& context = {});
  void setIndividual(bool on, const std::optional<std::string>& screenID = std::nullopt,
                     const ControlContext& context = {});
  // Hands the central model the modes of every slider position.
  void beginSliderPresentation(const std::optional<std::string>& screenID = std::nullopt);
  // Discards the display-settings draft.
  virtual void resetDraft();

  // ---- Operations ----
  // Previews the drafted roles and modes (and, with `includeSizeChanges`,
  // the modes the shared text size calls for) on every Mac at once, checks
  // what the Macs then run, and confirms it, or cancels every step. Reports
  // only through the published fields.
  virtual QCoro::Task<> preview(bool includeSizeChanges, bool automaticConfirmation, ControlContext context = {});
  // Keeps the open preview on every Mac: confirm, finalize, persist, rest.
  virtual QCoro::Task<> confirm(ControlContext context = {});
  // Stores the text-size preferences in effect: in the shared desk while a
  // shared edit is carried out, else in "text-size-preferences.json"; only
  // a successful store moves `committed`.
  Expected<void, HelperFailure> persist(const ControlContext& context = {});
  // Ends an active preview, back to the committed settings; with
  // `cleanupOnly` false it also reports and refreshes. Raises nothing.
  virtual QCoro::Task<> revert(bool cleanupOnly);
  // Follows the shared edit of the pending file until it settles.
  virtual QCoro::Task<> recoverSharedRequest();
  // Carries out a "settings" desk edit on this Mac as coordinator, for the
  // desk queue; false, with `error` set, when it failed.
  virtual QCoro::Task<bool> executeShared(DeskEdit edit, ControlContext context = {});
  // False only for the outcome `failed`.
  QCoro::Task<bool> restoreAfterReconnect();
  virtual QCoro::Task<ReconnectOutcome> restoreAfterReconnectOutcome();
  // Hands the draft to the coordinator Mac as a shared settings edit and
  // follows it until it ends, for at most 110 s; cancelling `cancellation`
  // ends the follow-up early with the edit left pending. Does nothing while
  // changes are not allowed or an earlier edit is unsettled.
  QCoro::Task<> applyImmediately(bool includeSizeChanges = true,
                                 platform::CancellationToken cancellation = platform::CancellationToken());

  QObject* owner() const { return owner_; }

 Q_SIGNALS:
  // Before every write of a published field, while the old value is visible.
  void willChange();
  void observedInventoriesChanged();
  void inventoriesChanged();
  void preferencesChanged();
  void roleDraftsChanged();
  void isBusyChanged();
  void errorChanged();
  void noticeChanged();
  void previewDeadlineChanged();
  void isRecoveringChanged();

 protected:
  // The owner's interface while the owner lives, else none.
  DisplaySettingsOwner* binding() const { return owner_ ? binding_ : nullptr; }
  // Ends this model's busy state, and the central model's when it set it.
  void unlock();
  // Cancels the open preview steps on their Macs, last first, one at a time
  // (only this Mac's with `localOnly`), keeping those that could not be.
  QCoro::Task<> cancelSteps(bool localOnly, ControlContext context = {});
  // Holds the model recovering and tries the revert again after 5 s while
  // the steps stay those it was started for.
  void waitForRecovery(bool cleanupOnly, const ControlContext& context = {});
  // Asks "hello" of every Mac that holds a display, all at once: whether
  // each answered with the shared settings capability.
  QCoro::Task<bool> everyMacOffersSharedSettings(ControlContext context);
  // Writes `previewSteps` to "settings-recovery.json", or removes the file
  // when there are none; a settings client never touches it.
  Expected<void, QuorvaneError> saveRecovery();

 private:
  // The steps of construction after every field has its initial value.
  void load();
  // The first refresh's one read of the stored text-size preferences.
  void loadStoredPreferences();
  // The refresh's last steps: adoption of modes changed outside, and its end.
  void observeAndAdopt(DisplaySettingsOwner& owner);
  void finishRefresh(int64_t generation, platform::Clock::Nanoseconds started);
  // The preview's run after its opening event; the failure path and the
  // confirmation's failure, with their texts.
  QCoro::Task<> runPreview(bool includeSizeChanges, bool automaticConfirmation, ControlContext context);
  QCoro::Task<> failPreview(std::string message, ControlContext context);
  QCoro::Task<> failConfirm(std::string text, bool afterConfirmation, ControlContext context);
  // The wall clock's now, as the published deadlines take it.
  Date wallNow() const;
  // Stage `name` of the active desk timing, when there is one.
  void deskStage(const char* name) const;
  // Both displays are routed to one Mac, or neither is routed.
  bool sameMac(const DisplaySettingsInventory& a, const DisplaySettingsInventory& b) const;
  // Writes a published field between `willChange` and its own signal.
  template <class T>
  void publish(T& field, T value, void (DisplaySettingsModel::*changed)());

  QPointer<QObject> owner_;
  DisplaySettingsOwner* binding_ = nullptr;
  Inventories observedInventories_;
  Inventories inventories_;
  DisplayTextSizePreferences preferences_;
  RoleDrafts roleDrafts_;
  bool isBusy_ = false;
  OptionalText error_;
  OptionalText notice_;
  OptionalDate previewDeadline_;
  bool isRecovering_ = false;
  bool needsObservationRefresh_ = true;
  // The last plan and steps; the getters are const, the memo is not.
  mutable DisplayPlanningCache planning_;
};

}  // namespace tw
