// A follower's desk edit that the coordinator never takes: the coordinator is
// another account reached through a loopback sshd, running the built helper
// from the applications folder both Macs share, whose background application
// is a stub that never works the queue. The follower waits, gives up after
// 110 seconds of its own Mac's clock, cancels the edit and keeps its draft.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "model/testing_screens.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "tests/sim_process.hpp"
#include "tests/two_mac_ssh_desk.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kFollowUpCancelled[] = "적용 요청을 취소했습니다. 편집한 배치는 그대로 유지했습니다.";

class DeskEditFollowUpOverSsh : public TwoMacSshDesk {
 protected:
  DeskEditFollowUpOverSsh() : TwoMacSshDesk("tw-follow.test", true) {}

  void SetUp() override {
    TwoMacSshDesk::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    followerClock_ = std::make_unique<platform::sim::SimClock>(platform::sim::SimHome(followerHome_));
  }

  // The follower's model. The shared-desk services are fakes that keep their
  // contracts: the desk read asks the coordinator for "desk" and takes its
  // revision and capabilities; the record's removal deletes the file, then
  // forgets the record; the rejected draft's preservation is noted.
  QuorvaneModel& follower() {
    ModelEnvironment environment = remoteEnvironment();
    environment.clock = followerClock_.get();
    environment.services.readSharedDesk = [](QuorvaneModel& model,
                                             ControlContext context) -> QCoro::Task<Expected<void, ModelError>> {
      RPCRequest request;
      request.operation = "desk";
      auto answer = co_await model.rpc(*model.coordinatorAddress, std::move(request), std::move(context));
      if (!answer) co_return Unexpected{answer.error()};
      if (!answer->desk) co_return Unexpected{ModelError(QuorvaneError("공유 배치를 읽지 못했습니다."))};
      model.sharedRevision = answer->desk->revision;
      const auto capabilities = answer->desk->capabilities.value_or(std::vector<std::string>{});
      model.sharedCapabilities = std::set<std::string>(capabilities.begin(), capabilities.end());
      co_return Expected<void, ModelError>{};
    };
    environment.services.clearPendingDeskEdit = [](QuorvaneModel& model) -> Expected<void, ModelError> {
      std::error_code failure;
      fs::remove(model.pendingDeskEditFile(), failure);
      if (failure) return Unexpected{ModelError(QuorvaneError(failure.message()))};
      model.pendingDeskEdit.reset();
      return {};
    };
    environment.services.preserveRejectedDeskDraft = [this](QuorvaneModel& model, PendingDeskEdit pending,
                                                            ControlContext) -> QCoro::Task<> {
      preserved_.push_back(pending.edit.id);
      model.updateDirty();
      co_return;
    };
    model_ = std::make_unique<QuorvaneModel>(builtHelper().string(), storage(), host_.address(), false,
                                             std::move(environment));
    return *model_;
  }

  // The coordinator's job file of the edit, as JSON; null when unreadable.
  json::Json coordinatorJob(const std::string& id) const {
    std::ifstream file(host_.remoteHome() / "Library/Application Support/Quorvane/desk-edits" / (id + ".json"));
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return json::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  }

  std::unique_ptr<platform::sim::SimClock> followerClock_;
  std::vector<std::string> preserved_;
};

QCoro::Task<bool> followUpSave(QuorvaneModel& model) {
  const ControlContext context;
  co_await model.saveThroughCoordinator(std::nullopt, std::nullopt, std::nullopt, context);
  co_return true;
}

QCoro::Task<Expected<void, ModelError>> followUpDeskRead(QuorvaneModel& model) {
  const ControlContext context;
  co_return co_await model.synchronizeDesk(context);
}

TEST_F(DeskEditFollowUpOverSsh, AnEditNoControllerTakesIsCancelledWhenTheFollowerGivesUp) {
  auto& model = follower();
  auto read = start(followUpDeskRead(model));
  ASSERT_TRUE(spinUntil([&] { return read->has_value(); }, 60'000));
  ASSERT_TRUE(**read) << (*read)->error().errorDescription();
  ASSERT_TRUE(model.sharedRevision);

  // The follower moved its display down and saves.
  model.baseline = {makePrimaryScreen("follower", "F1", {0, 0, 1920, 1080})};
  model.screens = std::vector<Screen>{makePrimaryScreen("follower", "F1", {0, 200, 1920, 1080})};
  auto saving = start(followUpSave(model));
  ASSERT_TRUE(spinUntil([&] { return model.status.get() == QuorvaneModel::followingStatus; }, 60'000))
      << model.status.get() << " / " << model.error.get().value_or("");
  ASSERT_TRUE(model.pendingDeskEdit);
  const DeskEdit edit = model.pendingDeskEdit->edit;
  const json::Json waiting = coordinatorJob(edit.id);
  ASSERT_TRUE(waiting.is_object());
  EXPECT_EQ(waiting["state"], "pending");
  EXPECT_EQ(DeskEdit::fromJson(waiting["edit"]), edit);
  EXPECT_EQ(model.pendingNotice.get(), std::optional<std::string>(QuorvaneModel::followingStatus));
  EXPECT_TRUE(model.busy.get());

  // 110 seconds later on the follower's own Mac, the edit is given up.
  const auto advanced = runBuilt("tarnwick-sim", {"clock", "advance", "110s"}, followerHome_);
  ASSERT_EQ(advanced.exit, 0) << advanced.err;
  ASSERT_TRUE(spinUntil([&] { return saving->has_value(); }, 60'000)) << model.status.get();
  EXPECT_EQ(coordinatorJob(edit.id)["state"], "cancelled");
  EXPECT_FALSE(model.pendingDeskEdit);
  EXPECT_FALSE(fs::exists(model.pendingDeskEditFile()));
  EXPECT_EQ(preserved_, std::vector<std::string>{edit.id});
  EXPECT_EQ(model.status.get(), "배치가 적용되지 않았습니다.");
  EXPECT_EQ(model.error.get(), std::optional<std::string>(kFollowUpCancelled));
  EXPECT_FALSE(model.pendingNotice.get());
  EXPECT_FALSE(model.busy.get());
}

}  // namespace
}  // namespace tw::testing
