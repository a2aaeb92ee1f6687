#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "contracts/display_rotation_change.hpp"
#include "controller/model/animation_hint.hpp"
#include "controller/model/model_task.hpp"
#include "controller/model/published.hpp"
#include "monitors/monitor_adjustment.hpp"
#include "monitors/monitor_brightness_input.hpp"
#include "monitors/monitor_brightness_observation.hpp"
#include "monitors/monitor_control_state.hpp"
#include "monitors/monitor_error.hpp"
#include "monitors/monitor_media_key.hpp"
#include "monitors/monitor_relative_sample.hpp"
#include "monitors/monitor_relative_sample_box.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

namespace platform {
class Clock;
}

// The one observable model behind every brightness and volume control of this
// Mac. It never touches hardware itself: the status menu injects every
// operation that does (reads, writes, adjustments, read-backs, the HUD). The
// model holds the rows of the displays, the newest pending intent of each key
// ("<row id>/brightness", "<row id>/volume") and the counters that keep slider
// drags, key repeats, background reads and writes from overwriting each
// other: every task re-checks them after each suspension and drops a result
// that became stale.
//
// Main thread only; its tasks run on the main loop and hold the model
// weakly. Only the reporter made by `relativeReporter` may be called from
// another thread.
class MonitorControls : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList monitors READ monitorList NOTIFY monitorsChanged)
  Q_PROPERTY(QVariant error READ errorText NOTIFY errorChanged)
  Q_PROPERTY(bool refreshing READ refreshingValue NOTIFY refreshingChanged)
  Q_PROPERTY(bool keyboardEnabled READ keyboardEnabledValue NOTIFY keyboardEnabledChanged)
  Q_PROPERTY(bool sleeping READ sleepingValue NOTIFY sleepingChanged)
  Q_PROPERTY(bool powerEnabled READ powerEnabledValue NOTIFY powerEnabledChanged)
  Q_PROPERTY(bool rotationAvailable READ rotationAvailableValue NOTIFY rotationAvailableChanged)
  Q_PROPERTY(qint64 rotationDegrees READ rotationDegreesValue NOTIFY rotationDegreesChanged)
  Q_PROPERTY(QString rotationDisplayName READ rotationDisplayNameText NOTIFY rotationDisplayNameChanged)
  Q_PROPERTY(bool permissionSetupNeeded READ permissionSetupNeededValue NOTIFY permissionSetupNeededChanged)

 public:
  template <class T>
  using Field = Published<MonitorControls, T>;

  // One pending change of one key; the newest of each key waits in `intents`.
  struct Intent {
    double value = 0;  // the requested level, 0 to 1
    int64_t generation = 0;
    // Absent: an absolute write of `value`; present: relative changes, in order.
    std::optional<std::vector<MonitorAdjustment>> adjustments;
    std::optional<MonitorBrightnessInput> transitionInput;  // brightness of a DDC display only
    MonitorBrightnessMethod method = MonitorBrightnessMethod::unavailable;
    bool feedback = false;
    uint32_t displayID = 0;
    int64_t observationEpoch = 0;

    friend bool operator==(const Intent&, const Intent&) = default;
  };

  // One entry of the event log.
  using Event = std::map<std::string, std::string>;
  // A function that may be called from any thread with each relative sample.
  using RelativeReporter = std::function<void(const MonitorRelativeSample&)>;

  template <class T>
  using Result = QCoro::Task<Expected<T, MonitorError>>;

  static constexpr size_t eventLimit = 32;
  // Seconds of `clock`: no native observation this soon after input, and no
  // recovery of software-dimmed displays more often than this.
  static constexpr double observationQuietTime = 0.5;
  static constexpr double nativeRecoverySpacing = 5;
  // The default settlement pause, in seconds.
  static constexpr double settlementPause = 0.12;
  // How close a read-back must come to the expected level to count as it.
  static constexpr double recoveryTolerance = 0.000001;

  // `clock` is what the default `clock` and `waitForSettlement` read; it must
  // outlive the model.
  explicit MonitorControls(const platform::Clock& clock, QObject* parent = nullptr);
  MonitorControls();
  ~MonitorControls() override;
  MonitorControls(const MonitorControls&) = delete;
  MonitorControls& operator=(const MonitorControls&) = delete;

  // A model for design-time previews: an external DDC monitor and the
  // built-in panel; `read` answers the model's own rows.
  static std::unique_ptr<MonitorControls> preview();

  // ---- Published state ----
  Field<std::vector<MonitorControlState>> monitors{*this, &MonitorControls::monitorsChanged};
  Field<std::optional<std::string>> error{*this, &MonitorControls::errorChanged};
  Field<bool> refreshing{*this, &MonitorControls::refreshingChanged};
  Field<bool> keyboardEnabled{*this, &MonitorControls::keyboardEnabledChanged};
  Field<bool> sleeping{*this, &MonitorControls::sleepingChanged};
  Field<bool> powerEnabled{*this, &MonitorControls::powerEnabledChanged, true};
  Field<bool> rotationAvailable{*this, &MonitorControls::rotationAvailableChanged};
  Field<int64_t> rotationDegrees{*this, &MonitorControls::rotationDegreesChanged};
  Field<std::string> rotationDisplayName;  // initially the text of "Display Rotation"
  Field<bool> permissionSetupNeeded{*this, &MonitorControls::permissionSetupNeededChanged};

  // ---- Injected operations (the defaults need no hardware) ----
  std::function<void(DisplayRotationAction action, std::optional<int64_t> degrees)> rotateScreen;
  std::function<Result<std::vector<MonitorControlState>>()> read;
  std::function<Result<double>(std::string id, double level, bool volume)> write;
  // Empty: relative changes are written as absolute levels.
  std::function<Result<double>(std::string id, std::vector<MonitorAdjustment> adjustments, bool volume,
                               std::optional<MonitorBrightnessInput> input, RelativeReporter reporter)>
      adjust;
  std::function<QCoro::Task<std::vector<MonitorBrightnessObservation>>(std::vector<MonitorControlState> rows)>
      readNative;
  std::function<QCoro::Task<std::vector<MonitorBrightnessObservation>>(std::vector<MonitorControlState> rows)>
      recoverNative;
  std::function<double()> clock;  // seconds of uptime
  std::function<uint64_t(const std::string& id)> brightnessInputQueued;
  // Empty: nothing is read back.
  std::function<Result<double>(std::string id, bool volume)> confirm;
  // Ends early, failing, once `cancellation` is cancelled.
  std::function<Result<void>(platform::CancellationToken cancellation)> waitForSettlement;
  std::function<void(const MonitorControlState& row, bool volume)> showHUD;
  // Empty: a relative change shows the ordinary HUD.
  std::function<void(const MonitorControlState& row, double baseline, bool rebase)> showRelativeHUD;
  std::function<void(const MonitorControlState& row, bool volume)> updateHUD;
  std::function<std::optional<std::string>()> audioTarget;
  std::function<void()> showPermissions;
  std::function<Result<void>(bool all)> sleepDisplays;
  std::function<void()> showSettings;
  std::function<void()> quit;

  // ---- Coordination state (not published) ----
  // A task waiting in `waitForChange`, resumed once.
  struct ChangeWaiter {
    std::coroutine_handle<> waiting;
  };

  std::map<std::string, Intent> intents;
  std::map<std::string, ModelTask> workers;
  std::map<std::string, ModelTask> settlementWaits;
  std::map<std::string, int64_t> inFlight;
  int64_t generation = 0;
  int64_t refreshGeneration = 0;
  bool refreshAgain = false;
  bool accepting = true;
  std::map<std::string, double> unmuted;
  std::set<std::string> editing;
  std::map<std::string, int64_t> editingRevision;
  std::map<std::string, int64_t> latestGeneration;
  std::map<std::string, std::vector<std::shared_ptr<ChangeWaiter>>> changeWaiters;
  std::map<std::string, ModelTask> recoveryReads;
  std::map<std::string, std::string> scopedErrors;
  std::vector<std::string> errorOrder;  // oldest first
  bool observationRunning = false;
  int64_t observationRevision = 0;
  int64_t relativeObservationEpoch = 0;
  double lastInputTime = -std::numeric_limits<double>::infinity();
  double lastNativeRecovery = -std::numeric_limits<double>::infinity();
  std::map<std::string, int64_t> feedbackGeneration;
  int64_t nativeObservationReads = 0;
  int64_t nativeObservationChanges = 0;
  std::vector<Event> events;  // newest last

  // A worker or a recovery read runs.
  bool hasPendingWrites() const { return !workers.empty() || !recoveryReads.empty(); }

  static std::string brightnessKey(const std::string& id) { return id + "/brightness"; }
  static std::string volumeKey(const std::string& id) { return id + "/volume"; }

  // ---- Lifecycle ----
  // The display-off buttons: one request at a time, while power is enabled.
  QCoro::Task<> sleep(bool all);
  // Ends the model: nothing changes it afterwards, every waiter is resumed
  // and every task it started is cancelled. A second call does nothing new.
  void close();

  // ---- Refresh, observation, titles, errors and change signals ----
  // Reads every row again; a call while a read runs makes the running loop
  // drop that read and read once more.
  QCoro::Task<> refresh();
  // One pass of native observation. True: poll again soon (a row changed,
  // or the pass could not run now); false: nothing changed.
  QCoro::Task<bool> observeNative(platform::CancellationToken cancellation = platform::CancellationToken());
  // Sets each row's title from `titles` (by row id; missing: no title).
  void updateTitles(const std::map<std::string, std::string>& titles);
  // Sets (or, with no message, clears) one scope's error; the most recently
  // set scope is the one shown.
  void setError(const std::string& scope, const std::optional<std::string>& message);
  // Resumes every task waiting for a change of `key`, in the order they began.
  void signal(const std::string& key);
  // Returns once `key` is signalled or the model is closed; no time limit.
  QCoro::Task<> waitForChange(std::string key);

  // ---- Slider drags, write boundaries and relative reports ----
  void brightnessEditing(const std::string& id, bool editing);
  // Ends every drag; also after `close`.
  void endBrightnessEditing();
  // Returns once the intent of `generation` may go on: true, or false when
  // it was replaced, its key retired or the model closed. A quiet boundary
  // also waits out one whole settlement pause without new input on the key.
  QCoro::Task<bool> boundary(std::string key, int64_t generation, bool quiet);
  RelativeReporter relativeReporter(const std::string& id, const std::string& key, const Intent& intent,
                                    std::shared_ptr<MonitorRelativeSampleBox> box);

  // ---- Intents ----
  // Files the newest request of a key ("<id>/volume" or "<id>/brightness"),
  // shows it in the row (and, with `feedback`, in the HUD) and makes sure one
  // worker writes it. `adjustment` absent: an absolute level. Never suspends;
  // a request no row can take is dropped without a trace.
  void enqueue(const std::string& id, double value, bool volume, std::optional<MonitorAdjustment> adjustment,
               bool feedback);
  // The slider's new absolute level: no adjustment, no feedback.
  void brightness(const std::string& id, double value);
  // A media key: files a step (or, for mute, a toggle) of the display's
  // brightness, or of the volume of the monitor playing the sound, with
  // the HUD. False, with nothing queued, when the model takes no input, or
  // no usable row is there: the display's row for a brightness key (never
  // the built-in panel, nor one without brightness control), the audio
  // target's row with a volume for the others.
  bool handle(MonitorMediaKey key, std::optional<uint32_t> displayID, bool fine);
  // Starts reading the display back after the failure of the newest intent
  // of `key`, which its worker has already removed from `intents`.
  void reconcileFailure(const std::string& id, const std::string& key, bool volume, const Intent& intent,
                        const std::string& phase, const MonitorError& issue);

  // For the published fields: writes carry no animation.
  AnimationHint currentAnimation() const { return {}; }

  // ---- Read by the views ----
  QVariantList monitorList() const;
  QVariant errorText() const;
  bool refreshingValue() const { return refreshing; }
  bool keyboardEnabledValue() const { return keyboardEnabled; }
  bool sleepingValue() const { return sleeping; }
  bool powerEnabledValue() const { return powerEnabled; }
  bool rotationAvailableValue() const { return rotationAvailable; }
  qint64 rotationDegreesValue() const { return rotationDegrees; }
  QString rotationDisplayNameText() const { return QString::fromStdString(rotationDisplayName); }
  bool permissionSetupNeededValue() const { return permissionSetupNeeded; }

 Q_SIGNALS:
  // Before every write of a published field.
  void willChange();
  void monitorsChanged();
  void errorChanged();
  void refreshingChanged();
  void keyboardEnabledChanged();
  void sleepingChanged();
  void powerEnabledChanged();
  void rotationAvailableChanged();
  void rotationDegreesChanged();
  void rotationDisplayNameChanged();
  void permissionSetupNeededChanged();

 private:
  // Appends to the log, keeping the newest `eventLimit` entries.
  void appendEvent(Event event);
  // The keys every entry carries.
  Event eventFor(const std::string& target, int64_t generation, const std::string& phase,
                 const std::string& outcome) const;
  // The merge of a successful current read, then the retiring of keys whose
  // display went away or changed.
  void publishRead(std::vector<MonitorControlState> read);
  void retire(const std::string& key);
  // Applies a relative sample on the main thread.
  void receiveRelativeSample(const std::string& id, const std::string& key, const Intent& intent,
                             const MonitorRelativeSample& sample);
  // Cancels every task the model started and resumes every waiter.
  void stopTasks();

  // The row an intent was made for: same id, display number and method.
  std::optional<size_t> intentRow(const std::string& id, const Intent& intent) const;
  void setLevel(size_t index, bool volume, double level);
  // Publishes the level a write or adjustment of `intent` reported, unless a
  // newer request came meanwhile.
  void publishApplied(const std::string& id, const std::string& key, bool volume, const Intent& intent, double level,
                      const MonitorRelativeSampleBox& box);
  // The worker that drains the intents of one key.
  static QCoro::Task<> runWorker(QPointer<MonitorControls> self, std::string id, std::string key, bool volume,
                                 ModelTask task);
  // The recovery task of one key after a failure.
  static QCoro::Task<> readBack(QPointer<MonitorControls> self, std::string id, std::string key, bool volume,
                                Intent intent, std::string phase, MonitorError issue, ModelTask task);
  // Suspends until a later turn of the main loop: a task started by an
  // operation that never suspends runs after that operation has returned.
  static QCoro::Task<> laterTurn();

  const platform::Clock& systemClock_;
};

// Adds "message", and for a failed control step "expected", "observed" (when
// known) and "attempts", to an event entry.
void addFailureDetails(MonitorControls::Event& event, const MonitorError& error);

}  // namespace tw
