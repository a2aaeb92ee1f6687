#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "app/settings/display_settings_model.hpp"
#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "desk/layout_restore_activity.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "links/testing_helper_session.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_snapshots.hpp"
#include "platform/file_contents.hpp"

namespace tw::testing {
namespace {

// A settings model whose preview the test switches.
class PreviewingCheckSettings : public DisplaySettingsModel {
 public:
  using DisplaySettingsModel::DisplaySettingsModel;
  bool previewActive() const override { return preview; }
  QCoro::Task<ReconnectOutcome> restoreAfterReconnectOutcome() override {
    if (duringReconnect) duringReconnect();
    co_return reconnect;
  }
  bool preview = false;
  std::function<void()> duringReconnect;
  ReconnectOutcome reconnect = ReconnectOutcome::unchanged;
};

QCoro::Task<bool> runConnectionCheck(QuorvaneModel& model, Date now, bool forceFull, bool forExplicitSave) {
  co_await model.checkConnections(now, forceFull, forExplicitSave, ControlContext{});
  co_return true;
}

class ConnectionCheck : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    local_ = makeSnapshot("mac-a", {makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080})});
    answers_[""] = [this](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      if (duringRead_) duringRead_();
      if (failRead_) co_return Unexpected{ModelError(QuorvaneError("helper gone"))};
      co_return RPCResponse{.ok = true, .snapshot = local_};
    };
  }

  QuorvaneModel& model(std::optional<std::string> coordinator = std::nullopt) {
    auto environment = this->environment();
    environment.recorder = &recorder_;
    environment.makeSettingsModel = [this](QuorvaneModel& owner) {
      auto settings = std::make_unique<PreviewingCheckSettings>(&owner);
      settings_ = settings.get();
      return settings;
    };
    environment.services.reconcilePendingDeskEdit = [this](QuorvaneModel&, bool, std::optional<std::string>,
                                                           ControlContext) -> QCoro::Task<bool> {
      ++reconciled_;
      co_return true;
    };
    environment.services.restoreActionChosen = [this](QuorvaneModel&, const std::string& action) {
      chosen_.push_back(action);
    };
    environment.services.apply = [this](QuorvaneModel& m, LayoutApplyRequest request,
                                        ControlContext) -> QCoro::Task<bool> {
      applied_.push_back(request);
      restoringDuringApply_ = m.isRestoringLayout;
      markerDuringApply_ = LayoutRestoreActivity::current(m.storage);
      co_return applySucceeds_;
    };
    environment.services.noteAppliedLayout = [this](QuorvaneModel&, bool explicitApply) {
      notedApplies_.push_back(explicitApply);
    };
    auto& m = make(false, std::move(coordinator), std::move(environment));
    m.displaySettings();
    return m;
  }

  void check(QuorvaneModel& m, double now = 1000, bool forceFull = false, bool forExplicitSave = false) {
    routed_.clear();
    ASSERT_TRUE(await(runConnectionCheck(m, Date{now}, forceFull, forExplicitSave)));
  }

  std::vector<std::string> operations() const {
    std::vector<std::string> list;
    for (const auto& [address, request] : routed_) list.push_back(request.operation);
    return list;
  }

  std::vector<std::string> events(const std::string& stage) const {
    std::vector<std::string> list;
    const auto exported = recorder_.snapshot();
    for (const auto& event : exported["events"]) {
      if (event["stage"] != stage) continue;
      list.push_back(event["action"].get<std::string>() + "/" + event["reason"].get<std::string>());
    }
    return list;
  }

  DebugFlightRecorder recorder_{true, DebugFlightRecorder::maximumCapacity, [] { return 0.0; }};
  Snapshot local_;
  bool failRead_ = false;
  std::function<void()> duringRead_;
  PreviewingCheckSettings* settings_ = nullptr;
  std::vector<LayoutApplyRequest> applied_;
  bool applySucceeds_ = true;
  bool restoringDuringApply_ = false;
  std::optional<std::string> markerDuringApply_;
  std::vector<bool> notedApplies_;
  int reconciled_ = 0;
  std::vector<std::string> chosen_;
};

TEST_F(ConnectionCheck, APendingDeskEditIsOnlyFollowed) {
  auto& m = model("hub.sim");
  m.pendingDeskEdit = PendingDeskEdit{};
  check(m, 1000, true);
  EXPECT_EQ(reconciled_, 1);
  EXPECT_TRUE(operations().empty());
  EXPECT_EQ(events("observation"), std::vector<std::string>{"defer/pending"});
}

TEST_F(ConnectionCheck, QueuedDeskJobsGoFirstUntilEightWereHandled) {
  auto& m = model();
  m.deskQueueNeedsDrain = true;
  m.deskJobsBeforeGeometry = 7;
  check(m, 1000, true);
  EXPECT_TRUE(operations().empty());
  EXPECT_EQ(events("observation"), std::vector<std::string>{"defer/editing"});

  // An explicit save does not give way.
  check(m, 1000, true, true);
  EXPECT_EQ(operations(), std::vector<std::string>{"snapshot"});
  EXPECT_EQ(m.deskJobsBeforeGeometry, 0);

  m.deskJobsBeforeGeometry = 8;
  check(m);
  EXPECT_FALSE(operations().empty());
}

TEST_F(ConnectionCheck, ABusyModelGetsTheLightCheck) {
  const std::vector<std::pair<const char*, std::function<void(QuorvaneModel&)>>> busyWays{
      {"busy", [](QuorvaneModel& m) { m.busy = true; }},
      {"desk request", [](QuorvaneModel& m) { m.processingDeskRequest = true; }},
      {"apply preview", [](QuorvaneModel& m) { m.applyPreviewScreens = std::vector<Screen>{}; }},
      {"settings preview", [this](QuorvaneModel&) { settings_->preview = true; }},
      {"drag", [](QuorvaneModel& m) { m.dragStart = {{"mac-a/A1", Frame{}}}; }},
  };
  for (const auto& [name, makeBusy] : busyWays) {
    SCOPED_TRACE(name);
    auto& m = model();
    makeBusy(m);
    check(m, 1000, true);
    EXPECT_EQ(operations(), std::vector<std::string>{"inventory"});
    EXPECT_EQ(m.latestObservedScreens->size(), 1u);
    EXPECT_TRUE(m.screens->empty());
    EXPECT_TRUE(m.snapshots.empty());
    EXPECT_FALSE(m.loadedConnectionRecord);
    EXPECT_FALSE(m.checkingConnections);
    EXPECT_EQ(events("observation").back(), "defer/busy");
  }
}

TEST_F(ConnectionCheck, AFullReadIsDueEveryThirtySecondsOrWhenOwed) {
  auto& m = model();
  check(m, 1000);
  EXPECT_EQ(operations(), std::vector<std::string>{"snapshot"});
  EXPECT_EQ(m.screens->size(), 1u);
  EXPECT_TRUE(m.loadedConnectionRecord);

  m.lastFullObservation = Date{1000};
  check(m, 1029.9);
  EXPECT_EQ(operations(), std::vector<std::string>{"inventory"});
  check(m, 1030);
  EXPECT_EQ(operations(), std::vector<std::string>{"snapshot"});
  m.lastFullObservation = Date{1000};
  m.geometryRefreshPending = true;
  check(m, 1001);
  EXPECT_EQ(operations(), std::vector<std::string>{"snapshot"});
  EXPECT_FALSE(m.geometryRefreshPending);
}

TEST_F(ConnectionCheck, AForcedCheckDuringARunningOneKeepsTheFullReadOwed) {
  auto& m = model();
  bool nested = false;
  duringRead_ = [&] {
    if (nested) return;
    nested = true;
    // Arrives while the first check reads; ends at its guard.
    (void)runConnectionCheck(m, Date{1000}, true, false);
  };
  check(m, 1000);
  EXPECT_TRUE(m.geometryRefreshPending);
}

TEST_F(ConnectionCheck, ARevisionChangeDuringTheReadTakesNothingIn) {
  auto& m = model();
  duringRead_ = [&] { ++m.revision; };
  check(m);
  EXPECT_TRUE(m.screens->empty());
  EXPECT_TRUE(m.snapshots.empty());
  EXPECT_EQ(events("observation").back(), "skip/stale");
}

TEST_F(ConnectionCheck, AFailingReadSaysSoOnlyOnACleanModel) {
  auto& m = model();
  failRead_ = true;
  m.status = std::string("before");
  check(m);
  EXPECT_EQ(m.status.get(), QuorvaneModel::recheckingStatus);

  m.status = std::string("editing");
  m.dirty = true;
  check(m);
  EXPECT_EQ(m.status.get(), "editing");
}

TEST_F(ConnectionCheck, AnUnreadableRecordEndsEveryFullCheckBeforeTheRead) {
  write("layout-connection.json", R"({"version":3,"target":"x","episode":{}})");
  auto& m = model();
  for (int tick = 0; tick < 2; ++tick) {
    check(m);
    EXPECT_TRUE(operations().empty());
    EXPECT_EQ(m.status.get(), QuorvaneModel::recheckingStatus);
  }
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(storage_) / "layout-connection.json"));
}

TEST_F(ConnectionCheck, AFollowerTakesObservationsInButNeverDecides) {
  auto& m = model("hub.sim");
  answers_["hub.sim"] = [](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
    if (request.operation == "desk") co_return RPCResponse{.ok = true, .desk = SharedDesk{.revision = "empty"}};
    co_return RPCResponse{.ok = true, .snapshot = makeSnapshot("hub", {makePrimaryScreen("hub", "H1", Frame{})})};
  };
  check(m);
  EXPECT_FALSE(m.snapshots.empty());
  EXPECT_TRUE(events("restore").empty());
  EXPECT_TRUE(chosen_.empty());
}

TEST_F(ConnectionCheck, TheSameDecisionIsRecordedOnce) {
  auto& m = model();
  check(m);
  check(m, 1001);
  check(m, 1002);
  EXPECT_EQ(events("restore").size(), 1u);
}

// Two ticks a quarter second apart on a calm, reliable desk: the monitor
// decides to adopt what it sees.
TEST_F(ConnectionCheck, AStableDeskIsAdoptedEvenWithoutAutomaticRestore) {
  auto& m = model();
  m.automaticRestore = false;
  check(m);
  clock_.advance(std::chrono::milliseconds(300));
  check(m, 1001);
  EXPECT_EQ(chosen_, std::vector<std::string>{"adopt"});
  EXPECT_EQ(m.attachmentBaseline->size(), 1u);
}

TEST_F(ConnectionCheck, AdoptingRemembersOnlyAnArrangementThatMoved) {
  struct Case {
    const char* name;
    double remembered;
    bool rewritten;
  };
  for (const auto& c : std::vector<Case>{{"1 point away", 1, false}, {"3 points away", 3, true}}) {
    SCOPED_TRACE(c.name);
    const Screen main = makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080});
    const Screen side = makeScreen("mac-a", "A2", Frame{1920, 0, 1000, 800});
    local_ = makeSnapshot("mac-a", {main, side});
    auto& m = model();
    Profile profile;
    profile.name = m.profileName;
    profile.positions = {{main.physicalID, main.frame}, {side.physicalID, Frame{1920, c.remembered, 1000, 800}}};
    const auto file = std::filesystem::relative(m.profileFile(m.profileName), storage_).string();
    write(file, json::encode(profile, DateForm::referenceSeconds));
    const auto before = *platform::readFileContents(m.profileFile(m.profileName).string());
    check(m);
    clock_.advance(std::chrono::milliseconds(300));
    check(m, 1001);
    ASSERT_EQ(chosen_.back(), "adopt");
    EXPECT_EQ(*platform::readFileContents(m.profileFile(m.profileName).string()) != before, c.rewritten);
  }
}

// Two observed screens with one physical ID cannot be remembered: the
// remembered file stays as it was and the check's recovery runs.
TEST_F(ConnectionCheck, AFailingAdoptionRechecksAndKeepsTheRememberedFile) {
  const Screen main = makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080});
  Screen twin = makeScreen("mac-a", "A2", Frame{1920, 0, 1000, 800});
  twin.physicalID = main.physicalID;
  local_ = makeSnapshot("mac-a", {main, twin});
  auto& m = model();
  Profile profile;
  profile.name = m.profileName;
  profile.positions = {{main.physicalID, main.frame}, {"elsewhere", Frame{5000, 0, 1000, 800}}};
  write(std::filesystem::relative(m.profileFile(m.profileName), storage_).string(),
        json::encode(profile, DateForm::referenceSeconds));
  const auto before = *platform::readFileContents(m.profileFile(m.profileName).string());
  check(m);
  clock_.advance(std::chrono::milliseconds(300));
  check(m, 1001);
  ASSERT_EQ(chosen_, std::vector<std::string>{"adopt"});
  EXPECT_EQ(*platform::readFileContents(m.profileFile(m.profileName).string()), before);
  EXPECT_EQ(m.status.get(), QuorvaneModel::recheckingStatus);
}

// A change whose original monitors are all back, held for a second: the
// monitor decides to restore the remembered arrangement.
TEST_F(ConnectionCheck, ARestoreAppliesTheRememberedArrangementUnlessTheSettingsFailed) {
  struct Case {
    const char* name;
    DisplaySettingsModel::ReconnectOutcome outcome;
    size_t applies;
    size_t snapshotReads;
  };
  using Outcome = DisplaySettingsModel::ReconnectOutcome;
  for (const auto& c : std::vector<Case>{{"settings failed", Outcome::failed, 0, 0},
                                         {"settings unchanged", Outcome::unchanged, 1, 0},
                                         {"settings applied", Outcome::applied, 1, 1}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(std::filesystem::path(storage_) / "layout-connection.json");
    applied_.clear();
    notedApplies_.clear();
    chosen_.clear();
    auto& m = model();
    settings_->reconnect = c.outcome;
    Profile profile;
    profile.name = m.profileName;
    profile.positions = {{local_.localScreens[0].physicalID, local_.localScreens[0].frame}};
    write(std::filesystem::relative(m.profileFile(m.profileName), storage_).string(),
          json::encode(profile, DateForm::referenceSeconds));
    check(m);
    m.observationMonitor.original = m.observationMonitor.topology;
    clock_.advance(std::chrono::milliseconds(1100));
    check(m, 1002);
    ASSERT_EQ(chosen_, std::vector<std::string>{"restore"});
    ASSERT_EQ(applied_.size(), c.applies);
    const auto sent = operations();
    EXPECT_EQ(static_cast<size_t>(std::count(sent.begin(), sent.end(), "snapshot")), c.snapshotReads + 1);
    EXPECT_FALSE(m.autoRestorePending);
    EXPECT_FALSE(m.isRestoringLayout);
    EXPECT_FALSE(LayoutRestoreActivity::current(m.storage));
    if (c.applies == 0) continue;
    const auto& request = applied_.front();
    EXPECT_FALSE(request.remember);
    EXPECT_TRUE(request.preserveMatchingDiagnostic);
    EXPECT_FALSE(request.allowUnresolvedConnectionReturn);
    EXPECT_FALSE(request.temporaryConnectionRepair);
    EXPECT_EQ(request.expectedProfileData, *platform::readFileContents(m.profileFile(m.profileName).string()));
    EXPECT_TRUE(restoringDuringApply_);
    ASSERT_TRUE(markerDuringApply_);
    EXPECT_EQ(markerDuringApply_->size(), 36u);
    EXPECT_EQ(notedApplies_, std::vector<bool>{false});
    EXPECT_FALSE(m.pendingNotice.get());
  }
}

// An unknown external arrived while a remembered monitor stays away: the
// monitor first asks the display settings to restore, then, once the desk
// has held still again, for a repair of the returning externals.
class ConnectionCheckUnknownExternal : public ConnectionCheck {
 protected:
  QuorvaneModel& unknownExternalModel(bool mainRemembered = true) {
    const Screen main = makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080});
    local_ = makeSnapshot("mac-a", {main, makeScreen("mac-a", "E2", Frame{1920, 0, 1000, 800})});
    auto& m = model();
    Profile profile;
    profile.name = m.profileName;
    profile.positions = {{"gone-physical", Frame{-1000, 0, 1000, 800}}};
    if (mainRemembered) profile.positions[main.physicalID] = main.frame;
    write(std::filesystem::relative(m.profileFile(m.profileName), storage_).string(),
          json::encode(profile, DateForm::referenceSeconds));
    check(m);
    LayoutObservationMonitor::Keys original{"gone-physical|mac-a/gone"};
    for (const auto& key : *m.observationMonitor.topology) {
      if (LayoutObservationMonitor::physical(key) == main.physicalID) original.insert(key);
    }
    m.observationMonitor.original = original;
    return m;
  }
};

TEST_F(ConnectionCheckUnknownExternal, RestoringDisplaySettingsHoldsTheActivityAndOwesAFullRead) {
  for (const auto outcome : {DisplaySettingsModel::ReconnectOutcome::unchanged,
                             DisplaySettingsModel::ReconnectOutcome::failed}) {
    SCOPED_TRACE(outcome == DisplaySettingsModel::ReconnectOutcome::failed ? "failed" : "unchanged");
    std::filesystem::remove(std::filesystem::path(storage_) / "layout-connection.json");
    chosen_.clear();
    applied_.clear();
    auto& m = unknownExternalModel();
    settings_->reconnect = outcome;
    bool restoringDuring = false;
    std::optional<std::string> markerDuring;
    settings_->duringReconnect = [&] {
      restoringDuring = m.isRestoringLayout;
      markerDuring = LayoutRestoreActivity::current(m.storage);
    };
    m.geometryRefreshPending = false;
    clock_.advance(std::chrono::milliseconds(1100));
    check(m, 1002);
    ASSERT_EQ(chosen_, std::vector<std::string>{"restoreSettings"});
    EXPECT_TRUE(applied_.empty());
    EXPECT_TRUE(restoringDuring);
    ASSERT_TRUE(markerDuring);
    EXPECT_EQ(markerDuring->size(), 36u);
    EXPECT_TRUE(m.geometryRefreshPending);
    EXPECT_FALSE(m.isRestoringLayout);
    EXPECT_FALSE(LayoutRestoreActivity::current(m.storage));
    // Settings that could not be restored leave no temporary repair to try.
    EXPECT_EQ(m.observationMonitor.temporaryRepairAttempted,
              outcome == DisplaySettingsModel::ReconnectOutcome::failed);
  }
}

// Without a remembered monitor still in place nothing tells where the
// externals belong in the saved arrangement: the repair is held back.
TEST_F(ConnectionCheckUnknownExternal, ARepairWithoutAnAnchorAppliesNothing) {
  auto& m = unknownExternalModel(false);
  clock_.advance(std::chrono::milliseconds(1100));
  check(m, 1002);
  ASSERT_EQ(chosen_, std::vector<std::string>{"restoreSettings"});
  for (int tick = 0; tick < 3 && chosen_.size() < 2; ++tick) {
    clock_.advance(std::chrono::milliseconds(1100));
    check(m, 1004 + 2 * tick);
  }
  ASSERT_EQ(chosen_, (std::vector<std::string>{"restoreSettings", "repair"}));
  EXPECT_EQ(m.error.get(), std::optional<std::string>("외장 위치의 기준을 확인할 수 없어 자동 복원을 보류했습니다."));
  EXPECT_TRUE(applied_.empty());
  EXPECT_FALSE(m.isRestoringLayout);
}

TEST(RotationChange, OnlyATurnOfTheSameHelperBackedDisplaysCounts) {
  Screen turned = makeScreen("mac-a", "A1", Frame{0, 0, 1920, 1080});
  turned.rotationDegrees = 0;
  Screen after = turned;
  after.rotationDegrees = 90;
  Screen other = makeScreen("mac-a", "A2", Frame{1920, 0, 1000, 800});
  Screen helperless = after;
  helperless.helperAvailable = false;
  Screen unknown = after;
  unknown.rotationDegrees.reset();

  EXPECT_TRUE(QuorvaneModel::rotationChanged({after}, {turned}));
  EXPECT_FALSE(QuorvaneModel::rotationChanged({after, other}, {turned}));
  EXPECT_FALSE(QuorvaneModel::rotationChanged({after}, {turned, other}));
  EXPECT_FALSE(QuorvaneModel::rotationChanged({helperless}, {turned}));
  EXPECT_FALSE(QuorvaneModel::rotationChanged({unknown}, {turned}));
  EXPECT_FALSE(QuorvaneModel::rotationChanged({turned}, {turned}));
}

TEST_F(ConnectionCheck, DeskScreensAreTheInputWithoutAReliableLocalObservation) {
  auto& m = model();
  const std::vector<Screen> list{makeScreen("mac-x", "X1", Frame{})};
  m.observedReliable = false;
  EXPECT_EQ(m.connectedDeskScreens(list), list);
  m.observedReliable = true;
  m.snapshots = {{"mac-a", local_}};
  m.addresses = {{"mac-a", "a.sim"}};
  EXPECT_EQ(m.connectedDeskScreens(list), list);
}

}  // namespace
}  // namespace tw::testing
