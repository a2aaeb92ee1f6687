#include "remote/automation/remote_automation_grant_issue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/automation/testing_remote_automation.hpp"

namespace tw::RemoteAutomationGrantContract {
namespace {

constexpr int64_t kIssueNow = testing::automationNow;
const std::string kIssueDevice(43, 'D');

using Log = std::vector<std::string>;
using Void = Expected<void, RemoteError>;


class RemoteAutomationGrantIssue : public testing::EventLoopTest {
 protected:
  Request request_ = Request::init(nlohmann::json{{"deviceId", kIssueDevice},
                                                  {"caps", nlohmann::json::array({"status.read"})},
                                                  {"expiresAt", kIssueNow + 60}}
                                       .get<RemoteJSON::Object>(),
                                   kIssueNow)
                         .value();
  Pins pins_{{kIssueDevice, {"status.read"}}};
  Log log_;
  // What the closures answer: the `current` calls in turn, the approval, and
  // the clock readings in turn (kIssueNow once these run out).
  std::vector<bool> current_{true, true, true};
  bool approve_ = true;
  std::vector<int64_t> clock_;
  std::shared_ptr<platform::crypto::SecretBytes> credential_;
  std::string delivered_;

  IssueSteps steps() {
    IssueSteps steps;
    steps.now = [this] {
      log_.push_back("now");
      const size_t reading = static_cast<size_t>(std::count(log_.begin(), log_.end(), "now")) - 1;
      return reading < clock_.size() ? clock_[reading] : kIssueNow;
    };
    steps.current = [this]() -> QCoro::Task<Expected<bool, RemoteError>> {
      log_.push_back("current");
      const size_t call = static_cast<size_t>(std::count(log_.begin(), log_.end(), "current")) - 1;
      co_return call < current_.size() && current_[call];
    };
    steps.approve = [this]() -> Expected<bool, RemoteError> {
      log_.push_back("approve");
      return approve_;
    };
    steps.send = [this]() -> QCoro::Task<Expected<std::shared_ptr<platform::crypto::SecretBytes>, RemoteError>> {
      log_.push_back("send");
      const std::string text = "a1.credential";
      credential_ = std::make_shared<platform::crypto::SecretBytes>(
          std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      co_return std::shared_ptr<platform::crypto::SecretBytes>(credential_);
    };
    steps.beforeDeliver = [this](std::span<const uint8_t>) -> Void {
      log_.push_back("beforeDeliver");
      return {};
    };
    steps.delivery = [this](std::span<const uint8_t> bytes) -> Void {
      log_.push_back("delivery");
      delivered_.assign(bytes.begin(), bytes.end());
      return {};
    };
    return steps;
  }

  Void run(IssueSteps steps) {
    const auto result = start(issue(request_, pins_, std::move(steps)));
    drain();
    EXPECT_TRUE(result->has_value());
    return result->has_value() ? **result : Void(Unexpected{RemoteError(RemoteFailure::indeterminate)});
  }

  bool credentialWiped() const {
    return credential_ && std::all_of(credential_->bytes().begin(), credential_->bytes().end(),
                                      [](uint8_t byte) { return byte == 0; });
  }
};

const Log kEveryStep{"now",  "current", "now", "approve",       "now", "current", "now",
                     "send", "now",     "current", "now", "beforeDeliver", "now", "delivery"};

TEST_F(RemoteAutomationGrantIssue, ChecksThePairAroundEveryStepAndWipesTheDeliveredCredential) {
  ASSERT_TRUE(run(steps()));
  EXPECT_EQ(log_, kEveryStep);
  EXPECT_EQ(delivered_, "a1.credential");
  EXPECT_TRUE(credentialWiped());
}

TEST_F(RemoteAutomationGrantIssue, EndsAtTheFirstRefusalWithItsCode) {
  struct Case {
    const char* name;
    std::vector<bool> current;
    bool approve;
    size_t expiredReading;  // 0: none; otherwise the reading of `now` that equals the expiry
    std::string code;
    size_t steps;  // how many entries of the full log ran
  };
  const Case cases[] = {
      {"declined", {true, true, true}, false, 0, "cancelled", 4},
      {"revoked at first", {false}, true, 0, "revoked", 2},
      {"revoked after consent", {true, false}, true, 0, "revoked", 6},
      {"revoked after the credential", {true, true, false}, true, 0, "revoked", 10},
      {"expired at the start", {true, true, true}, true, 1, "forbidden", 1},
      {"expired before consent", {true, true, true}, true, 2, "forbidden", 3},
      {"expired after the credential", {true, true, true}, true, 5, "forbidden", 9},
      {"expired before delivery", {true, true, true}, true, 7, "forbidden", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    credential_.reset();
    current_ = c.current;
    approve_ = c.approve;
    clock_.assign(c.expiredReading, kIssueNow);
    if (c.expiredReading) clock_.back() = request_.expiresAt();
    const auto issued = run(steps());
    ASSERT_FALSE(issued);
    EXPECT_EQ(testing::automationCode(issued.error()), c.code);
    EXPECT_EQ(log_, Log(kEveryStep.begin(), kEveryStep.begin() + static_cast<ptrdiff_t>(c.steps)));
    if (credential_) EXPECT_TRUE(credentialWiped());
  }
}

TEST_F(RemoteAutomationGrantIssue, AFailingDeliveryPassesItsErrorAndStillWipes) {
  auto failing = steps();
  failing.delivery = [this](std::span<const uint8_t>) -> Void {
    log_.push_back("delivery");
    return Unexpected{RemoteError(RemoteFailure::storage)};
  };
  const auto issued = run(std::move(failing));
  ASSERT_FALSE(issued);
  EXPECT_EQ(issued.error(), RemoteFailure::storage);
  EXPECT_EQ(log_, kEveryStep);
  EXPECT_TRUE(credentialWiped());
}

class RemoteAutomationRecoverOwnerState : public testing::EventLoopTest {
 protected:
  Void run(std::vector<Void> outputs, Expected<bool, RemoteError> recovered, bool cancel = false) {
    auto answers = std::make_shared<std::vector<Void>>(std::move(outputs));
    Check requireOutput = [this, answers]() -> Void {
      log_.push_back("requireOutput");
      const size_t call = static_cast<size_t>(std::count(log_.begin(), log_.end(), "requireOutput")) - 1;
      return call < answers->size() ? (*answers)[call] : Void();
    };
    platform::CancellationToken token;
    auto recover = [this, recovered, token, cancel](Check cancelled) -> QCoro::Task<Expected<bool, RemoteError>> {
      log_.push_back("recover");
      if (cancel) token.cancel();
      if (auto live = cancelled(); !live) co_return Unexpected{live.error()};
      Expected<bool, RemoteError> answer = recovered;
      co_return answer;
    };
    const auto result = start(recoverOwnerState(requireOutput, recover, token));
    drain();
    EXPECT_TRUE(result->has_value());
    return result->has_value() ? **result : Void(Unexpected{RemoteError(RemoteFailure::indeterminate)});
  }

  Log log_;
};

TEST_F(RemoteAutomationRecoverOwnerState, RequiresTheOutputAroundASuccessfulRecovery) {
  const Void failed = Unexpected{RemoteError(RemoteFailure::sessionChanged)};
  EXPECT_TRUE(run({}, true));
  EXPECT_EQ(log_, (Log{"requireOutput", "recover", "requireOutput"}));

  struct Case {
    const char* name;
    std::vector<Void> outputs;
    Expected<bool, RemoteError> recovered;
    bool cancel;
    RemoteError error;
    Log log;
  };
  const Case cases[] = {
      {"refused", {}, false, false, failure("forbidden"), {"requireOutput", "recover"}},
      {"no output before", {failed}, true, false, RemoteFailure::sessionChanged, {"requireOutput"}},
      {"no output after",
       {Void(), failed},
       true,
       false,
       RemoteFailure::sessionChanged,
       {"requireOutput", "recover", "requireOutput"}},
      {"recovery failed", {}, Unexpected{RemoteError(RemoteFailure::busy)}, false, RemoteFailure::busy,
       {"requireOutput", "recover"}},
      {"cancelled", {}, true, true, RemoteError::Cancelled{}, {"requireOutput", "recover"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    const auto recovered = run(c.outputs, c.recovered, c.cancel);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error(), c.error);
    EXPECT_EQ(log_, c.log);
  }
}

}  // namespace
}  // namespace tw::RemoteAutomationGrantContract
