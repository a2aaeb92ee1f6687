#include "controller/model/quorvane_model.hpp"

#include <gtest/gtest.h>

#include "controller/settings/display_settings_model.hpp"
#include "base/date.hpp"
#include "controller/model/testing_model.hpp"
#include "platform/mac/services/defaults.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"

namespace tw::testing {
namespace {

Screen modelScreen(const std::string& device, const std::string& uuid, bool connected = true) {
  Screen screen;
  screen.device = device;
  screen.uuid = uuid;
  screen.physicalID = "phys-" + uuid;
  screen.name = "Display " + uuid;
  screen.macName = device;
  screen.frame = Frame{0, 0, 1920, 1080};
  screen.localFrame = screen.frame;
  if (!connected) screen.connected = false;
  return screen;
}

std::string pendingEditJson(std::vector<Screen> screens, bool withCancelRequested = true) {
  PendingDeskEdit pending;
  pending.address = "hub@coordinator.sim";
  pending.edit.id = "7E57ED17-0000-4000-8000-000000000001";
  pending.edit.baseRevision = "r1";
  pending.edit.screens = std::move(screens);
  pending.createdAt = Date{100};
  pending.baseline = pending.edit.screens;
  auto encoded = json::Json::parse(json::encode(pending, DateForm::referenceSeconds));
  if (!withCancelRequested) encoded.erase("cancelRequested");
  return encoded.dump();
}

std::string preferencesJson(const std::string& aliases) {
  return R"({"name":"책상","positions":{},"aliases":)" + aliases +
         R"(,"peers":[{"id":"p1","label":"Mac B","address":"twsim-b@mac-b.sim"}],"updatedAt":10})";
}

// The display settings model of a test, with a pending operation it sets.
class StubSettingsModel final : public DisplaySettingsModel {
 public:
  using DisplaySettingsModel::DisplaySettingsModel;
  bool hasPendingOperation() const override { return pending; }
  bool pending = false;
};

TEST_F(ModelTest, EmptyStorageGivesTheInitialStateAndWritesNothing) {
  auto& model = make();
  EXPECT_EQ(model.status.get(), "연결된 화면을 불러와 주세요.");
  EXPECT_EQ(model.contactRecoveryGeneration, -1);
  EXPECT_FALSE(model.coordinatorAddress);
  EXPECT_TRUE(model.automaticRestore.get());
  EXPECT_EQ(model.zoom.get(), 1.0);
  EXPECT_EQ(model.canvasBounds.get(), (Frame{-300, -300, 5000, 3000}));
  EXPECT_EQ(model.profileName.get(), "내 책상");
  EXPECT_EQ(model.lastApplyOutcome, "applied");
  EXPECT_TRUE(model.observationComplete);
  EXPECT_TRUE(model.observedReliable);
  EXPECT_EQ(model.lastFullObservation, QuorvaneModel::distantPast);
  EXPECT_FALSE(model.busy.get());
  EXPECT_FALSE(model.pendingDeskEdit);
  EXPECT_TRUE(model.pendingTransactionCleanup.empty());
  EXPECT_EQ(model.storage, std::filesystem::path(storage_));
  EXPECT_EQ(model.pendingDeskEditFile(), std::filesystem::path(storage_) / "pending-desk-edit.json");
  EXPECT_TRUE(storedFiles().empty());

  auto& client = make(true);
  EXPECT_EQ(client.coordinatorAddress, std::optional<std::string>(""));
  EXPECT_EQ(client.pendingDeskEditFile(), std::filesystem::path(storage_) / "window-pending-desk-edit.json");
  EXPECT_TRUE(storedFiles().empty());
}

TEST_F(ModelTest, DeskLinkGivesTheCoordinatorOnlyAsAnObjectOfTexts) {
  const struct {
    const char* file;
    std::optional<std::string> coordinator;
  } cases[] = {
      {R"({"address":"m3.sim"})", "m3.sim"},  {R"({"address":"m3.sim","port":22})", std::nullopt},
      {R"({"host":"m3.sim"})", std::nullopt}, {R"({"address":"m3.)", std::nullopt},
      {R"(["m3.sim"])", std::nullopt},
  };
  for (const auto& row : cases) {
    write("desk-link.json", row.file);
    EXPECT_EQ(make().coordinatorAddress, row.coordinator) << row.file;
  }
  write("desk-link.json", R"({"address":"m3.sim"})");
  EXPECT_EQ(make(false, "other.sim").coordinatorAddress, std::optional<std::string>("other.sim"));
  EXPECT_EQ(make(true).coordinatorAddress, std::optional<std::string>("m3.sim"));
}

TEST_F(ModelTest, PreferencesGiveTrimmedAliasesPeersAndTheProfileName) {
  write("preferences.json", preferencesJson(R"({"k1":"\u3000Studio\n","k2":" \t"})"));
  auto& model = make();
  const std::map<std::string, std::string> expected{{"k1", "Studio"}};
  EXPECT_EQ(model.aliases.get(), expected);
  EXPECT_EQ(model.baselineAliases, expected);
  EXPECT_EQ(model.profileName.get(), "책상");
  ASSERT_EQ(model.peers->size(), 1u);
  EXPECT_EQ(model.peers->front().address, "twsim-b@mac-b.sim");

  // A damaged file changes nothing at all.
  write("preferences.json", preferencesJson(R"({"k1":"Studio"})").substr(0, 40));
  EXPECT_TRUE(make().aliases->empty());
  write("preferences.json", "[" + preferencesJson(R"({"k1":"Studio"})") + "]");
  EXPECT_EQ(make().profileName.get(), "내 책상");
}

TEST_F(ModelTest, TransactionCleanupIsTakenUpOnlyByAController) {
  write("transaction-cleanup.json", R"([{"address":"twsim-b@mac-b.sim","token":"T1"}])");
  EXPECT_EQ(make().pendingTransactionCleanup, (std::vector<AppliedStep>{{"twsim-b@mac-b.sim", "T1"}}));
  EXPECT_TRUE(make(true).pendingTransactionCleanup.empty());
  write("transaction-cleanup.json", R"({"address":"twsim-b@mac-b.sim","token":"T1"})");
  EXPECT_TRUE(make().pendingTransactionCleanup.empty());
}

TEST_F(ModelTest, AutomaticRestoreStartsFromTheStoredBoolOnly) {
  auto defaults = AppBuildScope::policyDefaults(AppBundle::main());
  ASSERT_TRUE(defaults.setBool("automaticRestore", false));
  EXPECT_FALSE(make().automaticRestore.get());
  ASSERT_TRUE(defaults.set("automaticRestore", platform::UserDefaults::Value{{"string", "no"}}));
  EXPECT_TRUE(make().automaticRestore.get());
}

TEST_F(ModelTest, ASettingsClientResumesFollowingItsPendingDeskEdit) {
  write("window-pending-desk-edit.json", pendingEditJson({modelScreen("mac-a", "S1"), modelScreen("mac-b", "S2")}));
  auto& client = make(true, "argument.sim");
  ASSERT_TRUE(client.pendingDeskEdit);
  EXPECT_TRUE(client.busy.get());
  EXPECT_EQ(client.status.get(), "다른 Mac에서 적용 결과를 확인하고 있습니다.");
  EXPECT_EQ(client.pendingNotice.get(), std::optional<std::string>("다른 Mac에서 적용 결과를 확인하고 있습니다."));
  EXPECT_EQ(client.coordinatorAddress, std::optional<std::string>("hub@coordinator.sim"));
  EXPECT_FALSE(client.showsRememberedDisplays.get());
  EXPECT_EQ(client.selection.get(), std::optional<std::string>("mac-a/S1"));
  EXPECT_EQ(client.screens->size(), 2u);
  EXPECT_TRUE(client.editingLocked({}));

  // The controller keeps a file of its own and does not follow the client's edit.
  auto& controller = make();
  EXPECT_FALSE(controller.pendingDeskEdit);
  EXPECT_FALSE(controller.busy.get());

  // A record without one of its required keys is no pending edit.
  write("window-pending-desk-edit.json", pendingEditJson({modelScreen("mac-a", "S1")}, false));
  auto& unlocked = make(true);
  EXPECT_FALSE(unlocked.pendingDeskEdit);
  EXPECT_FALSE(unlocked.editingLocked({}));

  write("window-pending-desk-edit.json",
        pendingEditJson({modelScreen("mac-a", "S1"), modelScreen("mac-b", "S2", false)}));
  EXPECT_TRUE(make(true).showsRememberedDisplays.get());
}

TEST_F(ModelTest, RestoreTitleOfAFollowerDependsOnItsPendingWork) {
  StubSettingsModel* settings = nullptr;
  auto environment = this->environment();
  environment.makeSettingsModel = [&settings](QuorvaneModel& owner) {
    auto made = std::make_unique<StubSettingsModel>(&owner);
    settings = made.get();
    return made;
  };
  auto& model = make(false, "hub.sim", std::move(environment));
  EXPECT_EQ(model.layoutApplyTitle(), "배치 적용");
  model.isRestoringLayout = true;
  EXPECT_EQ(model.layoutApplyTitle(), "배치 복구중");
  ASSERT_NE(settings, nullptr);
  settings->pending = true;
  EXPECT_EQ(model.layoutApplyTitle(), "배치 적용");
  settings->pending = false;
  model.pendingDeskEdit = PendingDeskEdit{};
  EXPECT_EQ(model.layoutApplyTitle(), "배치 적용");

  // Without a coordinator this Mac's own restore always shows.
  model.coordinatorAddress.reset();
  settings->pending = true;
  EXPECT_EQ(model.layoutApplyTitle(), "배치 복구중");
}

TEST_F(ModelTest, CanvasDrawsTheFirstPreviewAndAnimatesOnlyOnceTheEditorAppeared) {
  auto& model = make();
  model.screens = {modelScreen("mac-a", "S1")};
  EXPECT_EQ(model.canvasScreens(), model.screens.get());
  model.connectionPreviewScreens = std::vector<Screen>{modelScreen("mac-a", "C")};
  model.applyPreviewScreens = std::vector<Screen>{modelScreen("mac-a", "A")};
  EXPECT_EQ(model.canvasScreens().front().uuid, "A");

  model.layoutAnimationDuration = 0.6;
  EXPECT_FALSE(model.canvasAnimation());
  model.animationEnabled = true;
  EXPECT_EQ(model.canvasAnimation(), Animation::easeInOut(0.6));
  model.releaseAlignmentAnimation = true;
  EXPECT_EQ(model.canvasAnimation(), Animation::easeOut(0.6));
  model.reduceMotion = true;
  EXPECT_FALSE(model.canvasAnimation());
}

TEST_F(ModelTest, EveryWriteNotifiesBeforeTheValueChangesWithItsScopesHint) {
  auto& model = make();
  std::vector<double> seenBefore;
  int changed = 0;
  QObject::connect(&model, &QuorvaneModel::willChange, [&] { seenBefore.push_back(model.zoom.get()); });
  QObject::connect(&model, &QuorvaneModel::zoomChanged, [&] { ++changed; });

  model.zoom = 2.0;
  model.zoom = 2.0;
  EXPECT_EQ(seenBefore, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(model.zoom.hint(), AnimationHint());

  const auto outer = AnimationHint::animated(Animation::easeOut(0.3));
  model.withAnimation(outer, [&] {
    model.withAnimation(AnimationHint::disabled(), [&] { model.zoom = 3.0; });
    EXPECT_EQ(model.zoom.hint(), AnimationHint::disabled());
    model.aliases.modify([](auto& aliases) {
      aliases["k1"] = "A";
      aliases["k2"] = "B";
    });
  });
  EXPECT_EQ(model.aliases.hint(), outer);
  EXPECT_EQ(seenBefore.size(), 4u);
}

TEST_F(ModelTest, EditingIsLockedByWorkPreviewsAndForeignRemoteTransactions) {
  auto& model = make();
  auto owner = RemoteControlTaskScope::begin({});
  auto other = RemoteControlTaskScope::begin({});
  ASSERT_TRUE(owner && other);
  EXPECT_FALSE(model.editingLocked({}));

  model.busy = true;
  EXPECT_TRUE(model.editingLocked(owner->context()));
  model.busy = false;
  model.applyPreviewScreens = std::vector<Screen>{};
  EXPECT_TRUE(model.editingLocked({}));
  model.applyPreviewScreens = std::nullopt;

  model.remoteTransactionID = owner->id();
  EXPECT_TRUE(model.editingLocked({}));
  EXPECT_TRUE(model.editingLocked(other->context()));
  EXPECT_FALSE(model.editingLocked(owner->context()));
  const auto leftBehind = owner->context();
  owner = RemoteControlTaskScope::begin({});  // the owning execution ends
  EXPECT_TRUE(model.editingLocked(leftBehind));
}

// The user defaults and the bus of the test's own simulated Mac.
TEST_F(ModelTest, AControllerStoresAutomaticRestoreQuietlyAndASettingsClientAnnouncesEveryWrite) {
  const auto bus = platform::notificationBusFolder();
  ASSERT_TRUE(bus);
  platform::DistributedCenter listener(*bus, clock_);
  std::vector<platform::DistributedNotification> heard;
  ASSERT_TRUE(listener.observe("com.vesk.Quorvane.powerPolicyChanged", [&](const auto& n) { heard.push_back(n); }));
  const auto stored = [] { return AppBuildScope::policyDefaults(AppBundle::main()).boolValue("automaticRestore"); };

  auto& controller = make();
  controller.automaticRestore = false;
  EXPECT_EQ(stored(), std::optional<bool>(false));
  drain();
  EXPECT_TRUE(heard.empty());

  auto environment = this->environment();
  environment.bundle = settingsClientBundle(root_.path().toStdString() + "/Client.app");
  auto& client = make(true, std::nullopt, std::move(environment));
  const auto clientStored = [&] {
    return AppBuildScope::policyDefaults(client.environment().bundle).boolValue("automaticRestore");
  };
  client.automaticRestore = true;
  ASSERT_TRUE(spinUntil([&] { return heard.size() == 1; }));
  EXPECT_EQ(clientStored(), std::optional<bool>(true));
  client.automaticRestore = true;
  ASSERT_TRUE(spinUntil([&] { return heard.size() == 2; }));
  for (const auto& notification : heard) {
    EXPECT_FALSE(notification.object);
    EXPECT_TRUE(notification.userInfo.empty());
  }
  drain();
  EXPECT_EQ(heard.size(), 2u);
}

}  // namespace
}  // namespace tw::testing

namespace tw::testing {
namespace {

TEST_F(ModelTest, TheSettingsModelReachesTheHelpersThroughTheModelsRoute) {
  auto& model = make();
  scripted_.push_back([](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
    co_return Unexpected{ModelError(RemoteFailure::offline)};
  });
  auto replies = start(model.displaySettings().requests(
      {{"", RPCRequest{.operation = "displaySettings"}}, {"b.sim", RPCRequest{.operation = "displaySettings"}}}));
  drain();
  ASSERT_TRUE(*replies);
  ASSERT_EQ(routed_.size(), 2u);
  EXPECT_EQ(routed_[0].second.protocolVersion, 2);
  EXPECT_EQ((**replies)[0].error, "offline");
  EXPECT_TRUE((**replies)[1].response);
  EXPECT_EQ(model.displaySettings().file(), std::filesystem::path(storage_) / "text-size-preferences.json");
}

}  // namespace
}  // namespace tw::testing
