#include "dispatcher/execution_release.hpp"

#include <gtest/gtest.h>

#include "controller/model/testing_model.hpp"

namespace tw {
namespace {

class ExecutionReleaseTest : public testing::ModelTest {
 protected:
  // The fields an execution installs for its transaction `id`.
  void install(QuorvaneModel& model, const std::string& id) {
    model.remoteTransactionID = id;
    model.remoteNativeRequest = [](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return RPCResponse{.ok = true};
    };
    model.remoteCommitAdmission = commitRefusal();
    model.remoteProfileTarget = DeskProfileTarget{.name = "작업실"};
    model.processingDeskRequest = true;
    model.busy = true;
  }

  // Starts `task`; the flag is set once it has ended.
  static std::shared_ptr<bool> run(QCoro::Task<> task) {
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<> running, std::shared_ptr<bool> into) -> QCoro::Task<> {
      co_await running;
      *into = true;
    }(std::move(task), done);
    return done;
  }
};

TEST_F(ExecutionReleaseTest, OnlyTheExecutionsOwnTransactionIsCleared) {
  auto& model = make();
  install(model, "OURS");
  releaseTransaction(std::nullopt, model);
  releaseTransaction(std::string("ANOTHER"), model);
  EXPECT_EQ(model.remoteTransactionID, "OURS");
  EXPECT_TRUE(model.remoteNativeRequest);
  EXPECT_TRUE(model.remoteCommitAdmission);
  EXPECT_TRUE(model.remoteProfileTarget);
  EXPECT_TRUE(model.processingDeskRequest);
  EXPECT_TRUE(model.busy.get());

  releaseTransaction(std::string("OURS"), model);
  EXPECT_FALSE(model.remoteTransactionID);
  EXPECT_FALSE(model.remoteNativeRequest);
  EXPECT_FALSE(model.remoteCommitAdmission);
  EXPECT_FALSE(model.remoteProfileTarget);
  EXPECT_FALSE(model.processingDeskRequest);
  EXPECT_FALSE(model.busy.get());
}

TEST_F(ExecutionReleaseTest, BusyIsLoweredOnlyByTheExecutionThatRaisedItAndCommitsAreRefused) {
  auto& model = make();
  model.busy = true;
  lowerBusy(false, model);
  EXPECT_TRUE(model.busy.get());
  lowerBusy(true, model);
  EXPECT_FALSE(model.busy.get());

  const auto refused = commitRefusal()();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().remoteFailure(), RemoteFailure::busy);
}

TEST_F(ExecutionReleaseTest, TheRollbackSendsOneCancelWithThePreviewTokenAndIgnoresItsFailure) {
  auto& model = make();
  scripted_.push_back([](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
    co_return Unexpected{ModelError(QuorvaneError("helper gone"))};
  });
  auto done = run(rollBackDisplaySettings(&model, "3F2504E0-4F89-41D3-9A0C-0305E82C3301", ControlContext{}));
  drain();
  ASSERT_TRUE(*done);
  ASSERT_EQ(routed_.size(), 1u);
  EXPECT_EQ(routed_[0].first, "");
  const RPCRequest& sent = routed_[0].second;
  EXPECT_EQ(sent.operation, "cancelDisplaySettings");
  EXPECT_EQ(sent.token, "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  // Nothing but the operation, the token and the routing's protocol stamp.
  json::Json members = sent.toJson();
  members.erase("protocolVersion");
  EXPECT_EQ(members, json::Json::parse(R"({"operation":"cancelDisplaySettings",
      "token":"3F2504E0-4F89-41D3-9A0C-0305E82C3301"})"));

  // A model that is gone is not reached.
  auto gone = run(rollBackDisplaySettings(nullptr, "X", ControlContext{}));
  drain();
  EXPECT_TRUE(*gone);
  EXPECT_EQ(routed_.size(), 1u);
}

}  // namespace
}  // namespace tw
