#include <gtest/gtest.h>

#include <QRegularExpression>
#include <filesystem>

#include "controller/settings/display_settings_model.hpp"
#include "controller/settings/testing_scripted_macs.hpp"
#include "controller/settings/testing_settings_owner.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::MacScript;
using testing::sentTo;
using testing::sizedDisplay;
using testing::settingsDisplay;
using Addresses = std::vector<std::string>;

constexpr const char* kTokenMismatchText = "설정 작업 번호가 일치하지 않습니다.";
constexpr const char* kRetrying = " 복원 확인을 다시 시도하고 있습니다.";

// A model whose revert only counts its calls, with the cancel and the
// recovery wait in reach.
class PreviewingSettings : public DisplaySettingsModel {
 public:
  using DisplaySettingsModel::cancelSteps;
  using DisplaySettingsModel::DisplaySettingsModel;
  using DisplaySettingsModel::waitForRecovery;
  QCoro::Task<> revert(bool cleanupOnly) override {
    reverts.push_back(cleanupOnly);
    co_return;
  }
  std::vector<bool> reverts;
};

class PreviewTest : public testing::SettingsModelTest {
 protected:
  // `count` Macs ("", "b.sim", "c.sim"), one display each ("a/1", "b/1",
  // "c/1") running its large mode, each drafted to its small one, and each
  // helper previewing the change as asked.
  PreviewingSettings& desk(size_t count) {
    model_.reset();
    auto made = std::make_unique<PreviewingSettings>(owner_.get());
    auto& model = *made;
    model_ = std::move(made);
    const char* addresses[] = {"", "b.sim", "c.sim"};
    DisplaySettingsModel::Inventories displays;
    DisplaySettingsModel::RoleDrafts drafts;
    for (size_t i = 0; i < count; ++i) {
      const std::string id = std::string(1, static_cast<char>('a' + i)) + "/1";
      const auto after = sizedDisplay(id, i == 0, 2);
      displays.push_back(sizedDisplay(id, i == 0, 1));
      model.routes[id] = addresses[i];
      drafts[id] = DisplaySettingsChange{.displayUUID = id, .modeID = 2, .modeKey = after.currentMode()->stableKey()};
      macs_[addresses[i]] = MacScript{.displays = {after}, .previewed = {after}};
      if (i > 0) owner_->peerList.emplace_back(id, addresses[i]);
    }
    model.setInventories(displays);
    model.setObservedInventories(displays);
    model.setRoleDrafts(drafts);
    model.loaded = true;
    owner_->answers.clear();
    testing::scriptMacs(*owner_, clock_, macs_, [this](const std::string&) {
      if (!recoveryAtFirstPreview) recoveryAtFirstPreview = testing::fileText(recoveryPath());
    });
    return model;
  }

  void preview(DisplaySettingsModel& model, bool includeSizeChanges = false) {
    auto done = start([](DisplaySettingsModel& m, bool size) -> QCoro::Task<bool> {
      const ControlContext context;
      co_await m.preview(size, true, context);
      co_return true;
    }(model, includeSizeChanges));
    ASSERT_TRUE(finish(done, 1s));
  }

  std::filesystem::path recoveryPath() const { return owner_->storagePath / "settings-recovery.json"; }

  // Every way out but the recovery wait ends at rest, busy released.
  void expectRest(const DisplaySettingsModel& model) {
    EXPECT_FALSE(model.isBusy());
    EXPECT_FALSE(model.ownsBusy);
    EXPECT_FALSE(owner_->centralBusy);
    EXPECT_FALSE(model.isRecovering());
    EXPECT_TRUE(model.previewSteps.empty());
    EXPECT_FALSE(model.previewDeadline());
    EXPECT_TRUE(model.preconfirmedTokens.empty());
    EXPECT_FALSE(std::filesystem::exists(recoveryPath()));
  }

  std::map<std::string, MacScript> macs_;
  std::optional<std::string> recoveryAtFirstPreview;
};

TEST_F(PreviewTest, TwoMacsAcceptAndTheChangeIsKeptBeforeTheEarlierExpiry) {
  auto& model = desk(2);
  macs_["b.sim"].expiresIn = 40;
  std::vector<std::optional<Date>> deadlines;
  QObject::connect(&model, &DisplaySettingsModel::previewDeadlineChanged,
                   [&] { deadlines.push_back(model.previewDeadline()); });
  const auto drafts = model.roleDrafts();
  const Date started = now();
  preview(model);

  // The steps were on disk before the first request left.
  ASSERT_TRUE(recoveryAtFirstPreview);
  const auto steps = json::decode<std::vector<AppliedStep>>(*recoveryAtFirstPreview);
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->size(), 2u);
  const QRegularExpression upperUuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  std::vector<RPCRequest> previews;
  for (const auto& [address, request] : owner_->routed) {
    if (request.operation == "previewDisplaySettings") previews.push_back(request);
  }
  ASSERT_EQ(previews.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ((*steps)[i].address, i == 0 ? "" : "b.sim");
    EXPECT_TRUE(upperUuid.match(QString::fromStdString((*steps)[i].token)).hasMatch()) << (*steps)[i].token;
    EXPECT_EQ(previews[i].token, (*steps)[i].token);
    EXPECT_EQ(previews[i].settingsChanges,
              std::vector<DisplaySettingsChange>{drafts.at(i == 0 ? "a/1" : "b/1")});
    EXPECT_EQ(previews[i].settingsCommitImmediately, true);
    EXPECT_FALSE(previews[i].expectedSettings) << "only a shared edit's preview names the expected settings";
  }

  ASSERT_FALSE(deadlines.empty());
  ASSERT_TRUE(deadlines.front());
  EXPECT_DOUBLE_EQ(deadlines.front()->secondsSinceReference, started.secondsSinceReference + 38);
  EXPECT_EQ(sentTo(*owner_, "confirmDisplaySettings"), (Addresses{"", "b.sim"}));
  EXPECT_EQ(sentTo(*owner_, "finalizeDisplaySettings"), (Addresses{"", "b.sim"}));
  EXPECT_EQ(model.notice(), "디스플레이 설정을 유지했습니다.");
  EXPECT_FALSE(model.error());
  expectRest(model);
  EXPECT_TRUE(model.roleDrafts().empty());
  EXPECT_TRUE(std::filesystem::exists(owner_->storagePath / "text-size-preferences.json"));
  EXPECT_EQ(owner_->localChanges, 1);
  EXPECT_EQ(owner_->revision, 1);
  const auto events = owner_->settingsEvents();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "begin/manual");
  EXPECT_EQ(events.back(), "complete/nativeReadback");
}

TEST_F(PreviewTest, EveryWayOutOfAPreviewEndsAtRest) {
  const std::string kNotKept = "설정을 유지하지 못했습니다. 현재 상태를 확인해 주세요. ";
  const std::string kNotFinalized = "일부 Mac의 설정 유지 확인이 끝나지 않았습니다. 현재 상태를 확인해 주세요. ";
  struct Case {
    const char* what;
    size_t macs;
    std::function<void(std::map<std::string, MacScript>&, DisplaySettingsModel&)> script;
    std::optional<std::string> error;
    Addresses cancels;
    Addresses confirms;
    Addresses finalizes;
    bool draftsKept = false;
  };
  const auto rate = [](double hertz) {
    return [hertz](std::map<std::string, MacScript>& macs, DisplaySettingsModel&) {
      macs["b.sim"].previewed[0].modes[1].refreshRate = hertz;
    };
  };
  // b's display keeps its mode and gets no draft: only this Mac previews,
  // and b is read again to see that its shared-size display stayed.
  const auto onlyThisMac = [](std::vector<DisplaySettingsInventory> reread) {
    return [reread](std::map<std::string, MacScript>& macs, DisplaySettingsModel& model) {
      auto drafts = model.roleDrafts();
      drafts.erase("b/1");
      model.setRoleDrafts(drafts);
      macs["b.sim"].displays = reread;
    };
  };
  const Case cases[] = {
      {"an expiry 5 s ahead", 2, [](auto& macs, auto&) { macs["b.sim"].expiresIn = 5; },
       "연결 응답이 늦어 변경을 되돌렸습니다. 다시 시도해 주세요.", {"b.sim", ""}, {}, {}},
      {"one of three echoing another token", 3,
       [](auto& macs, auto&) { macs["b.sim"].token = "5D0E4C21-7B1A-4C3E-9F00-000000000001"; }, kTokenMismatchText,
       {"c.sim", "b.sim", ""}, {}, {}},
      {"an answer without token or expiry", 2, [](auto& macs, auto&) { macs["b.sim"].answersPreview = false; },
       "디스플레이 변경 확인 정보를 받지 못했습니다.", {"b.sim", ""}, {}, {}},
      {"a Mac that cannot be reached", 2, [](auto& macs, auto&) { macs["b.sim"].failures["previewDisplaySettings"] = 1; },
       "previewDisplaySettings 실패 b.sim", {"b.sim", ""}, {}, {}},
      {"an accepted answer without settings", 2, [](auto& macs, auto&) { macs["b.sim"].previewed.clear(); },
       "적용된 디스플레이 상태를 확인하지 못했습니다.", {"b.sim", ""}, {}, {}},
      {"the requested mode at 50 Hz", 2, rate(50), "요청한 해상도가 적용되지 않아 되돌렸습니다.", {"b.sim", ""}, {}, {}},
      {"the requested mode at 59.94 Hz", 2, rate(59.94), std::nullopt, {}, {"", "b.sim"}, {"", "b.sim"}},
      {"another shared display changed meanwhile", 2, onlyThisMac({sizedDisplay("b/1", false, 2)}),
       "적용 중 다른 화면의 설정이 변경되어 이전 설정으로 되돌렸습니다.", {""}, {}, {}},
      {"another shared display unchanged", 2, onlyThisMac({sizedDisplay("b/1", false, 1)}), std::nullopt, {}, {""},
       {""}},
      {"a re-read without inventory", 2, onlyThisMac({}), "화면 크기를 확인하지 못해 이전 설정으로 되돌렸습니다.", {""},
       {}, {}},
      {"every helper committed at preview time", 2,
       [](auto& macs, auto&) { macs[""].committed = macs["b.sim"].committed = true; }, std::nullopt, {}, {},
       {"", "b.sim"}},
      {"a finalize failing once", 2, [](auto& macs, auto&) { macs["b.sim"].failures["finalizeDisplaySettings"] = 1; },
       std::nullopt, {}, {"", "b.sim"}, {"", "b.sim", "b.sim"}},
      {"a confirm failing", 2, [](auto& macs, auto&) { macs["b.sim"].failures["confirmDisplaySettings"] = 1; },
       kNotKept + "confirmDisplaySettings 실패 b.sim", {"b.sim", ""}, {"", "b.sim"}, {}},
      {"a finalize failing twice", 2, [](auto& macs, auto&) { macs["b.sim"].failures["finalizeDisplaySettings"] = 2; },
       kNotFinalized + "finalizeDisplaySettings 실패 b.sim", {"b.sim", ""}, {"", "b.sim"}, {"", "b.sim", "b.sim"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    macs_.clear();
    owner_->routed.clear();
    owner_->peerList.clear();
    owner_->centralBusy = false;
    std::filesystem::remove(owner_->storagePath / "text-size-preferences.json");
    auto& model = desk(c.macs);
    c.script(macs_, model);
    const auto drafts = model.roleDrafts();
    preview(model);

    EXPECT_EQ(model.error(), c.error);
    EXPECT_EQ(sentTo(*owner_, "cancelDisplaySettings"), c.cancels);
    EXPECT_EQ(sentTo(*owner_, "confirmDisplaySettings"), c.confirms);
    expectRest(model);
    EXPECT_EQ(model.preferences(), model.committed);
    EXPECT_EQ(model.roleDrafts(), c.draftsKept ? drafts : DisplaySettingsModel::RoleDrafts{});
    const auto reads = sentTo(*owner_, "displaySettings");
    EXPECT_EQ(std::count(reads.begin(), reads.end(), ""), 1) << "one forced refresh after the run";
    EXPECT_EQ(sentTo(*owner_, "finalizeDisplaySettings"), c.finalizes);
    EXPECT_EQ(owner_->settingsEvents().back(), c.error ? "fail/nativeReadback" : "complete/nativeReadback");
    if (!c.error) {
      EXPECT_EQ(model.notice(), "디스플레이 설정을 유지했습니다.");
    }
  }
}

TEST_F(PreviewTest, WithNothingToSendNoRequestLeavesAndBusyNeverTurnsOn) {
  struct Case {
    const char* what;
    std::string role;
    bool includeSizeChanges;
    bool complete;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"a role only, no shared size step", "extended", true, true, "함께 사용할 수 있는 크기가 없습니다."},
      {"the same with an incomplete inventory", "extended", true, false, "디스플레이 정보를 다시 확인해 주세요."},
      {"drafts that change nothing", "main", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(owner_->storagePath / "text-size-preferences.json");
    auto& model = make();
    bool wasBusy = false;
    QObject::connect(&model, &DisplaySettingsModel::isBusyChanged, [&] { wasBusy |= model.isBusy(); });
    model.setInventories({settingsDisplay("a/1", true)});
    model.routes["a/1"] = "";
    model.sharedInventoryComplete = c.complete;
    model.setRoleDrafts({{"a/1", DisplaySettingsChange{.displayUUID = "a/1", .role = c.role}}});
    preview(model, c.includeSizeChanges);

    EXPECT_EQ(model.error(), c.error);
    EXPECT_TRUE(owner_->routed.empty());
    EXPECT_FALSE(wasBusy);
    EXPECT_EQ(model.roleDrafts().empty(), !c.error) << "only a run that stored the preferences drops the drafts";
    EXPECT_EQ(std::filesystem::exists(owner_->storagePath / "text-size-preferences.json"), !c.error);
  }
}

TEST_F(PreviewTest, AConfirmationAfterTheDeadlineSendsNothingAndReverts) {
  auto& model = desk(1);
  model.previewSteps = {{"", "5D0E4C21-7B1A-4C3E-9F00-000000000001"}};
  model.setPreviewDeadline(now());
  auto done = start([](DisplaySettingsModel& m) -> QCoro::Task<bool> {
    co_await m.confirm();
    co_return true;
  }(model));
  ASSERT_TRUE(finish(done, 1s));
  EXPECT_TRUE(owner_->routed.empty());
  EXPECT_EQ(model.reverts, std::vector<bool>{false});
}

TEST_F(PreviewTest, AStepThatCannotBeCancelledWaitsAndIsRetriedAfterFiveSeconds) {
  auto& model = desk(2);
  macs_["b.sim"].token = "5D0E4C21-7B1A-4C3E-9F00-000000000001";
  macs_["b.sim"].failures["cancelDisplaySettings"] = 1;
  const Date started = now();
  preview(model);

  EXPECT_EQ(model.error(), std::string(kTokenMismatchText) + kRetrying);
  ASSERT_EQ(model.previewSteps.size(), 1u);
  EXPECT_EQ(model.previewSteps[0].address, "b.sim");
  const auto kept = json::decode<std::vector<AppliedStep>>(testing::fileText(recoveryPath()).value_or(""));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, model.previewSteps);
  EXPECT_TRUE(model.isRecovering());
  EXPECT_FALSE(model.isBusy());
  EXPECT_TRUE(owner_->centralBusy);
  EXPECT_TRUE(model.ownsBusy);
  ASSERT_TRUE(model.previewDeadline());
  EXPECT_DOUBLE_EQ(model.previewDeadline()->secondsSinceReference, started.secondsSinceReference + 5);

  advance(4999ms);
  EXPECT_TRUE(model.reverts.empty()) << "never sooner than 5 s";
  advance(1ms);
  EXPECT_EQ(model.reverts, std::vector<bool>{false});

  // A wait whose steps another operation replaced does nothing.
  model.waitForRecovery(true);
  model.previewSteps[0].token = "5D0E4C21-7B1A-4C3E-9F00-000000000002";
  advance(5s);
  EXPECT_EQ(model.reverts, std::vector<bool>{false});
  // A cleanup wait reverts with its flag.
  model.waitForRecovery(true);
  advance(5s);
  EXPECT_EQ(model.reverts, (std::vector<bool>{false, true}));
}

TEST_F(PreviewTest, ACancelKeepsTheStepsItCouldNotUndoAndLocalOnlyAsksOnlyThisMac) {
  auto& model = desk(3);
  const std::vector<AppliedStep> steps{{"", "T-1"}, {"b.sim", "T-2"}, {"c.sim", "T-3"}};
  const auto cancel = [&](bool localOnly) {
    auto done = start([](PreviewingSettings& m, bool local) -> QCoro::Task<bool> {
      const ControlContext context;
      co_await m.cancelSteps(local, context);
      co_return true;
    }(model, localOnly));
    ASSERT_TRUE(finish(done, 1s));
  };

  model.previewSteps = steps;
  cancel(true);
  EXPECT_EQ(sentTo(*owner_, "cancelDisplaySettings"), Addresses{""});
  EXPECT_EQ(model.previewSteps, (std::vector<AppliedStep>{steps[1], steps[2]}));

  owner_->routed.clear();
  model.previewSteps = steps;
  macs_["b.sim"].failures["cancelDisplaySettings"] = 1;
  cancel(false);
  EXPECT_EQ(sentTo(*owner_, "cancelDisplaySettings"), (Addresses{"c.sim", "b.sim", ""}));
  EXPECT_EQ(model.previewSteps, std::vector<AppliedStep>{steps[1]});
  EXPECT_EQ(model.error(), "복원을 확인하지 못했습니다. 해당 Mac의 자동 복원을 기다려 주세요. cancelDisplaySettings 실패 b.sim");
  EXPECT_TRUE(std::filesystem::exists(recoveryPath()));

  // The last cancel empties the file away.
  owner_->routed.clear();
  cancel(false);
  EXPECT_TRUE(model.previewSteps.empty());
  EXPECT_FALSE(std::filesystem::exists(recoveryPath()));
}

TEST_F(PreviewTest, ASettingsClientNeverWritesOrRemovesTheRecoveryFile) {
  owner_->settingsClient = true;
  write("settings-recovery.json", "left by the controller");
  auto& model = desk(1);
  preview(model);
  EXPECT_EQ(model.notice(), "디스플레이 설정을 유지했습니다.");
  EXPECT_EQ(recoveryAtFirstPreview, "left by the controller");
  EXPECT_EQ(testing::fileText(recoveryPath()), "left by the controller");
  EXPECT_FALSE(std::filesystem::exists(owner_->storagePath / "text-size-preferences.json"))
      << "the controller stores a settings client's preferences";
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

class RevertTest : public testing::SettingsModelTest {
 protected:
  void revert(DisplaySettingsModel& model, bool cleanupOnly) {
    auto done = start([](DisplaySettingsModel& m, bool cleanup) -> QCoro::Task<bool> {
      co_await m.revert(cleanup);
      co_return true;
    }(model, cleanupOnly));
    ASSERT_TRUE(finish(done, 1s));
  }
  std::filesystem::path recoveryPath() const { return owner_->storagePath / "settings-recovery.json"; }
  std::map<std::string, MacScript> macs_;
};

TEST_F(RevertTest, ARevertCancelsTheOpenStepsAndOnlyAFullOneReportsAndRefreshes) {
  struct Case {
    const char* what;
    bool cleanupOnly;
    bool busy;
    bool preview;
    std::optional<std::string> notice;
    size_t cancels;
    bool draftKept;
  };
  const Case cases[] = {
      {"a full revert", false, false, true, "현재 디스플레이 설정을 확인했습니다.", 1, false},
      {"a cleanup", true, false, true, std::nullopt, 1, false},
      {"a full revert without a preview drops the draft", false, false, false, std::nullopt, 0, false},
      {"a cleanup without a preview changes nothing", true, false, false, std::nullopt, 0, true},
      {"a revert while busy", false, true, true, std::nullopt, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    owner_->routed.clear();
    owner_->localChanges = 0;
    auto& model = make();
    macs_[""] = MacScript{.displays = {sizedDisplay("a/1", true, 1)}};
    testing::scriptMacs(*owner_, clock_, macs_);
    model.setRoleDrafts({{"a/1", DisplaySettingsChange{.displayUUID = "a/1", .role = "extended"}}});
    if (c.preview) {
      model.previewSteps = {{"", "5D0E4C21-7B1A-4C3E-9F00-000000000001"}};
      model.setPreviewDeadline(now());
    }
    model.setBusy(c.busy);
    revert(model, c.cleanupOnly);

    EXPECT_EQ(sentTo(*owner_, "cancelDisplaySettings").size(), c.cancels);
    EXPECT_EQ(model.notice(), c.notice);
    EXPECT_EQ(model.roleDrafts().empty(), !c.draftKept);
    const bool full = c.notice.has_value();
    EXPECT_EQ(sentTo(*owner_, "displaySettings").size(), full ? 1u : 0u);
    EXPECT_EQ(owner_->localChanges, full ? 1 : 0);
    if (c.cancels) {
      EXPECT_FALSE(model.previewDeadline());
      EXPECT_FALSE(model.isRecovering());
      EXPECT_FALSE(model.isBusy());
      EXPECT_TRUE(model.previewSteps.empty());
    }
  }
}

TEST_F(RevertTest, StepsLeftByAnEarlierRunAreCancelledByTheFirstRefreshAndRetriedEveryFiveSeconds) {
  write("settings-recovery.json", R"([{"address":"","token":"T-1"},{"address":"b.sim","token":"T-2"}])");
  owner_->peerList = {Peer("b", "b.sim")};
  macs_[""] = MacScript{.displays = {sizedDisplay("a/1", true, 1)}};
  macs_["b.sim"] = MacScript{.displays = {sizedDisplay("b/1", false, 1)}};
  macs_["b.sim"].failures["cancelDisplaySettings"] = 2;
  testing::scriptMacs(*owner_, clock_, macs_);
  auto& model = make();
  ASSERT_TRUE(model.isRecovering());

  auto done = start([](DisplaySettingsModel& m) -> QCoro::Task<bool> {
    co_await m.refresh(false);
    co_return true;
  }(model));
  ASSERT_TRUE(finish(done, 1s));
  EXPECT_EQ(sentTo(*owner_, "cancelDisplaySettings"), (std::vector<std::string>{"b.sim", ""}));
  EXPECT_EQ(model.previewSteps, (std::vector<AppliedStep>{{"b.sim", "T-2"}}));
  EXPECT_TRUE(model.isRecovering());
  EXPECT_TRUE(owner_->centralBusy);

  advance(4999ms);
  EXPECT_EQ(sentTo(*owner_, "cancelDisplaySettings").size(), 2u) << "never sooner than 5 s";
  advance(1ms);
  EXPECT_EQ(sentTo(*owner_, "cancelDisplaySettings").size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(recoveryPath()));
  advance(5s);
  EXPECT_EQ(sentTo(*owner_, "cancelDisplaySettings").size(), 4u);
  EXPECT_TRUE(model.previewSteps.empty());
  EXPECT_FALSE(std::filesystem::exists(recoveryPath()));
  EXPECT_FALSE(model.isRecovering());
  EXPECT_FALSE(owner_->centralBusy);
  EXPECT_EQ(model.notice(), "현재 디스플레이 설정을 확인했습니다.");
}

}  // namespace
}  // namespace tw
