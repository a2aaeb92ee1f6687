#include <gtest/gtest.h>

#include <chrono>

#include "contracts/mac_power_contract.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "links/controller_transport.hpp"
#include "links/testing_helper_session.hpp"

namespace tw::testing {
namespace {

using std::chrono::seconds;

// One run the one-shot route asked for.
struct ChildRun {
  std::string executable;
  std::vector<std::string> arguments;
  std::optional<std::string> input;
  double timeout = 0;
};

class HelperRequestRouting : public ModelTest {
 protected:
  void TearDown() override {
    ControllerTransport::rpc = nullptr;
    ModelTest::TearDown();
  }

  // A controller on the real routes: children are recorded and answered with
  // `childReply`, sessions are recorded and refused.
  ModelEnvironment recordingEnvironment() {
    auto environment = this->environment();
    environment.helperRoute = nullptr;
    environment.runProcess = [this](const std::string& executable, const std::vector<std::string>& arguments,
                                    const std::optional<std::string>& input, double timeout, const platform::Clock&,
                                    size_t) -> Expected<std::string, QuorvaneError> {
      children_.push_back({executable, arguments, input, timeout});
      return childReply_;
    };
    environment.makeHelperSession = [this](const std::string& address,
                                           const std::string&) -> Expected<HelperSessions::Session, QuorvaneError> {
      sessions_.push_back(address);
      return Unexpected{QuorvaneError("session recorded")};
    };
    return environment;
  }

  QuorvaneModel& makeController(std::optional<std::string> helper = "/opt/helper") {
    model_ = std::make_unique<QuorvaneModel>(std::move(helper), storage_, std::nullopt, false, recordingEnvironment());
    return *model_;
  }

  Expected<RPCResponse, ModelError> send(QuorvaneModel& model, const std::string& address, const std::string& operation,
                                         std::optional<std::string> token = {}, ControlContext context = {}) {
    RPCRequest request;
    request.operation = operation;
    request.token = std::move(token);
    auto result = await(model.rpc(address, std::move(request), std::move(context)));
    if (!result) return Unexpected{ModelError(QuorvaneError("(no result)"))};
    return std::move(*result);
  }

  static std::string messageOf(const Expected<RPCResponse, ModelError>& reply) {
    return reply ? "(success)" : reply.error().errorDescription();
  }

  static std::optional<RemoteFailure> failureOf(const Expected<RPCResponse, ModelError>& reply) {
    return reply ? std::nullopt : reply.error().remoteFailure();
  }

  std::vector<ChildRun> children_;
  std::vector<std::string> sessions_;
  Expected<std::string, QuorvaneError> childReply_ = std::string(R"({"ok":true})");
};

TEST_F(HelperRequestRouting, OneShotRunsReachThisMacsHelperOrSSHWithTheirTimeLimits) {
  auto& model = makeController();
  ASSERT_TRUE(send(model, "", "checkpoint"));
  ASSERT_TRUE(send(model, "twsim-b@mac-b.sim", "setDisplayBlanking"));
  ASSERT_TRUE(send(model, "twsim-b@mac-b.sim", "applyLocal"));
  ASSERT_EQ(children_.size(), 3u);

  EXPECT_EQ(children_[0].executable, "/opt/helper");
  EXPECT_TRUE(children_[0].arguments.empty());
  EXPECT_EQ(children_[0].timeout, 45);
  ASSERT_TRUE(children_[0].input);
  const auto sent = json::Json::parse(*children_[0].input);
  EXPECT_EQ(sent["operation"], "checkpoint");
  EXPECT_EQ(sent["protocolVersion"], 2);

  EXPECT_EQ(std::filesystem::path(children_[1].executable).filename(), "ssh");
  EXPECT_EQ(children_[1].timeout, 18);
  ASSERT_GE(children_[1].arguments.size(), 2u);
  EXPECT_EQ(children_[1].arguments[children_[1].arguments.size() - 2], "twsim-b@mac-b.sim");
  EXPECT_EQ(children_[2].timeout, 45);
  EXPECT_TRUE(sessions_.empty());
}

TEST_F(HelperRequestRouting, SessionOperationsNeverStartAChild) {
  auto& model = makeController();
  for (const char* operation : {"desk", "deskEditStatus", "macPowerSettings", "hello", "setMacPowerSetting"}) {
    EXPECT_EQ(messageOf(send(model, "", operation)), "session recorded") << operation;
  }
  EXPECT_EQ(sessions_.size(), 5u);
  EXPECT_TRUE(children_.empty());
}

TEST_F(HelperRequestRouting, AnAddressThatIsNoSSHDestinationStartsNothing) {
  auto& model = makeController();
  EXPECT_EQ(messageOf(send(model, "-oProxyCommand=x", "inventory")),
            "접속 주소에는 사용자@호스트 형식을 사용해 주세요.");
  EXPECT_TRUE(children_.empty());
}

TEST_F(HelperRequestRouting, FailedRepliesAndChildrenBecomeTheirMessages) {
  auto& model = makeController();
  const struct {
    Expected<std::string, QuorvaneError> child;
    const char* message;
  } cases[] = {
      {std::string(R"({"ok":false,"error":"X"})"), "X"},
      {std::string(R"({"ok":false})"), "도우미 요청 실패"},
      {std::string(R"({"ok":true,"snapshot":3})"), "snapshot: expected an object"},
      {Unexpected{QuorvaneError(std::string(4000, 'e'))}, nullptr},
  };
  for (const auto& row : cases) {
    childReply_ = row.child;
    const auto reply = send(model, "", "inventory");
    ASSERT_FALSE(reply);
    if (row.message) {
      EXPECT_EQ(messageOf(reply), row.message);
    } else {
      // A child's standard error is shown only up to a bounded length.
      EXPECT_LE(messageOf(reply).size(), 512u);
    }
  }
}

TEST_F(HelperRequestRouting, ControlWorkStaysOnThisMacAndInsideItsOwnTransaction) {
  auto& model = makeController();
  std::vector<std::string> hooked;
  model.remoteNativeRequest = [&](std::string, RPCRequest request,
                                  ControlContext) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
    hooked.push_back(request.operation);
    co_return RPCResponse{.ok = true};
  };
  auto owner = RemoteControlTaskScope::begin({});
  auto other = RemoteControlTaskScope::begin({});
  ASSERT_TRUE(owner && other);

  EXPECT_EQ(failureOf(send(model, "twsim-b@mac-b.sim", "inventory", {}, owner->context())), RemoteFailure::forbidden);
  model.remoteTransactionID = owner->id();
  EXPECT_EQ(failureOf(send(model, "", "inventory", {}, other->context())), RemoteFailure::expired);
  EXPECT_TRUE(children_.empty());

  ASSERT_TRUE(send(model, "", "applyLinks", {}, owner->context()));
  EXPECT_EQ(messageOf(send(model, "", "displaySettings", {}, owner->context())), "session recorded");
  EXPECT_EQ(hooked, (std::vector<std::string>{"applyLinks"}));

  // Without a token a native write goes the ordinary way.
  ASSERT_TRUE(send(model, "", "applyLocal"));
  EXPECT_EQ(hooked.size(), 1u);
  EXPECT_EQ(children_.size(), 1u);

  const auto ended = owner->context();
  owner = RemoteControlTaskScope::begin({});
  EXPECT_EQ(failureOf(send(model, "", "applyLinks", {}, ended)), RemoteFailure::expired);
  EXPECT_EQ(hooked.size(), 1u);
}

TEST_F(HelperRequestRouting, ASettingsClientSendsEverythingToItsController) {
  model_ = std::make_unique<QuorvaneModel>(std::nullopt, storage_, std::nullopt, true, recordingEnvironment());
  EXPECT_EQ(messageOf(send(*model_, "", "inventory")), "백그라운드 제어기에 연결하지 못했습니다.");

  std::vector<std::pair<std::string, RPCRequest>> forwarded;
  ControllerTransport::rpc = [&](std::string address, RPCRequest request) -> ControllerTransport::Result<RPCResponse> {
    forwarded.emplace_back(address, request);
    if (request.operation == "checkpoint")
      co_return Unexpected{ControllerTransportError(QuorvaneError("백그라운드 요청을 완료하지 못했습니다."))};
    co_return RPCResponse{.ok = true};
  };
  for (const char* operation : {"hello", "desk", "inventory", "setMacPowerSetting"}) {
    EXPECT_TRUE(send(*model_, "twsim-b@mac-b.sim", operation)) << operation;
  }
  EXPECT_EQ(messageOf(send(*model_, "", "checkpoint")), "백그라운드 요청을 완료하지 못했습니다.");
  ASSERT_EQ(forwarded.size(), 5u);
  EXPECT_EQ(forwarded[0].first, "twsim-b@mac-b.sim");
  EXPECT_EQ(forwarded[0].second.protocolVersion, std::optional<int64_t>(2));
  EXPECT_TRUE(children_.empty());
  EXPECT_TRUE(sessions_.empty());
}

// The one-shot route with the real process runner and the fake helper.
class HelperRequestChild : public HelperRequestRouting {
 protected:
  void SetUp() override {
    HelperRequestRouting::SetUp();
    log_ = root_.path().toStdString() + "/helper.log";
  }
  bool logHas(const std::string& line) const {
    std::ifstream in(log_);
    for (std::string logged; std::getline(in, logged);) {
      if (logged == line) return true;
    }
    return false;
  }

  QuorvaneModel& makeWithFake(std::optional<std::string> helper = fakeHelperPath()) {
    auto environment = this->environment();
    environment.helperRoute = nullptr;
    model_ = std::make_unique<QuorvaneModel>(std::move(helper), storage_, std::nullopt, false, std::move(environment));
    return *model_;
  }

  std::string log_;
};

TEST_F(HelperRequestChild, TheHelperSeesProtocolVersionTwoAndItsFailuresComeBackTrimmed) {
  auto& model = makeWithFake();
  RPCRequest request;
  request.operation = "inventory";
  request.protocolVersion = 7;
  auto reply = await(model.rpc("", request, {}));
  ASSERT_TRUE(reply && *reply) << (reply ? messageOf(*reply) : "");
  ASSERT_TRUE((*reply)->details);
  const auto details = json::Json::parse(*(*reply)->details);
  EXPECT_EQ(details["mode"], "one-shot");
  EXPECT_EQ(details["request"]["protocolVersion"], 2);

  EXPECT_EQ(messageOf(send(model, "", "inventory", "stderr:  boom \n")), "boom");
  EXPECT_EQ(messageOf(send(model, "", "inventory", "fail:X")), "X");
}

TEST_F(HelperRequestChild, APowerWriteReturnsTheHelpersRefusalUnchanged) {
  auto& model = makeWithFake();
  auto reply = send(model, "", std::string(MacPowerContract::write), "fail:nope");
  ASSERT_TRUE(reply) << messageOf(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->error, std::optional<std::string>("nope"));
  model.helperSessions.close();
}

TEST_F(HelperRequestChild, AHelperThatNeverAnswersIsEndedAfterFortyFiveSeconds) {
  const auto bundle = std::filesystem::path(root_.path().toStdString()) / "Tarnwick.app";
  std::filesystem::create_directories(bundle / "Contents" / "Helpers");
  // The installed helper is the fake, made to log what it reads, so that
  // the test knows when the run is under way.
  const auto installed = bundle / "Contents" / "Helpers" / "Tarnwick Helper";
  std::ofstream(installed) << "#!/bin/sh\nexec '" << fakeHelperPath() << "' --log '" << log_ << "' \"$@\"\n";
  std::filesystem::permissions(installed, std::filesystem::perms::owner_all);
  auto environment = this->environment();
  environment.helperRoute = nullptr;
  environment.bundle = AppBundle::at(bundle);
  model_ = std::make_unique<QuorvaneModel>(std::nullopt, storage_, std::nullopt, false, std::move(environment));
  EXPECT_EQ(model_->helper, installed.string());

  RPCRequest request;
  request.operation = "inventory";
  request.token = "hang";
  auto result = start(model_->rpc("", request, {}));
  ASSERT_TRUE(spinUntil([&] { return logHas("one-shot inventory"); }));
  advance(seconds(44));
  EXPECT_FALSE(spinUntil([&] { return result->has_value(); }, 300));
  advance(seconds(1));
  ASSERT_TRUE(spinUntil([&] { return result->has_value(); }));
  EXPECT_EQ(messageOf(**result), "작업 시간이 초과되었습니다: Tarnwick Helper");
}

}  // namespace
}  // namespace tw::testing
