#include <gtest/gtest.h>

#include <filesystem>

#include "base/uuid_text.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "controller/settings/testing_scripted_macs.hpp"
#include "controller/settings/testing_settings_owner.hpp"
#include "desk/desk_job.hpp"
#include "desk/desk_reconciliation.hpp"
#include "model/testing_screens.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::fileText;
using testing::sentTo;
using testing::sizedDisplay;

constexpr const char* kApplyCapability = "shared-settings-v2";

// The coordinator's side of one edit: what it holds and in which state, and
// what the pending file held when the edit arrived.
struct HeldEdit {
  std::optional<DeskEdit> edit;
  std::string state = "pending";
  int submitFailures = 0;
  std::optional<std::string> pendingFileAtSubmit;
};

// A desk whose coordinator (this Mac unless set) keeps the edits it is
// sent; this Mac's own desk queue carries a held edit out as "applied".
class ApplyTest : public testing::SettingsModelTest {
 protected:
  DisplaySettingsModel& draftedModel(const std::string& coordinator = "") {
    if (!coordinator.empty()) owner_->coordinator = coordinator;
    owner_->capabilities = {kApplyCapability};
    owner_->screenList = {testing::makePrimaryScreen("mac-a", "a/1", {0, 0, 1920, 1080})};
    owner_->aliasMap = {{"edid:1:a/1:1", "작업 화면"}};
    owner_->answers[coordinator] = [this](std::string, RPCRequest request)
        -> QCoro::Task<Expected<RPCResponse, HelperFailure>> {
      RPCResponse reply{.ok = true};
      if (request.operation == "displaySettings") {
        reply.settings = {sizedDisplay("a/1", true)};
      } else if (request.operation == "submitDeskEdit") {
        held.pendingFileAtSubmit = fileText(pendingPath());
        if (held.submitFailures > 0) {
          --held.submitFailures;
          co_return Unexpected{HelperFailure(QuorvaneError("조정 Mac에 연결할 수 없습니다."))};
        }
        held.edit = request.deskEdit;
      } else if (request.operation == "deskEditStatus") {
        if (!held.edit) {
          reply.details = "missing";
        } else {
          reply.deskJob = DeskJob{.edit = *held.edit, .state = held.state};
        }
      }
      co_return reply;
    };
    if (coordinator.empty()) {
      owner_->deskQueue = [this]() -> QCoro::Task<> {
        if (held.edit) held.state = "applied";
        co_return;
      };
    }
    auto& model = make();
    model.loaded = true;
    model.setInventories({sizedDisplay("a/1", true)});
    model.routes = {{"a/1", coordinator}};
    model.committed.targetMMPerPoint = 0.25;
    auto wanted = model.committed;
    wanted.targetMMPerPoint = 0.375;
    model.setPreferences(wanted);
    return model;
  }

  std::shared_ptr<std::optional<bool>> apply(DisplaySettingsModel& model, bool includeSizeChanges = true,
                                             platform::CancellationToken cancellation = {}) {
    return start([](DisplaySettingsModel& m, bool size, platform::CancellationToken token) -> QCoro::Task<bool> {
      co_await m.applyImmediately(size, token);
      co_return true;
    }(model, includeSizeChanges, cancellation));
  }

  void refresh(DisplaySettingsModel& model) {
    auto done = start([](DisplaySettingsModel& m) -> QCoro::Task<bool> {
      co_await m.refresh(true);
      co_return true;
    }(model));
    ASSERT_TRUE(finish(done, 1s));
  }

  std::filesystem::path pendingPath() const {
    return owner_->storagePath / (owner_->settingsClient ? "window-pending-settings-edit.json"
                                                         : "pending-settings-edit.json");
  }

  // Left as a failure before submission leaves it: the draft dropped, nothing stored.
  void expectDropped(const DisplaySettingsModel& model) {
    EXPECT_FALSE(model.submittingShared);
    EXPECT_FALSE(model.pendingShared);
    EXPECT_FALSE(std::filesystem::exists(pendingPath()));
    EXPECT_EQ(model.preferences(), model.committed);
    EXPECT_TRUE(model.roleDrafts().empty());
    EXPECT_EQ(owner_->finishedPreviews, std::vector<bool>{false});
    EXPECT_TRUE(sentTo(*owner_, "submitDeskEdit").empty());
  }

  HeldEdit held;
};

TEST_F(ApplyTest, WithoutACoordinatorTheEditRunsThroughThisMacsQueueAndSettles) {
  auto& model = draftedModel();
  const auto drafted = model.preferences();
  model.setRoleDrafts({{"a/1", DisplaySettingsChange{.displayUUID = "a/1", .role = "main"}}});
  model.setError("지난 오류");
  auto done = apply(model, false);
  ASSERT_TRUE(finish(done, 100ms));

  // The record was on disk before the request left, and is the one sent.
  ASSERT_TRUE(held.pendingFileAtSubmit);
  const auto record = json::decode<PendingShared>(*held.pendingFileAtSubmit);
  ASSERT_TRUE(record) << *held.pendingFileAtSubmit;
  EXPECT_EQ(record->address, "");
  ASSERT_TRUE(held.edit);
  EXPECT_EQ(record->edit, *held.edit);
  const DeskEdit& edit = *held.edit;
  EXPECT_TRUE(upperCaseUuid(edit.id) && *upperCaseUuid(edit.id) == edit.id) << edit.id;
  EXPECT_EQ(edit.baseRevision, "empty");
  EXPECT_EQ(edit.intent, "settings");
  EXPECT_EQ(edit.screens, owner_->screenList);
  EXPECT_EQ(edit.aliases.size(), 1u);
  EXPECT_EQ(edit.aliases.at("edid:1:a/1:1"), "작업 화면");
  ASSERT_TRUE(edit.settings);
  EXPECT_EQ(edit.settings->base, model.committed);
  EXPECT_EQ(edit.settings->desired, drafted);
  EXPECT_EQ(edit.settings->roles.size(), 1u);
  EXPECT_FALSE(edit.settings->includeSizeChanges);
  EXPECT_EQ(edit.settings->observations, DeskReconciliation::observations(model.inventories()));
  for (const auto& [address, request] : owner_->routed) {
    if (request.operation != "submitDeskEdit") continue;
    EXPECT_EQ(address, "");
    EXPECT_EQ(request.protocolVersion, std::optional<int64_t>(2));
    EXPECT_FALSE(request.token);
  }

  EXPECT_GE(owner_->deskRuns, 1);
  EXPECT_EQ(owner_->synchronizations, 2) << "once before the submission, once at its end";
  EXPECT_FALSE(model.pendingShared);
  EXPECT_FALSE(std::filesystem::exists(pendingPath()));
  EXPECT_FALSE(model.error());
  EXPECT_FALSE(model.submittingShared);
  EXPECT_EQ(owner_->finishedPreviews, std::vector<bool>{true});
  EXPECT_EQ(sentTo(*owner_, "displaySettings").size(), 1u) << "one forced refresh at the end";
  EXPECT_EQ(owner_->operations().back(), "displaySettings");
  EXPECT_FALSE(std::filesystem::exists(owner_->storagePath / "settings-recovery.json"));

  // A known revision is the edit's base; a settings client keeps its own file.
  owner_->routed.clear();
  held = HeldEdit{};
  owner_->settingsClient = true;
  owner_->deskRevision = std::string(64, 'a');
  auto& client = draftedModel();
  auto again = apply(client);
  ASSERT_TRUE(finish(again, 100ms));
  ASSERT_TRUE(held.edit && held.pendingFileAtSubmit);
  EXPECT_EQ(held.edit->baseRevision, std::string(64, 'a'));
  EXPECT_TRUE(held.edit->settings->includeSizeChanges);
  EXPECT_EQ(json::decode<PendingShared>(*held.pendingFileAtSubmit)->edit.id, held.edit->id);
  EXPECT_FALSE(std::filesystem::exists(owner_->storagePath / "pending-settings-edit.json"));
  EXPECT_FALSE(std::filesystem::exists(pendingPath()));
}

TEST_F(ApplyTest, AFailureBeforeTheEditIsStoredDropsTheDraftAndSendsNothing) {
  struct Case {
    const char* what;
    std::function<void(testing::FakeSettingsOwner&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"a coordinator without shared settings", [](auto& owner) { owner.capabilities.clear(); },
       "배치를 공유하는 Mac의 앱을 업데이트해 주세요."},
      {"a desk that cannot be read",
       [](auto& owner) {
         owner.deskRead = []() -> QCoro::Task<Expected<void, HelperFailure>> {
           co_return Unexpected{HelperFailure(QuorvaneError("공유 배치를 읽지 못했습니다."))};
         };
       },
       "공유 배치를 읽지 못했습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    owner_->routed.clear();
    owner_->finishedPreviews.clear();
    owner_->deskRead = nullptr;
    auto& model = draftedModel();
    model.setRoleDrafts({{"a/1", DisplaySettingsChange{.displayUUID = "a/1", .role = "main"}}});
    c.arrange(*owner_);
    auto done = apply(model);
    ASSERT_TRUE(finish(done, 100ms));
    EXPECT_EQ(model.error(), c.error);
    expectDropped(model);
    EXPECT_TRUE(owner_->routed.empty());
  }

  // A pending file that cannot be replaced: its place is a folder with content.
  owner_->finishedPreviews.clear();
  owner_->deskRead = nullptr;
  auto& model = draftedModel();
  std::filesystem::create_directories(pendingPath() / "held");
  auto done = apply(model);
  ASSERT_TRUE(finish(done, 100ms));
  EXPECT_TRUE(model.error());
  EXPECT_FALSE(model.pendingShared);
  EXPECT_EQ(model.preferences(), model.committed);
  EXPECT_EQ(owner_->finishedPreviews, std::vector<bool>{false});
  EXPECT_TRUE(sentTo(*owner_, "submitDeskEdit").empty());
}

TEST_F(ApplyTest, ASubmissionThatFailsKeepsTheEditForTheNextRefresh) {
  auto& model = draftedModel("hub.sim");
  const auto drafted = model.preferences();
  held.submitFailures = 1;
  auto done = apply(model);
  ASSERT_TRUE(finish(done, 100ms));
  EXPECT_EQ(model.error(), "조정 Mac에 연결할 수 없습니다.");
  EXPECT_FALSE(model.submittingShared);
  ASSERT_TRUE(model.pendingShared);
  EXPECT_EQ(model.pendingShared->address, "hub.sim");
  EXPECT_TRUE(std::filesystem::exists(pendingPath()));
  EXPECT_EQ(model.preferences(), drafted);
  EXPECT_TRUE(owner_->finishedPreviews.empty());
  const std::string id = model.pendingShared->edit.id;

  // A call while the edit is unsettled does nothing.
  owner_->routed.clear();
  auto ignored = apply(model);
  ASSERT_TRUE(finish(ignored, 100ms));
  EXPECT_TRUE(owner_->routed.empty());
  EXPECT_EQ(owner_->synchronizations, 1);

  // The next refresh asks after it, finds it missing and sends it again.
  owner_->peerList = {Peer("hub", "hub.sim")};
  refresh(model);
  const auto statuses = sentTo(*owner_, "deskEditStatus");
  ASSERT_EQ(statuses, std::vector<std::string>{"hub.sim"});
  for (const auto& [address, request] : owner_->routed) {
    if (request.operation == "deskEditStatus") {
      EXPECT_EQ(request.token, std::optional<std::string>(id));
    } else if (request.operation == "submitDeskEdit") {
      EXPECT_EQ(request.deskEdit->id, id);
    }
  }
  EXPECT_EQ(sentTo(*owner_, "submitDeskEdit"), std::vector<std::string>{"hub.sim"});
  ASSERT_TRUE(model.pendingShared);

  // Once the coordinator has saved it, the following refresh settles it.
  held.state = "saved";
  refresh(model);
  EXPECT_FALSE(model.pendingShared);
  EXPECT_FALSE(std::filesystem::exists(pendingPath()));
  EXPECT_EQ(model.preferences(), model.committed);
  EXPECT_EQ(owner_->finishedPreviews, std::vector<bool>{true});
}

TEST_F(ApplyTest, AnEditThatDoesNotEndIn110SecondsIsLeftForLaterAndPolledEvery300Milliseconds) {
  auto& model = draftedModel("hub.sim");
  const auto drafted = model.preferences();
  auto done = apply(model);
  drain();
  ASSERT_EQ(sentTo(*owner_, "deskEditStatus").size(), 1u);
  advance(299ms);
  EXPECT_EQ(sentTo(*owner_, "deskEditStatus").size(), 1u);
  advance(1ms);
  EXPECT_EQ(sentTo(*owner_, "deskEditStatus").size(), 2u);
  EXPECT_TRUE(model.submittingShared);
  EXPECT_FALSE(model.canChange());

  for (int i = 0; i < 400 && !*done; ++i) advance(300ms);
  ASSERT_TRUE(*done);
  EXPECT_EQ(sentTo(*owner_, "deskEditStatus").size(), 367u) << "one at the start, then one every 300 ms";
  EXPECT_EQ(model.notice(), "연결되면 설정 적용 결과를 확인합니다.");
  EXPECT_FALSE(model.error());
  EXPECT_FALSE(model.submittingShared);
  EXPECT_TRUE(model.pendingShared);
  EXPECT_TRUE(std::filesystem::exists(pendingPath()));
  EXPECT_EQ(model.preferences(), drafted);
  EXPECT_TRUE(owner_->finishedPreviews.empty());
  EXPECT_TRUE(sentTo(*owner_, "displaySettings").empty()) << "no refresh without an end";
}

TEST_F(ApplyTest, ACancelledFollowUpIsAFailureAfterSubmission) {
  auto& model = draftedModel("hub.sim");
  const platform::CancellationToken cancellation;
  auto done = apply(model, true, cancellation);
  drain();
  ASSERT_TRUE(model.pendingShared);
  cancellation.cancel();
  drain();
  ASSERT_TRUE(*done);
  EXPECT_EQ(model.error(), "설정 적용 확인이 취소되었습니다.");
  EXPECT_FALSE(model.submittingShared);
  EXPECT_TRUE(model.pendingShared);
  EXPECT_TRUE(std::filesystem::exists(pendingPath()));
  EXPECT_TRUE(owner_->finishedPreviews.empty());
}

}  // namespace
}  // namespace tw
