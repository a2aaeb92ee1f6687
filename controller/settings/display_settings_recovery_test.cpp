#include <gtest/gtest.h>

#include <filesystem>

#include "controller/settings/display_settings_model.hpp"
#include "controller/settings/testing_scripted_macs.hpp"
#include "controller/settings/testing_settings_owner.hpp"
#include "desk/desk_job.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::sentTo;
using testing::sizedDisplay;

// A pending settings edit whose coordinator answers "deskEditStatus" as the
// test says, "submitDeskEdit" with ok unless told to fail, and
// "displaySettings" with one display.
class RecoveryTest : public testing::SettingsModelTest {
 protected:
  static constexpr const char* editID = "4A3B2C1D-0E9F-4A8B-9C7D-6E5F4A3B2C1D";

  DisplaySettingsModel& pendingModel(const std::string& address) {
    DeskEdit edit;
    edit.id = editID;
    edit.baseRevision = "empty";
    edit.intent = "settings";
    edit.settings = SharedSettingsEdit{};
    pending = PendingShared{address, edit};
    write("pending-settings-edit.json", json::encode(pending));
    owner_->answers[address] = [this](std::string, RPCRequest request)
        -> QCoro::Task<Expected<RPCResponse, HelperFailure>> {
      if (request.operation == "deskEditStatus") co_return status;
      if (request.operation == "submitDeskEdit" && submitFailure) {
        co_return Unexpected{HelperFailure(QuorvaneError(*submitFailure))};
      }
      RPCResponse reply{.ok = true};
      if (request.operation == "displaySettings") reply.settings = {sizedDisplay("a/1", true)};
      co_return reply;
    };
    auto& model = make();
    // A draft the settlement drops.
    model.committed.targetMMPerPoint = 0.25;
    auto wanted = model.committed;
    wanted.targetMMPerPoint = 0.3;
    model.setPreferences(wanted);
    model.setRoleDrafts({{"a/1", DisplaySettingsChange{.displayUUID = "a/1", .role = "extended"}}});
    return model;
  }

  void recover(DisplaySettingsModel& model) {
    auto done = start([](DisplaySettingsModel& m) -> QCoro::Task<bool> {
      co_await m.recoverSharedRequest();
      co_return true;
    }(model));
    ASSERT_TRUE(finish(done, 1s));
  }

  static RPCResponse jobReply(std::string state, std::optional<std::string> error = std::nullopt) {
    RPCResponse reply{.ok = true};
    reply.deskJob = DeskJob{.state = std::move(state), .error = std::move(error)};
    return reply;
  }

  std::filesystem::path pendingPath() const { return owner_->storagePath / "pending-settings-edit.json"; }

  PendingShared pending;
  Expected<RPCResponse, HelperFailure> status = RPCResponse{.ok = true};
  std::optional<std::string> submitFailure;
};

TEST_F(RecoveryTest, AnEndedEditIsSettledAndAnyOtherAnswerLeavesItPending) {
  RPCResponse missing{.ok = true};
  missing.details = "missing";
  struct Case {
    const char* what;
    Expected<RPCResponse, HelperFailure> status;
    std::optional<std::string> submitFailure;
    bool settled;
    std::optional<std::string> error;
    std::vector<std::string> operations;
  };
  const std::vector<std::string> asked{"deskEditStatus"};
  const std::vector<std::string> askedAndSent{"deskEditStatus", "submitDeskEdit"};
  const Case cases[] = {
      {"applied", jobReply("applied"), std::nullopt, true, std::nullopt, asked},
      {"saved", jobReply("saved"), std::nullopt, true, std::nullopt, asked},
      {"failed without text", jobReply("failed"), std::nullopt, true, "설정을 적용하지 못했습니다.", asked},
      {"failed with text", jobReply("failed", "화면이 바뀌었습니다."), std::nullopt, true, "화면이 바뀌었습니다.", asked},
      {"expired", jobReply("expired"), std::nullopt, true, "설정을 적용하지 못했습니다.", asked},
      {"pending", jobReply("pending"), std::nullopt, false, std::nullopt, asked},
      {"applying", jobReply("applying"), std::nullopt, false, std::nullopt, asked},
      {"no job", RPCResponse{.ok = true}, std::nullopt, false, "설정 요청 결과를 확인할 수 없습니다.", asked},
      {"status unreachable", Unexpected{HelperFailure(QuorvaneError("연결할 수 없습니다."))}, std::nullopt, false,
       "연결할 수 없습니다.", asked},
      {"missing", missing, std::nullopt, false, std::nullopt, askedAndSent},
      {"missing, resubmission unreachable", missing, "보낼 수 없습니다.", false, "보낼 수 없습니다.", askedAndSent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    owner_->routed.clear();
    owner_->finishedPreviews.clear();
    owner_->synchronizations = 0;
    status = c.status;
    submitFailure = c.submitFailure;
    auto& model = pendingModel("hub.sim");
    const auto draft = model.preferences();
    recover(model);

    EXPECT_EQ(owner_->operations(), c.operations);
    EXPECT_EQ(sentTo(*owner_, "deskEditStatus"), std::vector<std::string>{"hub.sim"});
    EXPECT_EQ(owner_->routed.front().second.token, std::optional<std::string>(editID));
    EXPECT_EQ(owner_->deskRuns, 0) << "another Mac's queue is not this Mac's to work";
    EXPECT_EQ(model.error(), c.error);
    EXPECT_EQ(model.pendingShared.has_value(), !c.settled);
    EXPECT_EQ(std::filesystem::exists(pendingPath()), !c.settled);
    EXPECT_EQ(owner_->synchronizations, c.settled ? 1 : 0);
    if (c.settled) {
      EXPECT_EQ(model.preferences(), model.committed);
      EXPECT_TRUE(model.roleDrafts().empty());
      EXPECT_EQ(owner_->finishedPreviews, std::vector<bool>{!c.error.has_value()});
    } else {
      EXPECT_EQ(model.pendingShared, pending);
      EXPECT_EQ(model.preferences(), draft);
      EXPECT_EQ(model.roleDrafts().size(), 1u);
      EXPECT_TRUE(owner_->finishedPreviews.empty());
    }
    if (c.operations.size() == 2) {
      const auto& again = owner_->routed.back();
      EXPECT_EQ(again.first, "hub.sim");
      EXPECT_EQ(again.second.deskEdit, std::optional<DeskEdit>(pending.edit)) << "the same edit, its own id";
      EXPECT_EQ(again.second.protocolVersion, std::optional<int64_t>(2));
    }
  }
}

TEST_F(RecoveryTest, OnTheCoordinatorItselfTheLocalQueueRunsFirst) {
  status = jobReply("applied");
  auto& model = pendingModel("");
  std::vector<std::string> order;
  owner_->deskQueue = [&]() -> QCoro::Task<> {
    order.push_back("queue:" + std::to_string(owner_->routed.size()));
    co_return;
  };
  recover(model);
  EXPECT_EQ(order, std::vector<std::string>{"queue:0"});
  EXPECT_EQ(sentTo(*owner_, "deskEditStatus"), std::vector<std::string>{""});
  EXPECT_FALSE(model.pendingShared);
}

TEST_F(RecoveryTest, AnEndedEditStaysPendingWhileTheDeskCannotBeReadOrTheFileRemoved) {
  status = jobReply("applied");
  auto& model = pendingModel("hub.sim");
  owner_->deskRead = []() -> QCoro::Task<Expected<void, HelperFailure>> {
    co_return Unexpected{HelperFailure(QuorvaneError("공유 배치를 읽지 못했습니다."))};
  };
  recover(model);
  EXPECT_EQ(model.error(), "공유 배치를 읽지 못했습니다.");
  EXPECT_EQ(model.pendingShared, pending);
  EXPECT_TRUE(std::filesystem::exists(pendingPath()));
  EXPECT_EQ(model.roleDrafts().size(), 1u);

  // A pending "file" that is a folder with content cannot be removed.
  owner_->deskRead = nullptr;
  std::filesystem::remove(pendingPath());
  std::filesystem::create_directories(pendingPath() / "held");
  recover(model);
  EXPECT_TRUE(model.error());
  EXPECT_EQ(model.pendingShared, pending);
  EXPECT_TRUE(owner_->finishedPreviews.empty());
}

TEST_F(RecoveryTest, AnEditLeftByAnEarlierRunIsFollowedByTheFirstRefresh) {
  status = jobReply("saved");
  pendingModel("hub.sim");
  // The restart: a new model over the same files.
  auto& model = make();
  ASSERT_EQ(model.pendingShared, pending);
  auto done = start([](DisplaySettingsModel& m) -> QCoro::Task<bool> {
    co_await m.refresh(true);
    co_return true;
  }(model));
  ASSERT_TRUE(finish(done, 1s));
  EXPECT_EQ(sentTo(*owner_, "deskEditStatus"), std::vector<std::string>{"hub.sim"});
  EXPECT_FALSE(model.pendingShared);
  EXPECT_FALSE(std::filesystem::exists(pendingPath()));
  EXPECT_EQ(owner_->finishedPreviews, std::vector<bool>{true});
}

}  // namespace
}  // namespace tw
