#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "model/testing_screens.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kSubmissionCoordinator[] = "coordinator.local";

// One call of the follow-up step, as the fake step saw it.
struct SubmissionReconcile {
  bool cancelPending;
  std::optional<std::string> failureMessage;
  double uptime;  // seconds
};

class DeskEditSubmission : public ModelTest {
 protected:
  // A follower with a moved screen; its follow-up steps are recorded and
  // settle the edit once `settleAfter` steps were made (never when absent).
  QuorvaneModel& follower(std::optional<int> settleAfter = std::nullopt) {
    auto given = environment();
    given.services.reconcilePendingDeskEdit = [this, settleAfter](QuorvaneModel& model, bool cancelPending,
                                                                  std::optional<std::string> failureMessage,
                                                                  ControlContext) -> QCoro::Task<bool> {
      reconciles_.push_back({cancelPending, failureMessage,
                             std::chrono::duration<double>(clock_.uptime()).count()});
      if (settleAfter && static_cast<int>(reconciles_.size()) >= *settleAfter) model.pendingDeskEdit.reset();
      co_return !unreachableAfter_ || static_cast<int>(reconciles_.size()) < *unreachableAfter_;
    };
    auto& model = make(false, std::string(kSubmissionCoordinator), std::move(given));
    model.sharedRevision = "rev-1";
    model.baseline = {makePrimaryScreen("A", "U1", {0, 0, 100, 100})};
    model.screens = std::vector<Screen>{makePrimaryScreen("A", "U1", {0, 40, 100, 100})};
    return model;
  }

  // The coordinator answers "submitDeskEdit" with a queued job, noting
  // whether the pending file was on disk when the request arrived.
  void coordinatorQueues() {
    answers_[kSubmissionCoordinator] = [this](std::string, RPCRequest request)
        -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      fileOnArrival_ = std::filesystem::exists(std::filesystem::path(storage_) / "pending-desk-edit.json");
      DeskJob job;
      job.edit = *request.deskEdit;
      job.state = "pending";
      co_return RPCResponse{.ok = true, .deskJob = job};
    };
  }

  void coordinatorAnswers(Expected<RPCResponse, ModelError> answer) {
    answers_[kSubmissionCoordinator] = [answer](std::string, RPCRequest)
        -> QCoro::Task<Expected<RPCResponse, ModelError>> { co_return answer; };
  }

  static QCoro::Task<bool> submitted(QCoro::Task<> running) {
    co_await running;
    co_return true;
  }

  std::vector<SubmissionReconcile> reconciles_;
  // The step that first reports that it could not complete.
  std::optional<int> unreachableAfter_;
  bool fileOnArrival_ = false;
};

TEST_F(DeskEditSubmission, TheEditIsOnDiskBeforeItLeavesAndIsFollowedEveryThreeTenthsOfASecond) {
  auto& model = follower(4);
  coordinatorQueues();
  auto done = start(submitted(model.saveThroughCoordinator(std::nullopt, std::nullopt, std::nullopt, {})));
  ASSERT_TRUE(finish(done, 100ms));

  ASSERT_EQ(routed_.size(), 1u);
  EXPECT_EQ(routed_[0].second.operation, "submitDeskEdit");
  EXPECT_EQ(routed_[0].second.deskEdit->screens, model.screens.get());
  EXPECT_TRUE(fileOnArrival_);
  ASSERT_EQ(reconciles_.size(), 4u);
  for (size_t i = 0; i < reconciles_.size(); ++i) {
    EXPECT_FALSE(reconciles_[i].cancelPending);
    EXPECT_NEAR(reconciles_[i].uptime, 0.3 * static_cast<double>(i), 1e-9);
  }
  EXPECT_FALSE(model.busy.get());
  EXPECT_EQ(model.revision, 1);
}

TEST_F(DeskEditSubmission, AfterAHundredAndTenSecondsTheEditIsFollowedOnceMoreForCancellation) {
  auto& model = follower();
  coordinatorQueues();
  auto done = start(submitted(model.saveThroughCoordinator(std::nullopt, std::nullopt, std::nullopt, {})));
  ASSERT_TRUE(finish(done, 100ms, 2000));
  ASSERT_FALSE(reconciles_.empty());
  EXPECT_TRUE(reconciles_.back().cancelPending);
  EXPECT_GE(reconciles_.back().uptime, 110);
  EXPECT_LT(reconciles_.back().uptime, 110.5);
  for (size_t i = 0; i + 1 < reconciles_.size(); ++i) EXPECT_FALSE(reconciles_[i].cancelPending);
  EXPECT_TRUE(model.busy.get());  // still pending: the periodic callers go on
}

TEST_F(DeskEditSubmission, AStepThatCannotCompleteEndsTheFastFollowUp) {
  unreachableAfter_ = 3;
  auto& model = follower();
  coordinatorQueues();
  auto done = start(submitted(model.saveThroughCoordinator(std::nullopt, std::nullopt, std::nullopt, {})));
  ASSERT_TRUE(finish(done, 100ms));
  ASSERT_EQ(reconciles_.size(), 3u);
  EXPECT_FALSE(reconciles_.back().cancelPending);
  EXPECT_LT(reconciles_.back().uptime, 1);
  EXPECT_TRUE(model.busy.get());  // still pending: the periodic callers go on
}

TEST_F(DeskEditSubmission, AFailedSendIsHandedToTheFollowUpWithItsMessage) {
  const struct {
    const char* name;
    Expected<RPCResponse, ModelError> answer;
    std::string message;
  } cases[] = {
      {"no job", RPCResponse{.ok = true}, "적용 요청을 전달하지 못했습니다."},
      {"refused",
       Unexpected{ModelError(QuorvaneError("다른 Mac에서 저장한 배치가 있습니다. 최신 배치를 확인한 뒤 다시 적용해 주세요."))},
       "다른 Mac에서 저장한 배치가 있습니다. 최신 배치를 확인한 뒤 다시 적용해 주세요."},
  };
  for (const auto& c : cases) {
    reconciles_.clear();
    // The last case's record would load with the new model as still pending.
    std::filesystem::remove(std::filesystem::path(storage_) / "pending-desk-edit.json");
    auto& model = follower(1);
    coordinatorAnswers(c.answer);
    auto done = start(submitted(model.saveThroughCoordinator(std::nullopt, std::nullopt, std::nullopt, {})));
    ASSERT_TRUE(finish(done, 100ms)) << c.name;
    ASSERT_EQ(reconciles_.size(), 1u) << c.name;
    EXPECT_TRUE(reconciles_[0].cancelPending) << c.name;
    EXPECT_EQ(reconciles_[0].failureMessage, std::optional(c.message)) << c.name;
    EXPECT_FALSE(model.busy.get()) << c.name;
  }
}

TEST_F(DeskEditSubmission, RefusalsBeforeAnythingIsSent) {
  const struct {
    const char* name;
    std::function<void(QuorvaneModel&)> prepare;
    std::optional<std::string> intent;
    std::optional<std::string> error;  // the shown error, none: silent
  } cases[] = {
      {"busy", [](QuorvaneModel& model) { model.busy = true; }, std::nullopt, std::nullopt},
      {"already pending", [](QuorvaneModel& model) { model.pendingDeskEdit = PendingDeskEdit{}; }, std::nullopt,
       std::nullopt},
      {"no shared desk read", [](QuorvaneModel& model) { model.sharedRevision.reset(); }, std::nullopt,
       "공유 배치를 먼저 불러와 주세요."},
      {"coordinator too old", nullptr, "pairIdentity", "배치를 공유하는 Mac의 Tarnwick를 먼저 업데이트해 주세요."},
  };
  for (const auto& c : cases) {
    routed_.clear();
    auto& model = follower();
    coordinatorQueues();
    if (c.prepare) c.prepare(model);
    const bool busy = model.busy;
    const std::string status = model.status;
    const auto draft = model.screens.get();
    auto done = start(submitted(model.saveThroughCoordinator(c.intent, std::nullopt, std::nullopt, {})));
    ASSERT_TRUE(finish(done, 100ms)) << c.name;
    EXPECT_TRUE(routed_.empty()) << c.name;
    EXPECT_EQ(model.error.get(), c.error) << c.name;
    EXPECT_EQ(model.busy.get(), busy) << c.name;
    EXPECT_EQ(model.status.get(), status) << c.name;
    EXPECT_EQ(model.screens.get(), draft) << c.name;
    EXPECT_EQ(model.revision, 0) << c.name;
  }

  // While the model closes, a busy model still saves.
  auto& closing = follower(1);
  coordinatorQueues();
  closing.busy = true;
  closing.closeInProgress = true;
  auto done = start(submitted(closing.saveThroughCoordinator(std::nullopt, std::nullopt, std::nullopt, {})));
  ASSERT_TRUE(finish(done, 100ms));
  EXPECT_EQ(routed_.size(), 1u);
}

TEST_F(DeskEditSubmission, AnEditThatCannotBeStoredIsNotSent) {
  auto& model = follower();
  coordinatorQueues();
  std::filesystem::create_directories(model.pendingDeskEditFile() / "held");
  auto done = start(submitted(model.saveThroughCoordinator(std::nullopt, std::nullopt, std::nullopt, {})));
  ASSERT_TRUE(finish(done, 100ms));
  EXPECT_TRUE(routed_.empty());
  EXPECT_EQ(model.status.get(), "적용 요청을 저장하지 못했습니다.");
  ASSERT_TRUE(model.error.get());
  EXPECT_FALSE(model.error.get()->empty());
  EXPECT_FALSE(model.busy.get());
  EXPECT_FALSE(model.pendingDeskEdit);
}

}  // namespace
}  // namespace tw::testing
