// The remote setup sheet's view model over a scripted child launcher and a
// fake sign-in: the pairing request and its capabilities, every card
// refused before a sign-in, the readers of the pairing, disable and reset
// outputs, what closing cancels and what it lets finish, the action guard,
// the local approval, the wiped requests and answers given as a person
// would.

#include "app/remote_mac/views/remote_mac_setup_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/remote_mac/views/remote_external_enrollment_sheet.hpp"
#include "app/remote_mac/views/remote_mac_setup_answers.hpp"
#include "app/remote_mac/views/testing_remote_mac_setup.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw::testing {
namespace {

using State = RemoteMacSetupState;
using Output = ScriptedRemoteSetupChild::Output;

constexpr const char* kPairMode = "--remote-pair";
constexpr const char* kDisableMode = "--remote-disable";
constexpr const char* kResetMode = "--remote-reset";
constexpr const char* kAgentConfigMode = "--remote-agent-config";

Output remoteSetupOutput(const json::Json& object) { return object.dump(); }

Output remoteSetupPaired(bool sharedApprovalFailed = false) {
  return remoteSetupOutput(
      {{"enabled", true}, {"card", remoteSetupHostCard()}, {"sharedApprovalFailed", sharedApprovalFailed}});
}

class RemoteMacSetupModelTest : public EventLoopTest {
 protected:
  void TearDown() override {
    model_.reset();
    drain();
  }

  RemoteMacSetupModel& open() {
    RemoteMacSetupModel::Services services;
    services.run = child_.run();
    services.signIn = signIn_;
    services.requestWiped = [this](std::span<const uint8_t> bytes) {
      wiped_.emplace_back(bytes.begin(), bytes.end());
    };
    services.dismiss = [this] { ++dismissals_; };
    model_ = std::make_unique<RemoteMacSetupModel>(std::move(services));
    return *model_;
  }

  // Opened with a valid controller card pasted.
  RemoteMacSetupModel& withCard() {
    auto& model = open();
    model.setCardText(remoteSetupControllerCard().dump());
    return model;
  }

  // Paired, with this Mac's card shown.
  RemoteMacSetupModel& paired() {
    auto& model = withCard();
    child_.outputs[kPairMode].push_back(remoteSetupPaired());
    model.pair();
    drain();
    EXPECT_TRUE(model.state().paired());
    return model;
  }

  // Disabled with the server's revocation waiting for a login.
  RemoteMacSetupModel& needingRecovery() {
    auto& model = open();
    child_.outputs[kDisableMode].push_back(remoteSetupOutput({{"disabled", true}, {"serverRevocation", "pending"}}));
    model.disable();
    drain();
    EXPECT_TRUE(model.state().needsRecovery);
    return model;
  }

  json::Json lastRequest(const std::string& mode) const {
    for (auto it = child_.runs.rbegin(); it != child_.runs.rend(); ++it) {
      if (it->mode == mode && it->input) return json::Json::parse(*it->input);
    }
    return nullptr;
  }

  ScopedRemoteDeployment deployment_{std::optional<std::string>("https://relay.example")};
  ScriptedRemoteSetupChild child_;
  std::shared_ptr<FakeRemoteSetupSignIn> signIn_ = std::make_shared<FakeRemoteSetupSignIn>();
  std::vector<std::vector<uint8_t>> wiped_;
  int dismissals_ = 0;
  std::unique_ptr<RemoteMacSetupModel> model_;
};

TEST_F(RemoteMacSetupModelTest, ThePairingRequestCarriesTheChosenCapabilitiesOnStandardInput) {
  struct Case {
    const char* name;
    bool everyToggle;
    std::vector<std::string> caps;
  };
  const std::vector<Case> cases{
      {"initial toggles", false, {"display.read", "display.write", "status.read"}},
      {"every toggle",
       true,
       {"agent.mode", "control.read", "display.read", "display.write", "input.control", "notification.dismiss",
        "power.lock", "power.read", "power.write", "screen.view", "settings.read", "settings.write", "status.read"}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    child_.runs.clear();
    auto& model = withCard();
    if (item.everyToggle) {
      for (size_t place = 0; place < State::toggles().size(); ++place) model.setToggle(int(place), true);
    }
    model.pair();
    drain();
    ASSERT_EQ(child_.runs.size(), 1u);
    EXPECT_EQ(child_.runs[0].mode, kPairMode);
    const json::Json request = lastRequest(kPairMode);
    std::vector<std::string> members;
    for (const auto& [key, value] : request.items()) members.push_back(key);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"caps", "controllerCard", "nativeToken", "origin", "sharedApproval"}));
    EXPECT_EQ(request["caps"].get<std::vector<std::string>>(), item.caps);
    EXPECT_EQ(request["origin"], "https://relay.example");
    EXPECT_EQ(request["nativeToken"], FakeRemoteSetupSignIn::token);
    EXPECT_EQ(nlohmann::json::parse(request["controllerCard"].dump()), nlohmann::json::parse(remoteSetupControllerCard().dump()));
    EXPECT_EQ(request["sharedApproval"], item.everyToggle);
    // The token reaches nothing but the child's input.
    EXPECT_EQ(model.message().toStdString().find(FakeRemoteSetupSignIn::token), std::string::npos);
  }
}

TEST_F(RemoteMacSetupModelTest, ARefusedCardFailsBeforeAnySignIn) {
  const json::Json valid = remoteSetupControllerCard();
  auto with = [&](const char* key, json::Json value) {
    json::Json card = valid;
    card[key] = std::move(value);
    return card.dump();
  };
  json::Json missing = valid;
  missing.erase("boxKey");
  struct Case {
    const char* name;
    std::string card;
  };
  const std::vector<Case> cases{
      {"a fifth member", with("extra", "x")},
      {"a missing member", missing.dump()},
      {"the host's role", with("role", "host")},
      {"another version", with("version", "TWK-PAIR/2")},
      {"equal keys", with("boxKey", valid["signKey"])},
      {"a key that is not text", with("signKey", 7)},
      {"4,097 bytes", valid.dump() + std::string(4'097 - valid.dump().size(), ' ')},
      {"spaces only", "   "},
      {"a key that is no point", with("signKey", std::string(87, 'A'))},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    auto& model = open();
    model.setCardText(item.card);
    EXPECT_TRUE(model.canPair()) << "any text, spaces too, may be tried";
    model.pair();
    drain();
    EXPECT_EQ(signIn_->authorizations, 0);
    EXPECT_TRUE(child_.runs.empty());
    EXPECT_EQ(model.state().message, std::optional<std::string>(State::pairFailed));
    EXPECT_FALSE(model.working());
    EXPECT_EQ(model.state().card, item.card) << "a failure keeps what was pasted";
  }
  // 4,096 bytes with the spaces after the object are still one card.
  auto& model = open();
  model.setCardText(valid.dump() + std::string(4'096 - valid.dump().size(), ' '));
  model.pair();
  drain();
  EXPECT_EQ(signIn_->authorizations, 1);
}

TEST_F(RemoteMacSetupModelTest, NothingToPairWithoutACardOrARelay) {
  auto& model = open();
  EXPECT_FALSE(model.canPair());
  model.pair();
  drain();
  EXPECT_FALSE(model.working());
  EXPECT_FALSE(model.state().message);

  ScopedRemoteDeployment none(std::nullopt);
  model.setCardText(remoteSetupControllerCard().dump());
  model.pair();
  drain();
  EXPECT_EQ(signIn_->authorizations, 0);
  EXPECT_EQ(model.state().message, std::optional<std::string>(State::pairFailed));

  // Nor can a retire sign in.
  auto& recovering = needingRecovery();
  recovering.retireRegistration();
  drain();
  EXPECT_EQ(signIn_->authorizations, 0);
  EXPECT_EQ(recovering.state().message, std::optional<std::string>(State::retireFailed));
}

TEST_F(RemoteMacSetupModelTest, APairingShowsThisMacsCardOnlyWhenTheChildEnabledIt) {
  const std::string hostCard = remoteSetupHostCard().dump();
  struct Case {
    const char* name;
    Output output;
    bool paired;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases{
      {"enabled", remoteSetupPaired(), true, std::nullopt},
      {"shared approval refused", remoteSetupPaired(/*sharedApprovalFailed=*/true), true, State::sharedApprovalFailed},
      {"no shared approval member", remoteSetupOutput({{"enabled", true}, {"card", remoteSetupHostCard()}}), true,
       std::nullopt},
      {"shared approval not a boolean",
       remoteSetupOutput({{"enabled", true}, {"card", remoteSetupHostCard()}, {"sharedApprovalFailed", "true"}}), true,
       std::nullopt},
      {"not enabled", remoteSetupOutput({{"enabled", false}, {"card", remoteSetupHostCard()}}), false, State::pairFailed},
      {"enabled as a number", remoteSetupOutput({{"enabled", 1}, {"card", remoteSetupHostCard()}}), false,
       State::pairFailed},
      {"a controller's card", remoteSetupOutput({{"enabled", true}, {"card", remoteSetupControllerCard()}}), false,
       State::pairFailed},
      {"the card as text", remoteSetupOutput({{"enabled", true}, {"card", hostCard}}), false, State::pairFailed},
      {"not JSON", Output("enabled"), false, State::pairFailed},
      {"a failed child", Unexpected{RemoteSetupProcess::Error(RemoteFailure::offline)}, false, State::pairFailed},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    auto& model = withCard();
    const std::string pasted = model.state().card;
    child_.outputs[kPairMode] = {item.output};
    model.pair();
    drain();
    EXPECT_FALSE(model.working());
    EXPECT_EQ(model.state().message, item.message);
    EXPECT_FALSE(model.state().needsRecovery);
    if (item.paired) {
      EXPECT_EQ(model.state().hostCard, std::optional<std::string>(hostCard));
      ASSERT_TRUE(model.state().hostFingerprint);
      EXPECT_EQ(model.state().hostFingerprint->size(), 43u);
      EXPECT_EQ(model.state().hostFingerprint,
                remoteMacSetupFingerprint(remoteSetupHostCard()["signKey"].get<std::string>(),
                                          remoteSetupHostCard()["boxKey"].get<std::string>())
                    .value());
      EXPECT_EQ(model.state().card, "");
      EXPECT_FALSE(model.canPair());
    } else {
      EXPECT_FALSE(model.state().hostCard);
      EXPECT_FALSE(model.state().hostFingerprint);
      EXPECT_EQ(model.state().card, pasted);
      EXPECT_TRUE(model.state().display);
    }
  }
}

TEST_F(RemoteMacSetupModelTest, ADisableSaysWhatTheServerRevocationAwaits) {
  struct Case {
    const char* name;
    Output output;
    const char* message;
    bool retire;
  };
  auto revocation = [](json::Json said) { return remoteSetupOutput({{"disabled", true}, {"serverRevocation", said}}); };
  const std::vector<Case> cases{
      {"login required", revocation("login-required"), State::disabledLoginRequired, true},
      {"pending", revocation("pending"), State::disabledPending, true},
      {"another text", revocation("later"), State::disabledPending, false},
      {"not a text", revocation(3), State::disabledPending, false},
      {"no revocation", remoteSetupOutput({{"disabled", true}}), State::disabledPending, false},
      {"no local identity", revocation("no-local-identity"), State::disabledNoIdentity, false},
      {"confirmed", revocation("confirmed"), State::disabledConfirmed, false},
      {"not enrolled", revocation("not-enrolled"), State::disabledConfirmed, false},
      {"not disabled", remoteSetupOutput({{"disabled", false}, {"serverRevocation", "confirmed"}}), State::disableFailed,
       false},
      {"a failed child", Unexpected{RemoteSetupProcess::Error(RemoteSetupProcess::Failure{"child-validity"})},
       State::disableFailed, false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    auto& model = paired();
    const int signIns = signIn_->authorizations;
    child_.outputs[kDisableMode] = {item.output};
    model.disable();
    drain();
    EXPECT_FALSE(model.working());
    EXPECT_EQ(model.state().message, std::optional<std::string>(item.message));
    EXPECT_EQ(model.state().needsRecovery, item.retire);
    const bool failed = std::string(item.message) == State::disableFailed;
    EXPECT_EQ(model.state().paired(), failed) << "a disable unpairs the sheet";
    EXPECT_EQ(lastRequest(kDisableMode), nullptr) << "a disable has no input";
    EXPECT_EQ(child_.runs.back().mode, kDisableMode);
    EXPECT_EQ(signIn_->authorizations, signIns) << "a disable needs no sign-in";
  }
}

TEST_F(RemoteMacSetupModelTest, ARetireSignsInAgainAndAcceptsOnlyAGoneRoom) {
  struct Case {
    const char* name;
    Output output;
    const char* message;
    bool retireKept;
  };
  const std::vector<Case> cases{
      {"revoked", remoteSetupOutput({{"reset", true}, {"oldRoomState", "revoked"}}), State::retired, false},
      {"absent", remoteSetupOutput({{"reset", true}, {"oldRoomState", "absent"}}), State::retired, false},
      {"gone", remoteSetupOutput({{"reset", true}, {"oldRoomState", "gone"}}), State::retireFailed, true},
      {"not reset", remoteSetupOutput({{"reset", false}, {"oldRoomState", "revoked"}}), State::retireFailed, true},
      {"a failed child", Unexpected{RemoteSetupProcess::Error(RemoteFailure::offline)}, State::retireFailed, true},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    signIn_->authorizations = 0;
    auto& model = needingRecovery();
    child_.outputs[kResetMode] = {item.output};
    model.retireRegistration();
    drain();
    EXPECT_EQ(signIn_->authorizations, 1);
    EXPECT_EQ(lastRequest(kResetMode),
              (json::Json{{"nativeToken", FakeRemoteSetupSignIn::token}, {"origin", "https://relay.example"}}));
    EXPECT_FALSE(model.working());
    EXPECT_EQ(model.state().message, std::optional<std::string>(item.message));
    EXPECT_EQ(model.state().needsRecovery, item.retireKept);
  }
  // A failed sign-in runs no child.
  auto& model = needingRecovery();
  const size_t runs = child_.runs.size();
  signIn_->refuses = true;
  model.retireRegistration();
  drain();
  EXPECT_EQ(child_.runs.size(), runs);
  EXPECT_EQ(model.state().message, std::optional<std::string>(State::retireFailed));
  EXPECT_TRUE(model.state().needsRecovery);
}

TEST_F(RemoteMacSetupModelTest, TheRequestsAreZerosOnceTheChildHasReturned) {
  struct Case {
    const char* name;
    const char* mode;
    Output output;
  };
  const std::vector<Case> cases{
      {"paired", kPairMode, remoteSetupPaired()},
      {"pairing failed", kPairMode, Unexpected{RemoteSetupProcess::Error(RemoteFailure::storage)}},
      {"reset", kResetMode, remoteSetupOutput({{"reset", true}, {"oldRoomState", "revoked"}})},
      {"reset failed", kResetMode, Output("not json")},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const bool pairing = std::string(item.mode) == kPairMode;
    auto& model = pairing ? withCard() : needingRecovery();
    wiped_.clear();
    child_.outputs[item.mode] = {item.output};
    if (pairing) {
      model.pair();
    } else {
      model.retireRegistration();
    }
    drain();
    ASSERT_EQ(wiped_.size(), 1u);
    ASSERT_EQ(wiped_[0].size(), child_.runs.back().input->size()) << "the very buffer the child was given";
    EXPECT_TRUE(std::all_of(wiped_[0].begin(), wiped_[0].end(), [](uint8_t byte) { return byte == 0; }));
  }
}

TEST_F(RemoteMacSetupModelTest, ClosingCancelsASignInButLetsADisableFinish) {
  // Closed during the sign-in of a pairing: the sign-in ends, no child runs.
  auto& model = withCard();
  signIn_->gate = TaskHandle();
  model.pair();
  drain();
  EXPECT_EQ(signIn_->authorizations, 1);
  EXPECT_TRUE(model.working());
  model.close();
  drain();
  EXPECT_EQ(dismissals_, 1);
  EXPECT_GE(signIn_->cancels, 1);
  EXPECT_TRUE(child_.runs.empty());
  EXPECT_FALSE(model.working());
  EXPECT_FALSE(model.state().message) << "a cancellation leaves the message as it was";

  // Closed while a disable child runs: it completes and its outcome shows.
  signIn_->gate.reset();
  signIn_->cancelled = false;
  auto& disabling = open();
  TaskHandle gate;
  child_.gates[kDisableMode] = gate;
  child_.outputs[kDisableMode].push_back(remoteSetupOutput({{"disabled", true}, {"serverRevocation", "confirmed"}}));
  disabling.disable();
  drain();
  disabling.close();
  gate.finish();
  drain();
  EXPECT_EQ(child_.count(kDisableMode), 1u);
  EXPECT_FALSE(disabling.working());
  EXPECT_EQ(disabling.state().message, std::optional<std::string>(State::disabledConfirmed));

  // A pairing child that ends after the sheet went changes nothing.
  auto& late = withCard();
  TaskHandle pairGate;
  child_.gates[kPairMode] = pairGate;
  child_.outputs[kPairMode].push_back(remoteSetupPaired());
  late.pair();
  drain();
  late.close();
  model_.reset();
  pairGate.finish();
  drain();
  EXPECT_EQ(child_.count(kPairMode), 1u);
}

TEST_F(RemoteMacSetupModelTest, ASecondPressWhileWorkingStartsNothing) {
  auto& model = needingRecovery();
  model.setCardText(remoteSetupControllerCard().dump());
  TaskHandle gate;
  child_.gates[kAgentConfigMode] = gate;
  model.approveAgentMode();
  drain();
  ASSERT_TRUE(model.working());
  const size_t runs = child_.runs.size();
  model.pair();
  model.disable();
  model.retireRegistration();
  model.approveAgentMode();
  model.showExternalEnrollment();
  drain();
  EXPECT_EQ(child_.runs.size(), runs);
  EXPECT_EQ(signIn_->authorizations, 0);
  EXPECT_EQ(model.externalEnrollment(), nullptr);
  EXPECT_EQ(model.state().message, std::optional<std::string>(State::disabledPending))
      << "the local approval keeps the last outcome until its own";
  gate.finish();
  drain();
  EXPECT_FALSE(model.working());
}

TEST_F(RemoteMacSetupModelTest, TheLocalApprovalSaysWhetherTheChildFinished) {
  struct Case {
    const char* name;
    Output output;
    const char* message;
  };
  const std::vector<Case> cases{
      {"saved", remoteSetupOutput(json::Json::object()), State::agentConfigSaved},
      {"child failed", Unexpected{RemoteSetupProcess::Error(RemoteFailure::storage)}, State::agentConfigFailed},
      {"not an object", Output("[]"), State::agentConfigFailed},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    auto& model = open();
    child_.outputs[kAgentConfigMode] = {item.output};
    model.approveAgentMode();
    drain();
    EXPECT_EQ(child_.runs.back().mode, kAgentConfigMode);
    EXPECT_FALSE(child_.runs.back().input);
    EXPECT_EQ(model.state().message, std::optional<std::string>(item.message));
    EXPECT_FALSE(model.working());
  }
}

TEST_F(RemoteMacSetupModelTest, TheExternalEnrollmentSheetOpensOverThisOneAndClosesBackToIt) {
  auto& model = open();
  model.showExternalEnrollment();
  ASSERT_NE(model.externalEnrollment(), nullptr);
  EXPECT_TRUE(model.state().showingExternalEnrollment);
  model.externalEnrollment()->close();
  drain();
  EXPECT_EQ(model.externalEnrollment(), nullptr);
  EXPECT_FALSE(model.state().showingExternalEnrollment);
  EXPECT_EQ(dismissals_, 0) << "this sheet stays";
}

TEST_F(RemoteMacSetupModelTest, AnswersReachTheSheetAsClicksWould) {
  auto& model = open();
  RemoteMacSetupAnswers answers(model);
  auto controls = answers.controls();
  EXPECT_EQ(controls.message, "원격 연결");
  ASSERT_EQ(controls.fields.size(), 1u);
  EXPECT_EQ(controls.fields[0].label, "iPhone의 연결 정보를 붙여 넣어 주세요.");
  ASSERT_EQ(controls.switches.size(), 10u);
  EXPECT_EQ(controls.switches[1].title, "디스플레이 조회 및 설정");
  EXPECT_TRUE(controls.switches[1].on);
  std::vector<std::string> buttons;
  for (const auto& button : controls.buttons) buttons.push_back(button.title + (button.enabled ? "" : " (off)"));
  EXPECT_EQ(buttons, (std::vector<std::string>{"외부 MCP 연결…", "모니터 절전 중 작업의 로컬 승인…",
                                               "로그인하고 연결 (off)", "이 Mac 원격 연결 끄기", "닫기"}));

  platform::AlertAnswer refused;
  refused.button = "로그인하고 연결";
  EXPECT_FALSE(answers.answer(refused)) << "no card yet";
  platform::AlertAnswer unknown;
  unknown.button = "닫기";
  unknown.switches = {{"화면 보기", true}, {"없는 권한", true}};
  EXPECT_FALSE(answers.answer(unknown));
  EXPECT_FALSE(model.state().screen) << "a refused answer changes nothing";

  child_.outputs[kPairMode].push_back(remoteSetupPaired());
  platform::AlertAnswer pairing;
  pairing.button = "로그인하고 연결";
  pairing.fields = {{"iPhone의 연결 정보를 붙여 넣어 주세요.", remoteSetupControllerCard().dump()}};
  pairing.switches = {{"화면 보기", true}};
  const auto paired = answers.answer(pairing);
  ASSERT_TRUE(paired) << paired.error();
  EXPECT_FALSE(*paired);
  drain();
  EXPECT_EQ(lastRequest(kPairMode)["caps"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"display.read", "display.write", "screen.view", "status.read"}));
  controls = answers.controls();
  EXPECT_NE(controls.informativeText.find(*model.state().hostCard), std::string::npos);
  EXPECT_NE(controls.informativeText.find(*model.state().hostFingerprint), std::string::npos);
  EXPECT_TRUE(controls.fields.empty());
  EXPECT_TRUE(controls.switches.empty());
  EXPECT_EQ(controls.buttons.front().title, "연결 정보 복사");

  platform::AlertAnswer closing;
  closing.button = "닫기";
  const auto closed = answers.answer(closing);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_TRUE(*closed);
  EXPECT_EQ(dismissals_, 1);
}

}  // namespace
}  // namespace tw::testing
