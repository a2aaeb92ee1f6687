#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/date.hpp"
#include "base/expected.hpp"
#include "controller/model/animation_hint.hpp"
#include "controller/settings/applied_step.hpp"
#include "controller/model/desk_synchronization.hpp"
#include "controller/model/layout_apply_request.hpp"
#include "controller/model/mac_observation.hpp"
#include "controller/model/model_environment.hpp"
#include "controller/model/model_error.hpp"
#include "controller/model/model_task.hpp"
#include "controller/model/pending_desk_edit.hpp"
#include "controller/model/published.hpp"
#include "desk/desk_profile_target.hpp"
#include "desk/desk_store_error.hpp"
#include "desk/display_identity_catalog.hpp"
#include "desk/restore_monitor.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "contracts/display_mode_option.hpp"
#include "geometry/contact_alignment_drag.hpp"
#include "geometry/placement_space.hpp"
#include "links/helper_sessions.hpp"
#include "model/display_metadata_catalog.hpp"
#include "model/frame.hpp"
#include "model/layout_attachment_reference.hpp"
#include "model/native_projection.hpp"
#include "model/peer.hpp"
#include "model/profile.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"
#include "model/screen.hpp"
#include "model/snapshot.hpp"
#include "observation/desk_queue_scan_gate.hpp"
#include "observation/layout_observation_monitor.hpp"
#include "observation/observed_layout.hpp"
#include "remote/authority/remote_control_task_scope.hpp"

class QThreadPool;

namespace tw {

class DisplaySettingsModel;
class DisplaySettingsOwner;
class OperationTiming;
class SyncPulse;
struct DeskJob;
struct SharedDesk;
namespace platform {
class SerialQueue;
}

// The controller's picture of the whole desk: the screens of every Mac, the
// arrangement draft the user edits and its baseline, the last observation,
// the shared desk, the canvas's presentation state and the hooks through which
// remote commands reach it. One per process, made at start and kept until the
// process ends; main thread only.
//
// The class is declared here whole; its operations live beside the parts of
// the controller they belong to (controller/observation, controller/files,
// controller/desk, ...), so a new operation is a new member, not a new class.
//
// Published fields notify on every write (see Published); the others change
// silently. Operations that can reach a helper request, the editing lock or a
// layout commit take the ControlContext of the work they run for.
class QuorvaneModel : public QObject {
  Q_OBJECT

  // First, so that every field below can use it when it takes its initial value.
  const ModelEnvironment environment_;
  std::vector<AnimationHint> animationScopes_;

 public:
  template <class T>
  using Field = Published<QuorvaneModel, T>;

  // An edit of a display that is not connected, kept until it returns.
  struct DeferredDisplayEdit {
    Screen draft;     // the edited screen
    Screen baseline;  // the display in the baseline the edit was made against

    friend bool operator==(const DeferredDisplayEdit&, const DeferredDisplayEdit&) = default;
  };

  // The last placement solution of a running drag.
  struct DragPlacementFeedback {
    std::vector<Screen> screens;
    std::set<std::string> ids;
    std::vector<PlacementSpace::Edge> edges;

    friend bool operator==(const DragPlacementFeedback&, const DragPlacementFeedback&) = default;
  };

  // Durations of the canvas's staged animations, in seconds.
  static constexpr double undoDuration = 0.24;
  static constexpr double connectionRequestFadeDuration = 0.6;
  static constexpr double connectionDepartureDuration = 0.4;
  static constexpr double connectionLayoutDuration = 0.6;
  static constexpr double connectionSettleDuration = 0.4;
  static constexpr double connectionArrivalDuration = 0.5;
  static constexpr double glowFadeInDuration = 0.14;
  static constexpr double glowFadeOutDuration = 0.6;
  static constexpr double glowFadeOutDelay = 0.3;

  // The time before any observation: the first day of year 1.
  static constexpr Date distantPast{-63114076800.0};

  static constexpr const char* initialStatus = "연결된 화면을 불러와 주세요.";
  static constexpr const char* followingStatus = "다른 Mac에서 적용 결과를 확인하고 있습니다.";

  // Makes the model and loads the data directory into it. `helper` absent:
  // the installed helper of the environment's bundle; `storage` absent: the
  // data directory; `coordinatorAddress` absent: the desk link's. Never fails
  // and never waits; reads its files with blocking reads.
  explicit QuorvaneModel(std::optional<std::string> helper = std::nullopt,
                         std::optional<std::filesystem::path> storage = std::nullopt,
                         std::optional<std::string> coordinatorAddress = std::nullopt, bool isSettingsClient = false,
                         ModelEnvironment environment = ModelEnvironment(), QObject* parent = nullptr);
  ~QuorvaneModel() override;
  QuorvaneModel(const QuorvaneModel&) = delete;
  QuorvaneModel& operator=(const QuorvaneModel&) = delete;

  const ModelEnvironment& environment() const { return environment_; }

  // ---- Published view state ----
  Field<std::vector<Screen>> screens{*this, &QuorvaneModel::screensChanged};
  Field<std::optional<std::string>> selection{*this, &QuorvaneModel::selectionChanged};
  Field<std::vector<Peer>> peers{*this, &QuorvaneModel::peersChanged};
  Field<std::optional<std::string>> displaySleepError{*this, &QuorvaneModel::displaySleepErrorChanged};
  Field<bool> showsRememberedDisplays{*this, &QuorvaneModel::showsRememberedDisplaysChanged};
  Field<std::optional<std::string>> nameSaveError{*this, &QuorvaneModel::nameSaveErrorChanged};
  Field<std::map<std::string, std::string>> aliases{*this, &QuorvaneModel::aliasesChanged};
  Field<bool> busy{*this, &QuorvaneModel::busyChanged};
  Field<std::string> status{*this, &QuorvaneModel::statusChanged, initialStatus};
  Field<std::optional<std::string>> pendingNotice{*this, &QuorvaneModel::pendingNoticeChanged};
  Field<bool> routingPending{*this, &QuorvaneModel::routingPendingChanged};
  Field<bool> routingActive{*this, &QuorvaneModel::routingActiveChanged};
  Field<std::optional<std::string>> routingNotice{*this, &QuorvaneModel::routingNoticeChanged};
  Field<bool> autoRestorePending{*this, &QuorvaneModel::autoRestorePendingChanged};
  Field<bool> isRestoringLayout{*this, &QuorvaneModel::isRestoringLayoutChanged};
  Field<std::optional<std::vector<Screen>>> applyPreviewScreens{*this, &QuorvaneModel::applyPreviewScreensChanged};
  Field<std::optional<double>> layoutAnimationDuration{*this, &QuorvaneModel::layoutAnimationDurationChanged};
  Field<std::optional<std::vector<Screen>>> connectionPreviewScreens{*this,
                                                                     &QuorvaneModel::connectionPreviewScreensChanged};
  Field<std::set<std::string>> connectionDepartingIDs{*this, &QuorvaneModel::connectionDepartingIDsChanged};
  Field<std::optional<Date>> connectionDepartureStarted{*this, &QuorvaneModel::connectionDepartureStartedChanged};
  Field<std::optional<std::vector<Screen>>> resolutionPreviewScreens{*this,
                                                                     &QuorvaneModel::resolutionPreviewScreensChanged};
  Field<std::optional<Frame>> resolutionPreviewBounds{*this, &QuorvaneModel::resolutionPreviewBoundsChanged};
  Field<std::optional<std::string>> error{*this, &QuorvaneModel::errorChanged};
  Field<double> zoom{*this, &QuorvaneModel::zoomChanged, 1.0};
  Field<Frame> canvasBounds{*this, &QuorvaneModel::canvasBoundsChanged, Frame{-300, -300, 5000, 3000}};
  Field<bool> showInspector{*this, &QuorvaneModel::showInspectorChanged};
  Field<std::string> profileName{*this, &QuorvaneModel::profileNameChanged, "내 책상"};
  // The names of the saved profiles, in text order.
  Field<std::vector<std::string>> profileNames{*this, &QuorvaneModel::profileNamesChanged};
  Field<bool> dirty{*this, &QuorvaneModel::dirtyChanged};
  // Its write also stores the preference, and a settings client announces it.
  Field<bool> automaticRestore{*this, &QuorvaneModel::automaticRestoreChanged, storedAutomaticRestore(),
                               &QuorvaneModel::automaticRestoreWritten};
  Field<std::vector<PlacementSpace::Edge>> placementGlowEdges{*this, &QuorvaneModel::placementGlowEdgesChanged};
  Field<std::vector<Screen>> placementGlowScreens{*this, &QuorvaneModel::placementGlowScreensChanged};
  Field<std::set<std::string>> placementGlowMovingDevices{*this, &QuorvaneModel::placementGlowMovingDevicesChanged};
  Field<bool> placementGlowVisible{*this, &QuorvaneModel::placementGlowVisibleChanged};
  Field<std::set<std::string>> draggingScreenIDs{*this, &QuorvaneModel::draggingScreenIDsChanged};
  Field<std::set<std::string>> guideScreenIDs{*this, &QuorvaneModel::guideScreenIDsChanged};
  Field<bool> guidesVisible{*this, &QuorvaneModel::guidesVisibleChanged};
  Field<std::vector<Screen>> latestObservedScreens{*this, &QuorvaneModel::latestObservedScreensChanged};

  // ---- Edit draft, baseline, aliases and deferred edits ----
  std::vector<Screen> baseline;
  std::map<std::string, std::string> baselineAliases;
  std::map<std::string, DeferredDisplayEdit> deferredDisplayEdits;  // by physical ID
  std::string lastApplyOutcome = "applied";
  int64_t revision = 0;
  bool closeInProgress = false;

  // ---- Drag, contact, glow and guide state ----
  std::map<std::string, Frame> dragStart;  // not empty exactly while a drag runs
  std::optional<DragPlacementFeedback> dragPlacementFeedback;
  ContactAlignmentDrag contactDrag;
  std::optional<ModelTask> contactRecoveryTask;
  int64_t contactRecoveryEpoch = 0;
  int64_t contactRecoveryGeneration = -1;
  double contactRecoveryDuration = 0;
  Size dragTranslation;
  std::optional<Size> alignmentCandidate;
  bool releaseAlignmentAnimation = false;
  std::set<std::string> releaseAlignmentIDs;
  bool contactGuideMode = false;
  double dragCanvasScale = 1;
  std::optional<ModelTask> glowCleanupTask;
  int64_t glowGeneration = 0;
  std::optional<ModelTask> guideHideTask;
  int64_t guideGeneration = 0;

  // ---- Connection and resolution presentation ----
  Size canvasSize;
  bool animationEnabled = false;
  bool reduceMotion = false;
  std::optional<ModelTask> appliedPresentationTask;
  int64_t appliedPresentationGeneration = 0;
  std::set<std::string> connectionArrivalIDs;
  std::optional<ModelTask> connectionPresentationTask;
  int64_t connectionPresentationGeneration = 0;
  std::optional<LayoutAttachmentReference> resolutionPreviewReference;
  std::optional<double> resolutionPreviewDeadline;  // uptime in seconds
  std::vector<std::vector<Screen>> resolutionSliderLayouts;
  std::vector<std::string> resolutionSliderTopology;

  // ---- Observation ----
  std::vector<Screen> observedScreens;
  std::map<std::string, Snapshot> snapshots;     // by device ID
  std::map<std::string, std::string> addresses;  // by device ID; "" is this Mac
  bool observedConnected = false;
  bool observedReliable = true;
  bool showsLocalInventory = false;
  std::vector<Snapshot> reliableConnectionSnapshots;
  LayoutObservationMonitor observationMonitor;
  RestoreMonitor restoreMonitor;
  bool observationComplete = true;
  Date lastFullObservation = distantPast;
  bool checkingConnections = false;
  bool geometryRefreshPending = false;
  int64_t geometryRefreshGeneration = 0;
  bool checkingLocalDisplay = false;
  bool physicalRebasePending = false;
  std::optional<NativeProjection> physicalRebaseReference;
  std::optional<std::string> physicalRebaseSignature;
  std::optional<Date> physicalRebaseSince;
  std::optional<std::string> physicalRebaseProfileData;  // bytes
  bool loadedConnectionRecord = false;
  bool startupConnectionInferenceAllowed = false;
  std::optional<std::string> connectionRecordBytes;
  std::optional<std::vector<Screen>> attachmentBaseline;
  std::optional<LayoutAttachmentReference> attachmentBasis;
  double remoteRestoreDeadline = 0;  // uptime in seconds
  std::optional<ModelTask> remoteRestoreExpiry;
  int64_t connectionMenuGeneration = 0;
  std::optional<ModelTask> connectionMenuConfirmation;
  DisplayMetadataCatalog metadata;
  std::map<std::string, Screen> knownScreens;  // by physical ID
  DisplayIdentityCatalog identities;

  // ---- Desk and coordinator state ----
  std::optional<std::string> coordinatorAddress;  // absent: this Mac coordinates its own desk
  std::optional<std::string> sharedRevision;
  std::optional<DeskSynchronization> deskSynchronization;  // the running read of the shared desk
  std::set<std::string> sharedCapabilities;
  bool sharedEditConflict = false;
  bool processingDeskRequest = false;
  bool recoveredDeskRequests = false;
  DeskQueueScanGate queueScanGate;
  bool deskQueueNeedsDrain = false;
  int64_t deskJobsBeforeGeometry = 0;
  std::optional<std::string> currentApplyingDeskEditID;
  std::optional<PendingDeskEdit> pendingDeskEdit;
  bool reconcilingDeskEdit = false;
  std::vector<AppliedStep> pendingTransactionCleanup;
  bool cleaningTransactions = false;

  // ---- Helper access, hooks and child models ----
  const std::filesystem::path storage;
  const bool isSettingsClient;
  const std::string helper;
  HelperSessions helperSessions;
  // Installed by the application shell on the model it holds.
  std::function<void()> connectionMenuInvalidated;
  // The four fields of a remote command running on this model, installed and
  // cleared together by the code that runs it; the model never sets them.
  // The native route is handed the context of the work that sends, so that it
  // can tell the command's own requests from those of any other work.
  std::optional<std::string> remoteTransactionID;
  std::function<QCoro::Task<Expected<RPCResponse, ModelError>>(std::string address, RPCRequest request,
                                                               ControlContext context)>
      remoteNativeRequest;
  std::function<Expected<void, ModelError>()> remoteCommitAdmission;
  std::optional<DeskProfileTarget> remoteProfileTarget;

  // ---- Diagnostics ----
  std::set<std::string> connectionDiagnosticMembership;
  std::map<std::string, bool> connectionDiagnosticFlags;
  std::vector<int64_t> connectionDiagnosticDecision;
  std::shared_ptr<OperationTiming> activeDeskTiming;

  // ---- Child models, made on first use ----
  DisplaySettingsModel& displaySettings();
  // This model as its display settings model reaches it.
  DisplaySettingsOwner& settingsOwner();
  SyncPulse& connectionMenuPulse();

  // ---- Computed state ----
  // The first present of the apply, resolution and connection previews, else the draft.
  const std::vector<Screen>& canvasScreens() const;
  Frame presentedCanvasBounds() const;
  // How the canvas animates its next change; none before the editor view has
  // appeared, under reduced motion, or without a duration.
  std::optional<Animation> canvasAnimation() const;
  bool connectionPresentationActive() const;
  bool showsLayoutRestoreProgress();
  bool showsLayoutProgress();
  std::string layoutApplyTitle();
  bool needsGeometryRefresh() const;
  // The drafts of every deferred display edit, by physical ID.
  std::vector<Screen> deferredEdits() const;
  std::filesystem::path pendingDeskEditFile() const;
  // Every draft edit is refused while this holds: an operation locks the
  // model, an apply presents its target, or a remote transaction other than
  // the context's own owns the model.
  bool editingLocked(const ControlContext& context) const;

  // ---- Animation of writes ----
  // The innermost hint in force; `none` outside every scope.
  AnimationHint currentAnimation() const;
  // Writes of published fields made while the scope lives carry its hint.
  class AnimationScope {
   public:
    AnimationScope(QuorvaneModel& model, AnimationHint hint);
    ~AnimationScope();
    AnimationScope(const AnimationScope&) = delete;
    AnimationScope& operator=(const AnimationScope&) = delete;

   private:
    QuorvaneModel& model_;
  };
  template <class Body>
  decltype(auto) withAnimation(AnimationHint hint, Body&& body) {
    AnimationScope scope(*this, hint);
    return std::forward<Body>(body)();
  }

  // ---- Helper request routing ----
  // Sends one request, stamped with protocol version 2, to the helper of the
  // Mac at `address` ("" is this Mac) and returns its reply; a reply that is
  // not `ok` fails with its message, except a Mac power write's.
  QCoro::Task<Expected<RPCResponse, ModelError>> rpc(std::string address, RPCRequest request, ControlContext context);

  // ---- Reading every Mac ----
  // Asks this Mac's helper and every other Mac's ("snapshot" when `full`,
  // else "inventory") and merges the answers. Sets `observationComplete`,
  // and `lastFullObservation` after a full read. Fails when this Mac's own
  // read fails or the coordinator did not answer.
  QCoro::Task<Expected<MacObservation, ModelError>> readState(bool full, ControlContext context);
  // A snapshot as the observation takes it in: a quick read's missing
  // arrangement and frames from the cache (`reuseCache`), and without a
  // runtime topology only the global screens of Macs its links name.
  Snapshot currentGeometry(const Snapshot& snapshot, bool reuseCache) const;

  // ---- Taking in an observation ----
  // Merges a read of every Mac into the model: observation state, catalogs,
  // names, restore state and, with `updateCanvas` and no drag running, the
  // canvas and the draft; then starts the connection presentation. Returns
  // `observedScreens` afterwards. Synchronous; never fails.
  std::vector<Screen> accept(const MacObservation& observation, bool updateCanvas, Date observedAt);

  // ---- Connection record, check and desk membership ----
  // Takes up "layout-connection.json" once (no follower ever does); fails
  // when the file cannot be taken up, and is tried again at the next check.
  Expected<void, ModelError> loadConnectionRecord();
  // Writes, keeps or removes the record to follow the monitor's episode;
  // false, with `error` set, when that failed.
  bool persistConnectionRecord();
  // macOS changed the display topology itself.
  void noteNativeTopologyTransition();
  // The recurring re-check of every Mac: light while the model is busy,
  // else a full check that takes the observation in and may restore.
  QCoro::Task<> checkConnections(Date now, bool forceFull, bool forExplicitSave, ControlContext context);
  // Whether a connected, helper-backed display turned between the lists
  // while the same displays stayed connected.
  static bool rotationChanged(const std::vector<Screen>& list, const std::vector<Screen>& previous);
  // The screens without those of Macs detached from the desk while awake.
  std::vector<Screen> connectedDeskScreens(const std::vector<Screen>& list) const;
  static constexpr const char* recheckingStatus = "Mac 연결을 다시 확인하고 있습니다.";
  // Seconds after the last full read at which a poll reads fully again.
  static constexpr double fullObservationInterval = 30;
  // Desk jobs a check gives way to before it runs although the queue waits.
  static constexpr int64_t deskJobsBeforeCheck = 7;

  // ---- Remote layout restore announcements ----
  // The coordinator's word, from `address`, on whether it restores a layout:
  // a UUID text `id` holds `isRestoringLayout` up for 3 s more, anything
  // else drops it. Ignored from any other Mac.
  void receiveRemoteLayoutRestore(const std::optional<std::string>& id, const std::string& address);
  // How long one announcement holds the flag, in seconds.
  static constexpr double remoteRestoreHold = 3;

  // ---- Following a pending desk edit ----
  // One follow-up step of the pending desk edit: asks the coordinator for its
  // job, cancels it once this Mac gave up waiting, and settles an outcome.
  // True when nothing is pending, the job still waits, or the edit settled;
  // false when another step runs or this one could not complete. Reports
  // only through the published state.
  QCoro::Task<bool> reconcilePendingDeskEdit(bool cancelPending, std::optional<std::string> failureMessage,
                                             ControlContext context);
  // Reads the shared desk; callers that come while a read runs share it.
  QCoro::Task<Expected<void, ModelError>> synchronizeDesk(ControlContext context);

  // ---- Coordinator link ----
  // Follows the coordinator Mac at `address` from now on and records it in
  // "desk-link.json" for the next start. Refused while an edit of this Mac
  // waits at a coordinator, and for an address ssh could take as an option.
  Expected<void, ModelError> followPeer(const std::string& address, const ControlContext& context);

  // ---- Layout files ----
  // "profiles/<cleaned name>.json" in the storage folder.
  std::filesystem::path profileFile(const std::string& name) const;
  // The committed profile of `profileName`, read afresh, its identity
  // bindings taught to `identities`; nothing when it cannot be read.
  std::optional<Profile> committedProfile();
  Screen identified(const Screen& screen) const;
  // Merges screens into `identities` and `knownScreens`; writes nothing.
  void rememberScreens(const std::vector<Screen>& screens);
  // Writes both display catalogs (never in a settings client); failures are
  // left for the next archive.
  void archiveScreens();
  // Commits an arrangement (the draft when absent) as the selected profile.
  Expected<void, ModelError> rememberProfile(const std::optional<std::vector<Screen>>& arrangement,
                                             const std::optional<NativeProjection>& nativeProjection,
                                             const std::optional<LayoutAttachmentReference>& attachmentReference,
                                             const ControlContext& context);
  // Writes "preferences.json" (never in a settings client); a failure shows in `error`.
  void persistPreferences(const std::optional<std::map<std::string, std::string>>& names,
                          const ControlContext& context);
  // Lists the profile files of the storage folder into `profileNames`.
  void updateProfileNames();
  void loadProfile(const ControlContext& context);
  void setShowsRememberedDisplays(bool shows, const ControlContext& context);
  static const std::string& physicalKey(const Screen& screen) { return screen.physicalID; }

  // ---- Draft rebase ----
  // Carries the draft, edited against `editBaseline`, onto the arrangement
  // `onto`; a moved display missing there stays as a disconnected screen.
  void rebaseEditor(const std::vector<Screen>& draft, const std::vector<Screen>& editBaseline,
                    const std::vector<Screen>& onto);
  void retainDeferredEdits(const std::vector<Screen>& edits, const std::vector<Screen>& editBaseline);
  void updateDirty();
  // The screens the canvas shows: all of them while remembered displays are
  // shown, else the connected ones.
  std::vector<Screen> displayed(const std::vector<Screen>& list) const;
  std::optional<std::string> preferredCanvasSelection(const std::vector<Screen>& list) const;
  // The baselines of every deferred display edit, sorted by physical ID.
  std::vector<Screen> deferredBaseline() const;

  // ---- Canvas viewport ----
  // The screens' bounds with a margin of 400 points; nothing for no screens.
  static std::optional<Frame> fittedBounds(const std::vector<Screen>& list);
  // Frames the draft and resets the zoom; nothing without screens.
  void fit();

  // ---- Layout presentation ----
  // Puts `layout` on the canvas (into `connectionPreviewScreens` when
  // `presentationOnly`, else into `screens`), framing `cameraLayout` (else
  // the layout) when `fitToLayout`; keeps the selection on its display.
  // Returns whether the change animates.
  bool transitionLayout(const std::vector<Screen>& layout, bool animated, double duration, bool fitToLayout,
                        bool presentationOnly, const std::optional<std::vector<Screen>>& cameraLayout);
  // Shows an arrangement that an apply, a desk edit or a pairing produced,
  // and reframes afterwards when it does not fit or the canvas was empty.
  void presentAppliedLayout(const std::vector<Screen>& layout, bool animated);
  void cancelAppliedPresentation();
  // After an observation was taken in: stages the departure and arrival of
  // whole Macs, from the picture and camera the canvas had before it.
  void presentConnectionObservation(const std::vector<Screen>& previous,
                                    const std::optional<std::vector<Screen>>& painted, const Frame& bounds,
                                    double zoom);
  void cancelConnectionPresentation();
  void finishConnectionPresentation();
  // One "presentation" event; the generation defaults to the connection
  // presentation's, and the counts are completed with the canvas's own.
  void recordConnection(DebugFlightRecorder::Action action, DebugFlightRecorder::Reason reason,
                        std::optional<int64_t> generation = std::nullopt,
                        std::map<std::string, int64_t> counts = {},
                        const std::map<std::string, double>& milliseconds = {});
  static constexpr double appliedAnimationDuration = 0.32;
  static constexpr double restoredAnimationDuration = 0.4;
  static constexpr double appliedReframeDuration = 0.2;

  // ---- Physical rebase and restore state ----
  // On each reliable observation, with the native screens and the base
  // profile: a changed committed projection resets the pending rebase, and a
  // "routingPending" projection that no longer fits the screens arms it.
  void updatePhysicalRebaseState(const std::vector<Screen>& native, const std::optional<Profile>& profile);
  // The screens as the canvas shows them; at their remembered origins while
  // a rebase is pending.
  std::vector<Screen> physicalObservation(const std::vector<Screen>& list, const std::optional<Profile>& profile);
  // The screens of an unreliable observation that returns to the arrangement
  // held before a connection change, or nothing.
  std::optional<std::vector<Screen>> qualifiedConnectionReturn(const MacObservation& observation);
  // Sets `autoRestorePending` and `pendingNotice` from the screens just observed.
  void updateRestoreState(const std::vector<Screen>& list, const std::optional<Profile>& profile);
  // Captures the native projection of the committed profile again once the
  // screens and the profile file held still for 2 s. Fails with the profile
  // file's read, coding and write errors, leaving the state as it was.
  Expected<void, ModelError> rebasePhysicalConfiguration(const std::vector<Screen>& list, Date now);
  static constexpr double physicalRebaseStability = 2.0;

  // ---- Placement glow and movement guides ----
  void updatePlacementGlow(const std::vector<PlacementSpace::Edge>& edges);
  void showMovementGuides(const std::set<std::string>& ids);
  void scheduleGuideFade();
  void clearMovementGuides();
  static constexpr double guideVisibleDuration = 0.9;
  static constexpr double guideFadeDuration = 0.25;

  // ---- Drag editing on the canvas ----
  // The screens that move when `id` is grabbed: `id` alone, or every screen
  // of its Mac when one of them has no helper; empty for an unknown id.
  std::set<std::string> movementIDs(const std::string& id) const;
  // One pointer update of a drag of tile `id`: `translation` is the pointer's
  // movement since mouse-down and `scale` the canvas scale, both in canvas
  // points; `pointer` is the pointer in layout points.
  void move(const std::string& id, Size translation, double scale, std::optional<Point> pointer,
            const ControlContext& context);
  // Stops a running release animation with its group where the canvas shows
  // it, when the user grabs one of its screens at `presented`.
  void freezeAlignmentDrag(const std::string& id, std::optional<Frame> presented, const ControlContext& context);
  // The end of the gesture: the alignment snap, then the validity repair.
  void endDrag();
  // Tidies the whole draft, on a click on the empty canvas.
  void snapDraftToEdges(const ControlContext& context);
  void startContactRecovery();
  // Covers `fraction` of the held-back offset of the moving group.
  void advanceContactRecovery(double fraction);
  void cancelContactRecovery();
  // Shifts `id`'s group by (dx, dy) out of any overlap (only along `axis`
  // when it is "x" or "y"). Checks no lock and counts no revision: its
  // callers do both.
  void translate(const std::string& id, double dx, double dy, const std::optional<std::string>& axis);
  // The device the tidy and the save keep in place: the coordinator's, or
  // this Mac's when there is no coordinator.
  std::optional<std::string> anchorDevice() const;

  // ---- Keyboard editing and revert ----
  void nudge(double dx, double dy, const ControlContext& context);
  // "centerX" or "centerY": centres the selection on the draft's first other screen.
  void align(const std::string& mode, const ControlContext& context);
  // Sets the selection's x (axis "x") or y (any other axis) from typed text.
  void setCoordinate(const std::string& axis, const std::string& text, const ControlContext& context);
  // Back to the saved arrangement and names.
  void resetDraft(const ControlContext& context);

  // ---- Display names ----
  // The name views show: the screen's alias trimmed, unless it is blank or a
  // generic placeholder standing in front of an unregistered monitor's real
  // name; else the screen's own name.
  std::string displayName(const Screen& screen) const;
  // The custom name, else the localised wording of the screen's own name
  // (`compact`: the short form of the built-in names).
  std::string displayTitle(const Screen& screen, bool compact) const;
  bool hasCustomName(const Screen& screen) const;
  // Edits the draft's alias; a text that trims to nothing or to the screen's
  // own name removes it.
  void rename(const Screen& screen, const std::string& text, const ControlContext& context);
  void resetName(const Screen& screen, const ControlContext& context);
  // Saves the draft's names against `baseNames` (the saved aliases when
  // absent): into the local desk store, or as a names edit sent to the
  // coordinator and followed. Reports only through the published state.
  QCoro::Task<> saveNames(std::optional<std::map<std::string, std::string>> baseNames, ControlContext context);

  // ---- Refresh, save and local display changes ----
  // Re-reads every Mac fully, or settles a pending desk edit instead.
  QCoro::Task<> refresh(ControlContext context);
  // Applies the draft on this Mac, or submits it to the coordinator.
  QCoro::Task<> save(ControlContext context);
  // Re-reads this Mac quickly after one of its display settings changed.
  QCoro::Task<> localDisplaySettingsChanged(ControlContext context);
  // A device connection was toggled: a check now and confirmations over 10 s.
  void connectionMenuChanged();
  void cancelConnectionMenuRefresh();
  // The wall clock's now as a date.
  Date wallDate() const;

  // ---- Desk edit submission ----
  // Turns the draft into a desk edit, stores it, sends it to the coordinator
  // and follows it for up to 110 s. Reports only through the published state.
  QCoro::Task<> saveThroughCoordinator(std::optional<std::string> intent, std::optional<std::string> oldPhysicalID,
                                       std::optional<std::string> newPhysicalID, ControlContext context);
  // Writes the pending desk edit file, then holds `pending`; on failure
  // neither changes.
  Expected<void, ModelError> storePendingDeskEdit(const PendingDeskEdit& pending);
  // The first capability the edit needs that the coordinator did not announce.
  std::optional<std::string> missingDeskCapability(const std::optional<std::string>& intent,
                                                   const std::optional<std::string>& newPhysicalID);
  PendingDeskEdit pendingDeskEditOfDraft(const std::optional<std::string>& intent,
                                         const std::optional<std::string>& oldPhysicalID,
                                         const std::optional<std::string>& newPhysicalID) const;
  // The fast follow-up of a desk edit just sent: a step every 0.3 s while it
  // is pending, for up to 110 s, then one step that asks for its cancellation.
  QCoro::Task<> followPendingDeskEdit(ControlContext context);

  // ---- Remembered display pairing ----
  // The displays `screen` may be paired with on the canvas as committed.
  std::vector<Screen> pairingCandidates(const Screen& screen);
  // The user's choice that `remembered` and `other` are one monitor: paired
  // on this Mac, or sent to the coordinator as a desk edit.
  QCoro::Task<> pairRememberedDisplay(Screen remembered, Screen other, ControlContext context);
  // Rewrites the committed profile and the identity catalog so that the
  // remembered display's place and name belong to `newPhysicalID`, after a
  // fresh read of every Mac. `expected`: the fingerprint the observation must
  // still have; `expectedRevision`: the desk revision the store must still
  // report. The coordinator's desk worker calls it too.
  QCoro::Task<Expected<void, ModelError>> commitIdentityPair(std::string oldPhysicalID, std::string newPhysicalID,
                                                             std::optional<std::string> expected, bool offline,
                                                             std::optional<std::string> expectedRevision,
                                                             ControlContext context);

  // ---- Resolution preview ----
  // A mode map: the planned mode of each screen, by `Screen::id()`.
  using ResolutionModes = std::map<std::string, DisplayModeOption>;
  void prepareResolutionSlider(const std::vector<ResolutionModes>& stops);
  void previewSliderPosition(double position);
  void previewResolution(const ResolutionModes& modes);
  void finishResolutionPreview(bool succeeded);
  void reconcileResolutionPreview(const std::vector<Screen>& observed, bool settled);
  void clearResolutionPreview();
  // How long an applied preview waits for the observation to catch up, in seconds.
  static constexpr double resolutionPreviewTimeout = 10;
  // The screens with each connected one at the size of its mode, the screens
  // attached to its edges following.
  std::vector<Screen> resolutionLayout(const ResolutionModes& modes);
  void presentResolution(const std::vector<Screen>& layout, bool animated);
  // "id|physicalID|connected|primary|helperAvailable" of every screen, sorted.
  static std::vector<std::string> resolutionTopologyKeys(const std::vector<Screen>& list);

  // ---- Layout apply and shared desk ----
  QCoro::Task<bool> apply(LayoutApplyRequest request, ControlContext context);
  QCoro::Task<> cleanupTransactions(ControlContext context);
  Expected<void, ModelError> clearPendingDeskEdit();
  void noteAppliedLayout(bool explicitApply);
  void persistTransactionCleanup();
  QCoro::Task<bool> prepareForClose(ControlContext context);
  QCoro::Task<> preserveRejectedDeskDraft(PendingDeskEdit pending, ControlContext context);
  QCoro::Task<> processDeskRequests(ControlContext context);
  QCoro::Task<Expected<void, ModelError>> readSharedDesk(ControlContext context);
  // Queues the steps of an ended apply for discarding, each step once, and
  // runs a discard pass; returns at once when a pass is already running.
  QCoro::Task<> finishTransactions(std::vector<AppliedStep> steps, ControlContext context);
  // The geometry is stale after a display rotation: the next connection
  // check reads every Mac in full.
  void rotationDidComplete();

 Q_SIGNALS:
  // Before every write of a published field, while the old value is visible.
  void willChange();

  void screensChanged();
  void selectionChanged();
  void peersChanged();
  void displaySleepErrorChanged();
  void showsRememberedDisplaysChanged();
  void nameSaveErrorChanged();
  void aliasesChanged();
  void busyChanged();
  void statusChanged();
  void pendingNoticeChanged();
  void routingPendingChanged();
  void routingActiveChanged();
  void routingNoticeChanged();
  void autoRestorePendingChanged();
  void isRestoringLayoutChanged();
  void applyPreviewScreensChanged();
  void layoutAnimationDurationChanged();
  void connectionPreviewScreensChanged();
  void connectionDepartingIDsChanged();
  void connectionDepartureStartedChanged();
  void resolutionPreviewScreensChanged();
  void resolutionPreviewBoundsChanged();
  void errorChanged();
  void zoomChanged();
  void canvasBoundsChanged();
  void showInspectorChanged();
  void profileNameChanged();
  void profileNamesChanged();
  void dirtyChanged();
  void automaticRestoreChanged();
  void placementGlowEdgesChanged();
  void placementGlowScreensChanged();
  void placementGlowMovingDevicesChanged();
  void placementGlowVisibleChanged();
  void draggingScreenIDsChanged();
  void guideScreenIDsChanged();
  void guidesVisibleChanged();
  void latestObservedScreensChanged();

 private:
  // The stored preference "automaticRestore"; true when missing or not a Bool.
  bool storedAutomaticRestore() const;
  // Stores a write of `automaticRestore` and, in a settings client, announces it.
  void automaticRestoreWritten();
  // The steps of construction after every field has its initial value.
  void load(const std::optional<std::string>& coordinatorArgument);
  // A write of the desk store, handed the profile target and admission to use.
  using DeskCommit = std::function<DeskResult<std::optional<DeskProfileTarget>>(
      const std::optional<DeskProfileTarget>& target, const std::function<DeskResult<void>()>& admission)>;
  // Runs a commit of the profile or preferences: plainly outside a control
  // command, and through the command's target and check inside the one that
  // owns the model; any other control work is refused.
  Expected<void, ModelError> commitWithAuthority(const ControlContext& context, const DeskCommit& commit);
  // One pass of the connection-menu pulse; does nothing once the model is gone.
  static QCoro::Task<> connectionMenuPulsePass(QPointer<QuorvaneModel> model);
  // The timed second halves of the glow and guide hides; each acts only while
  // its generation is current.
  static QCoro::Task<> glowHide(QPointer<QuorvaneModel> model, int64_t generation, ModelTask task);
  static QCoro::Task<> guideHide(QPointer<QuorvaneModel> model, int64_t generation, ModelTask task);
  // Drops `isRestoringLayout` once the announced deadline passed.
  static QCoro::Task<> remoteRestoreExpiryPass(QPointer<QuorvaneModel> model, ModelTask task);

  // ---- Taking in an observation ----
  // The screens with every Mac that the merged layout left unpositioned
  // placed: at its baseline or remembered place, else beside the others.
  std::vector<Screen> positionUnconnectedCanvas(const std::vector<Screen>& list,
                                                const std::set<std::string>& positionedDevices,
                                                const std::optional<Profile>& profile) const;
  std::vector<Screen> acceptReliable(const MacObservation& observation, const ObservedLayout& layout,
                                     bool updateCanvas, const std::vector<Screen>& painted);
  std::vector<Screen> acceptUnreliable(const MacObservation& observation, bool updateCanvas,
                                       const std::vector<Screen>& painted);

  // ---- Connection record and check ----
  // The start-up inference of an episode from the first complete observation.
  void primeConnectionObservation(const std::vector<Screen>& list);
  // Keeps the displays attached to a resized one where they touched it;
  // true when this change was handled here.
  QCoro::Task<bool> preserveResizedAttachments(std::vector<Screen> observed, Profile profile,
                                               ControlContext context);
  QCoro::Task<> lightConnectionCheck(bool forceFull, ControlContext context);
  // What the check hands the action it dispatches.
  struct RestoreActionInput {
    std::vector<Screen> screens;  // accepted, or returned
    MacObservation observation;
    std::optional<std::vector<Screen>> returned;
    std::optional<Profile> profile;  // the committed one
    Date now;
  };
  // The actions the check dispatches on the monitor's decision; each is
  // the end of the check, and answers whether the check's recovery runs.
  QCoro::Task<bool> adoptObservedArrangement(RestoreActionInput input, ControlContext context);
  QCoro::Task<bool> restoreDisplaySettings(RestoreActionInput input, ControlContext context);
  QCoro::Task<bool> repairReturningExternals(RestoreActionInput input, ControlContext context);
  QCoro::Task<bool> restoreRememberedArrangement(RestoreActionInput input, ControlContext context);

  // ---- Layout presentation tasks ----
  // Each holds the model weakly and, after every sleep, acts only while its
  // generation is current, its task not cancelled and the model alive.
  static QCoro::Task<> appliedPresentationPass(QPointer<QuorvaneModel> model, int64_t generation, ModelTask task,
                                               double duration, int64_t startRevision, std::vector<Screen> layout,
                                               Frame bounds, double startZoom, Size size, bool reframe);
  static QCoro::Task<> connectionPresentationPass(QPointer<QuorvaneModel> model, int64_t generation,
                                                  ModelTask task);
  static QCoro::Task<bool> connectionPause(QPointer<QuorvaneModel> model, int64_t milliseconds, int64_t generation,
                                           ModelTask task);
  static QCoro::Task<> presentConnectionArrival(QPointer<QuorvaneModel> model, std::vector<Screen> target,
                                                int64_t generation, ModelTask task);
  static QCoro::Task<> settleConnectionTarget(QPointer<QuorvaneModel> model, int64_t generation, ModelTask task);

  std::unique_ptr<DisplaySettingsOwner> settingsOwner_;
  std::unique_ptr<DisplaySettingsModel> displaySettings_;
  std::shared_ptr<SyncPulse> connectionMenuPulse_;
  // One-shot helper runs block a thread each; they get threads of their own
  // so that they never starve other work of the shared pool.
  std::unique_ptr<QThreadPool> oneShotPool_;

  // ---- Shared desk and its queue of desk jobs ----
  // Takes a shared desk just read into the model and its files.
  Expected<void, ModelError> takeInSharedDesk(const SharedDesk& desk, const ControlContext& context);
  // Carry out one claimed job; each ends by writing the job's final state.
  QCoro::Task<> carryOutNamesJob(DeskJob job, ControlContext context);
  QCoro::Task<> carryOutDeskJob(DeskJob job, ControlContext context);
  // The desk store waits for its lock without a limit, so the worker reaches
  // it from this queue, never from the main thread.
  platform::SerialQueue& deskStoreQueue();
  std::unique_ptr<platform::SerialQueue> deskStoreQueue_;
  // A worker run is between its first checks and its claim: it waits for the
  // store there, and a second run must not claim the same job meanwhile.
  bool deskQueueRunActive_ = false;
};

}  // namespace tw
