#include <gtest/gtest.h>

#include "controller/settings/display_settings_model.hpp"
#include "controller/settings/testing_settings_owner.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

using testing::sizedDisplay;
using testing::settingsDisplay;
using testing::SettingsModelTest;
using Answer = testing::FakeSettingsOwner::Answer;

// A model whose revert and shared-edit follow-up only count their calls.
class CountingSettings : public DisplaySettingsModel {
 public:
  using DisplaySettingsModel::DisplaySettingsModel;
  QCoro::Task<> revert(bool cleanupOnly) override {
    reverts.push_back(cleanupOnly);
    co_return;
  }
  QCoro::Task<> recoverSharedRequest() override {
    ++recoveries;
    co_return;
  }
  std::vector<bool> reverts;
  int recoveries = 0;
};

// The settings after `delay` seconds, from copies of its own.
QCoro::Task<Expected<RPCResponse, HelperFailure>> settingsAfter(const platform::Clock& clock,
                                                                std::vector<DisplaySettingsInventory> settings,
                                                                int delay) {
  if (delay > 0) {
    auto sleep = platform::ClockSleep::forDuration(clock, std::chrono::seconds(delay));
    co_await std::move(sleep);
  }
  co_return RPCResponse{.ok = true, .settings = settings};
}

// Answers "displaySettings" with `settings` after `delay` seconds. The answer
// may be replaced while one of its calls sleeps, so the call keeps no
// reference to the answer's captures.
Answer settingsAnswer(const platform::Clock& clock, std::vector<DisplaySettingsInventory> settings, int delay = 0) {
  return [&clock, settings, delay](std::string, RPCRequest) { return settingsAfter(clock, settings, delay); };
}

Answer failingAnswer(std::string message) {
  return [message](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, HelperFailure>> {
    co_return Unexpected{HelperFailure(QuorvaneError(message))};
  };
}

class RefreshTest : public SettingsModelTest {
 protected:
  CountingSettings& counting() {
    model_.reset();
    auto made = std::make_unique<CountingSettings>(owner_.get());
    auto& result = *made;
    model_ = std::move(made);
    return result;
  }
  // This Mac's display, accepted at its large mode, is then seen at its
  // small one, changed outside this system.
  void changeModeOutside(DisplaySettingsModel& model) {
    owner_->answers[""] = settingsAnswer(clock_, {sizedDisplay("a/1", true, 1)});
    refresh(model);
    model.noteAppliedObservation();
    owner_->answers[""] = settingsAnswer(clock_, {sizedDisplay("a/1", true, 2)});
    refresh(model);
  }
  void refresh(DisplaySettingsModel& model, bool force = true) {
    auto done = start([](DisplaySettingsModel& m, bool f) -> QCoro::Task<bool> {
      co_await m.refresh(f);
      co_return true;
    }(model, force));
    ASSERT_TRUE(finish(done, std::chrono::seconds(1)));
  }
};

TEST_F(RefreshTest, OneRefreshAtATimeUnlessForcedAndAStaleOneOnlyReportsItself) {
  auto& model = make();
  owner_->answers[""] = settingsAnswer(clock_, {settingsDisplay("a/1")}, 10);
  auto first = start([](DisplaySettingsModel& m) -> QCoro::Task<bool> {
    co_await m.refresh(false);
    co_return true;
  }(model));
  drain();
  ASSERT_EQ(owner_->routed.size(), 1u);
  EXPECT_EQ(owner_->routed[0].first, "");
  EXPECT_EQ(json::encode(owner_->routed[0].second), R"({"operation":"displaySettings","protocolVersion":2})");
  EXPECT_TRUE(model.isRefreshing);

  refresh(model, false);
  EXPECT_EQ(owner_->routed.size(), 1u) << "an unforced call while one runs sends nothing";

  owner_->answers[""] = settingsAnswer(clock_, {settingsDisplay("a/2")}, 1);
  auto second = start([](DisplaySettingsModel& m) -> QCoro::Task<bool> {
    co_await m.refresh(true);
    co_return true;
  }(model));
  ASSERT_TRUE(finish(second, std::chrono::seconds(1)));
  EXPECT_EQ(owner_->routed.size(), 2u);
  EXPECT_EQ(model.inventories()[0].screenID, "a/2");
  ASSERT_TRUE(finish(first, std::chrono::seconds(1)));
  EXPECT_EQ(model.inventories()[0].screenID, "a/2") << "the stale refresh publishes nothing";
  EXPECT_EQ(model.observedInventories()[0].screenID, "a/2");
  EXPECT_FALSE(model.isRefreshing);
  EXPECT_EQ(owner_->settingsEvents(), (std::vector<std::string>{"complete/refresh", "skip/stale"}));
}

TEST_F(RefreshTest, EveryFailingMacHasItsLineAndTheOthersStillPublish) {
  Screen unaskable;
  unaskable.device = "mac-z";
  unaskable.uuid = "Z";
  owner_->screenList = {unaskable};
  owner_->peerList = {Peer("b", "b.sim"), Peer("c", "c.sim")};
  struct Case {
    const char* what;
    std::map<std::string, Answer> answers;
    std::optional<std::string> error;
    size_t displays;
    bool complete;
  };
  const auto noSettings = [](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, HelperFailure>> {
    co_return RPCResponse{.ok = true};
  };
  const Case cases[] = {
      {"this Mac without settings",
       {{"", noSettings}, {"b.sim", settingsAnswer(clock_, {})}, {"c.sim", settingsAnswer(clock_, {})}},
       "이 Mac: 이 Mac의 도우미를 업데이트해 주세요.",
       0,
       false},
      {"two failing Macs",
       {{"", settingsAnswer(clock_, {settingsDisplay("a/1")})},
        {"b.sim", failingAnswer("첫째")},
        {"c.sim", failingAnswer("둘째")}},
       "b.sim: 첫째\nc.sim: 둘째",
       1,
       false},
      {"every Mac answering",
       {{"", settingsAnswer(clock_, {settingsDisplay("a/1")})},
        {"b.sim", settingsAnswer(clock_, {settingsDisplay("b/1")})},
        {"c.sim", settingsAnswer(clock_, {})}},
       std::nullopt,
       2,
       true},
  };
  auto& model = make();
  for (const auto& c : cases) {
    owner_->answers = c.answers;
    refresh(model);
    EXPECT_EQ(model.error(), c.error) << c.what;
    EXPECT_EQ(model.inventories().size(), c.displays) << c.what;
    EXPECT_EQ(model.sharedInventoryComplete, c.complete) << c.what;
  }
  // A connected screen of an askable Mac that no Mac reported.
  owner_->screenList[0].helperAvailable = true;
  refresh(model);
  EXPECT_FALSE(model.sharedInventoryComplete);
  EXPECT_EQ(model.routes, (std::map<std::string, std::string>{{"a/1", ""}, {"b/1", "b.sim"}}));
}

TEST_F(RefreshTest, WhileBusyOrPreviewingOnlyTheObservedDisplaysFollow) {
  auto& model = counting();
  owner_->answers[""] = settingsAnswer(clock_, {settingsDisplay("a/1")});
  refresh(model);
  model.setRoleDrafts({{"a/1", DisplaySettingsChange{.displayUUID = "a/1", .role = "main"}}});
  model.setError("kept");
  const auto drafts = model.roleDrafts();
  owner_->answers[""] = settingsAnswer(clock_, {settingsDisplay("a/2")});
  for (const bool busy : {true, false}) {
    model.setBusy(busy);
    model.previewSteps = busy ? std::vector<AppliedStep>{} : std::vector<AppliedStep>{{"", "T"}};
    model.setRecovering(!busy);
    refresh(model);
    EXPECT_EQ(model.observedInventories()[0].screenID, "a/2");
    EXPECT_EQ(model.inventories()[0].screenID, "a/1");
    EXPECT_EQ(model.routes.begin()->first, "a/1");
    EXPECT_EQ(model.error(), "kept");
    EXPECT_EQ(model.roleDrafts(), drafts);
  }
  EXPECT_EQ(model.reverts, (std::vector<bool>{false})) << "recovering and not busy reverts";
}

TEST_F(RefreshTest, DraftsOfVanishedDisplaysAreDroppedAndThePendingEditFollowed) {
  auto& model = counting();
  auto virtualDisplay = settingsDisplay("a/V");
  virtualDisplay.isVirtual = true;
  owner_->answers[""] = settingsAnswer(clock_, {settingsDisplay("a/1"), virtualDisplay});
  model.setRoleDrafts({{"a/V", DisplaySettingsChange{.displayUUID = "a/V", .role = "extended"}}});
  refresh(model);
  EXPECT_EQ(model.roleDrafts().size(), 1u) << "a virtual display still observed keeps its draft";
  EXPECT_FALSE(model.notice());
  ASSERT_EQ(model.inventories().size(), 1u);

  model.setRoleDrafts({{"gone", DisplaySettingsChange{.displayUUID = "gone", .role = "main"}},
                       {"a/1", DisplaySettingsChange{.displayUUID = "a/1", .role = "main"}}});
  model.pendingShared = PendingShared{"hub", DeskEdit{}};
  refresh(model);
  EXPECT_EQ(model.roleDrafts().size(), 1u);
  EXPECT_TRUE(model.roleDrafts().contains("a/1"));
  EXPECT_EQ(model.notice(), "연결이 바뀌어 사라진 화면의 사용 방식 변경을 취소했습니다.");
  EXPECT_EQ(model.recoveries, 1);
}

TEST_F(RefreshTest, TheFirstRefreshLoadsThePreferencesOnceAndSeedsTheTarget) {
  owner_->answers[""] = settingsAnswer(clock_, {sizedDisplay("a/1", true, 2)});
  write("text-size-preferences.json", R"({"individualDisplayIDs":["x"],"individualModeKeys":{"x":"k"}})");
  auto& fromFile = make();
  refresh(fromFile);
  EXPECT_TRUE(fromFile.loaded);
  EXPECT_EQ(fromFile.committed.individualDisplayIDs, (CanonicalTextSet{"x"}));
  EXPECT_EQ(fromFile.preferences().targetMMPerPoint, 0.375) << "the default target of the shared displays";
  EXPECT_EQ(fromFile.committed.targetMMPerPoint, 0.375);
  EXPECT_FALSE(fromFile.hasUserDraft());
  EXPECT_EQ(*platform::readFileContents((owner_->storagePath / "text-size-preferences.json").string()),
            R"({"individualDisplayIDs":["x"],"individualModeKeys":{"x":"k"}})")
      << "the seeded target stays in memory";

  Profile profile;
  DisplayTextSizePreferences stored;
  stored.targetMMPerPoint = 0.25;
  profile.textSizePreferences = stored;
  owner_->profile = profile;
  auto& fromProfile = make();
  refresh(fromProfile);
  EXPECT_EQ(fromProfile.committed, stored);
  // Loaded once: a later change of the profile is not read again.
  owner_->profile.reset();
  refresh(fromProfile);
  EXPECT_EQ(fromProfile.committed, stored);
}

TEST_F(RefreshTest, AModeChangedOutsideIsAdoptedAfterTwoRefreshesAQuarterSecondApart) {
  auto& model = make();
  changeModeOutside(model);
  const auto profileFile = owner_->storagePath / "profiles" / "내 책상.json";
  EXPECT_FALSE(std::filesystem::exists(profileFile));
  clock_.advance(std::chrono::milliseconds(250));
  refresh(model);
  ASSERT_TRUE(std::filesystem::exists(profileFile));
  const auto stored = json::parse(*platform::readFileContents(profileFile.string()));
  ASSERT_TRUE(stored);
  const auto preferences = (*stored)["textSizePreferences"];
  const std::string key = model.key(model.inventories()[0]);
  EXPECT_EQ(preferences["individualDisplayIDs"], json::Json::array({key}));
  EXPECT_EQ(preferences["individualModeKeys"][key], "1280x720@2560x1440");
  EXPECT_TRUE(model.isIndividual(model.inventories()[0]));
}

TEST_F(RefreshTest, NothingIsAdoptedWhileTheDeskOrTheModelIsOccupied) {
  struct Case {
    const char* what;
    std::function<void(DisplaySettingsModel&, testing::FakeSettingsOwner&)> arrange;
    bool retried;
  };
  const Case cases[] = {
      {"another Mac coordinates", [](auto&, auto& owner) { owner.coordinator = "hub.sim"; }, false},
      {"a saved arrangement is held", [](auto&, auto& owner) { owner.preserves = true; }, true},
      {"submitting", [](auto& model, auto&) { model.submittingShared = true; }, false},
      {"executing", [](auto& model, auto&) { model.executingSharedID = "E"; }, false},
      {"the desk queue is worked", [](auto&, auto& owner) { owner.processing = true; }, false},
      {"the central model is busy", [](auto&, auto& owner) { owner.centralBusy = true; }, false},
      {"after an applied observation", [](auto& model, auto&) { model.noteAppliedObservation(); }, false},
  };
  for (const auto& c : cases) {
    model_.reset();
    owner_ = std::make_unique<testing::FakeSettingsOwner>(owner_->storagePath, clock_);
    auto& model = make();
    changeModeOutside(model);
    c.arrange(model, *owner_);
    for (int i = 0; i < 2; ++i) {
      clock_.advance(std::chrono::seconds(1));
      refresh(model);
    }
    EXPECT_FALSE(std::filesystem::exists(owner_->storagePath / "profiles")) << c.what;
    EXPECT_FALSE(model.isIndividual(model.inventories()[0])) << c.what;
    // Held for a saved arrangement, the same state is offered again later.
    EXPECT_EQ(!model.observationMonitor.accepted, c.retried) << c.what;
  }
}

TEST_F(RefreshTest, AFailedAdoptionShowsItsErrorAndIsOfferedAgain) {
  auto& model = make();
  changeModeOutside(model);
  // A file where the profiles folder should be makes the commit fail.
  write("profiles", "x");
  clock_.advance(std::chrono::seconds(1));
  refresh(model);
  ASSERT_TRUE(model.error());
  std::filesystem::remove(owner_->storagePath / "profiles");
  refresh(model);
  EXPECT_FALSE(model.error());
  EXPECT_TRUE(model.isIndividual(model.inventories()[0]));
}

TEST_F(RefreshTest, AnUnchangedQuickRefreshIsNotReportedAgain) {
  auto& model = make();
  owner_->answers[""] = settingsAnswer(clock_, {settingsDisplay("a/1")});
  refresh(model);
  refresh(model);
  ASSERT_EQ(owner_->settingsEvents(), (std::vector<std::string>{"complete/refresh"}));
  const auto event = owner_->recorderValue.snapshot()["events"].back();
  EXPECT_EQ(event["generation"], 1);
  EXPECT_EQ(event["counts"], (json::Json{{"editable", 1}, {"observed", 1}}));
  EXPECT_EQ(event["flags"], (json::Json{{"busy", false}, {"complete", true}, {"pending", false}, {"preview", false}}));
  EXPECT_TRUE(event["milliseconds"].contains("duration"));

  owner_->answers[""] = settingsAnswer(clock_, {settingsDisplay("a/1")}, 1);
  refresh(model);
  EXPECT_EQ(owner_->settingsEvents().size(), 2u) << "a refresh of 750 ms or more is reported";
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

TEST_F(RefreshTest, AShareableDeskIsSeededWithTheSizesTheDisplaysRun) {
  owner_->capabilities = {"shared-settings-v2"};
  owner_->answers[""] = settingsAnswer(clock_, {sizedDisplay("a/1", true, 2), sizedDisplay("b/1", false, 1)});
  owner_->coordinator = "hub.sim";
  auto& follower = make();
  refresh(follower);
  const auto profileFile = owner_->storagePath / "profiles" / "내 책상.json";
  EXPECT_FALSE(std::filesystem::exists(profileFile)) << "another Mac coordinates the desk";

  owner_->coordinator.reset();
  auto& model = make();
  refresh(model);
  ASSERT_TRUE(std::filesystem::exists(profileFile));
  // The two displays run different sizes: each keeps its mode as its own.
  EXPECT_EQ(model.committed.individualDisplayIDs.size(), 2u);
  EXPECT_EQ(model.committed.individualModeKeys.at(model.key(model.inventories()[0])), "1280x720@2560x1440");
  EXPECT_FALSE(model.error());
}

}  // namespace
}  // namespace tw
