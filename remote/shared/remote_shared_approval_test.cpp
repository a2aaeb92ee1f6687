#include <gtest/gtest.h>

#include <functional>

#include "platform/mac/apps/application.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/tasks/testing_application.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/shared/remote_shared_authority.hpp"
#include "remote/shared/testing_shared_approval.hpp"
#include "rpc/rpc_response.hpp"

namespace tw::testing {
namespace shared_approval_test {
namespace {

using Caps = RemoteCapabilitySet;
constexpr auto kDisplayRead = RemoteCapability::displayRead;
constexpr auto kDisplayWrite = RemoteCapability::displayWrite;

std::string code(const Expected<std::optional<RemoteSharedAuthority::Prepared>, RemoteError>& result) {
  if (!result) return std::string(result.error().code());
  return *result ? "approved" : "absent";
}

const std::vector<std::string> kGeometryBoxes = {
    "화면 배치 공유값 조회",
    "화면 배치 변경을 다른 Mac에도 게시",
    "글자 및 화면 크기 공유값 조회",
    "글자 및 화면 크기 변경을 다른 Mac에도 게시",
    "설치 공통 화면 기록 게시 (전체 기록 조회는 허용하지 않음)",
    "모드·주 화면·미러 변경 (setDisplay)",
    "회전·전체 회전 초기화 (setRotation)",
};

using SharedApproval = SharedApprovalMac;

TEST_F(SharedApproval, UnmetPreconditionsAreForbiddenBeforeAnyAlert) {
  using Change = std::function<void(SharedApproval&, std::optional<int64_t>&, Caps&)>;
  const std::pair<const char*, Change> cases[] = {
      {"locked console", [](auto& t, auto&, auto&) { t.console_.state = RemoteConsoleScope::State::locked; }},
      {"no consent", [](auto& t, auto&, auto&) { t.consent_.reset(); }},
      {"disabled", [](auto& t, auto&, auto&) { t.configuration_.enabled = false; }},
      {"upper-case revision",
       [](auto& t, auto&, auto&) { t.configuration_.revision = "6BA7B810-9DAD-41D1-80B4-00C04FD430C8"; }},
      {"no pin", [](auto& t, auto&, auto&) { t.configuration_.pins.front().signKey = identityOf(9, 10).signKey(); }},
      {"control version 2", [](auto& t, auto&, auto&) { t.configuration_.pins.front().controlVersion = 2; }},
      {"no control version", [](auto& t, auto&, auto&) { t.configuration_.pins.front().controlVersion.reset(); }},
      {"caps beyond the pin", [](auto&, auto&, Caps& caps) { caps.insert(RemoteCapability::screenView); }},
      {"expires this second", [](auto&, std::optional<int64_t>& expiresAt, auto&) { expiresAt = kApprovalNow; }},
  };
  for (const auto& [name, change] : cases) {
    SetUp();
    std::optional<int64_t> expiresAt = kApprovalNow + 60;
    Caps caps = {kDisplayRead, kDisplayWrite};
    const std::string id = device();
    change(*this, expiresAt, caps);
    answerWith("선택한 범위 허용", {"화면 배치 공유값 조회"});
    const auto result =
        RemoteSharedAuthority::prepare(environment(), configuration_, id, caps, expiresAt, std::nullopt);
    EXPECT_EQ(code(result), "forbidden") << name;
    EXPECT_TRUE(shown_.empty()) << name;
  }
}

TEST_F(SharedApproval, NothingToAskIsAbsentWithoutAnAlert) {
  answerWith("선택한 범위 허용", kGeometryBoxes);
  EXPECT_EQ(code(prepare({RemoteCapability::powerRead, RemoteCapability::inputControl})), "absent");
  // Publication boxes alone would qualify: no read and no native box, so nothing is asked.
  EXPECT_EQ(code(prepare({kDisplayWrite}, std::set<std::string>{"setLayout"})), "absent");
  EXPECT_TRUE(shown_.empty());
}

TEST_F(SharedApproval, TheAlertOffersEachGroupAndNativeChoiceUnchecked) {
  answerWith("허용 안 함", {"화면 배치 공유값 조회"});
  EXPECT_EQ(code(prepare({kDisplayRead, kDisplayWrite})), "absent");
  ASSERT_EQ(shown_.size(), 1u);
  const auto& alert = shown_.front();
  EXPECT_EQ(alert.message, "공유 책상 접근을 별도로 허용하시겠습니까?");
  EXPECT_EQ(alert.switches, kGeometryBoxes);
  EXPECT_EQ(alert.note,
            "공유 편집의 조회와 게시를 각각 선택해 주세요. 직접 배치·크기 편집과 네이티브 화면 변경은 배치·크기·화면 "
            "기록 게시 세 가지를 각각 선택해야 합니다. 네이티브 동작도 별도로 선택해 주세요.");
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{"허용 안 함", "선택한 범위 허용"}));
  EXPECT_EQ(alert.returnButton, 0u);
  EXPECT_EQ(alert.escapeButton, 0u);
  EXPECT_EQ(alert.accessorySize, (platform::AlertAccessorySize{500, 260}));
  EXPECT_TRUE(alert.informativeText.starts_with(
      "이 기기에 공유값 조회와 다른 Mac에도 변경 게시를 각각 맡깁니다. 기본값은 허용 안 함입니다.\n\n프로필: P\n화면: "
      "Studio (d1/U1), Side (d1/U2)\n단축키 필드: local, all, focus, arrows, reset, dismiss, dismissControlEscape\n\n"
      "게시하면 "))
      << alert.informativeText;
  EXPECT_NE(alert.informativeText.find("\n\n해상도·역할·회전·작업 화면 변경은"), std::string::npos);
  EXPECT_EQ(alert.informativeText.find("등록된 작업 화면"), std::string::npos);

  // Return presses the default button, which refuses; so does an alert ended unanswered.
  answer_ = nullptr;
  EXPECT_EQ(code(prepare({kDisplayRead, kDisplayWrite})), "absent");
}

TEST_F(SharedApproval, TheApplicationsModalAlertAsksByDefault) {
  const auto qt = applicationForTest();
  platform::Application application;
  std::string button;
  std::vector<std::string> asked;
  application.alertResponder = [&](const platform::Alert& alert) {
    asked.push_back(alert.message);
    platform::AlertAnswer answer;
    answer.button = button;
    answer.switches = {{"화면 배치 공유값 조회", true}};
    return answer;
  };
  auto defaults = environment();
  defaults.showAlert = RemoteSharedAuthority::Environment(registration_).showAlert;
  const auto ask = [&] {
    return code(RemoteSharedAuthority::prepare(defaults, configuration_, device(), {kDisplayRead}, std::nullopt,
                                               std::nullopt));
  };
  button = "허용 안 함";
  EXPECT_EQ(ask(), "absent");
  button = "선택한 범위 허용";
  EXPECT_EQ(ask(), "approved");
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(SharedApproval, ARegisteredWorkDisplayIsNamedAndOffered) {
  const auto host = configuration_.identity().value().id();
  registerWorkDisplay();
  const Caps caps = {kDisplayRead, kDisplayWrite, RemoteCapability::agentMode};
  const auto identity = ControlWorkPublicationRegistration::read(host, console_, {kWorkPanelA, kWorkPanelB}, registration_);
  ASSERT_TRUE(identity) << identity.error();

  answerWith("허용 안 함");
  EXPECT_EQ(code(prepare(caps)), "absent");
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_TRUE(shown_.back().informativeText.ends_with("\n\n등록된 작업 화면: " + identity->expectedWorkUUID +
                                                      " (1920×1080)\n자격 기록: " + identity->qualificationRevision +
                                                      "\n이 작업 화면 하나와 위 물리 화면 집합만 승인합니다."));
  EXPECT_EQ(shown_.back().switches.back(), "등록한 작업 화면 생성 (setAgentMode)");

  registration_ = ControlWorkPublicationRegistration::Environment::standard();
  EXPECT_EQ(code(prepare(caps)), "absent");
  EXPECT_EQ(shown_.back().informativeText.find("등록된 작업 화면"), std::string::npos);
  EXPECT_EQ(shown_.back().switches, kGeometryBoxes);
}

TEST_F(SharedApproval, WithoutADeskProfileOnlyShortcutsAreOffered) {
  writePrivateFile(data() / "preferences.json", "not json");
  answerWith("선택한 범위 허용", {"공유 단축키 공유값 조회", "공유 단축키 변경을 다른 Mac에도 게시"});
  const auto prepared = prepare({RemoteCapability::settingsRead, RemoteCapability::settingsWrite});
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_TRUE(*prepared);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_NE(shown_.front().informativeText.find("프로필: 공유 프로필 승인 불가\n"), std::string::npos);
  EXPECT_EQ(shown_.front().switches,
            (std::vector<std::string>{"공유 단축키 공유값 조회", "공유 단축키 변경을 다른 Mac에도 게시"}));
  const auto& scope = (*prepared)->scope;
  EXPECT_EQ(scope.profileName, "(단축키)");
  EXPECT_TRUE(scope.screens.empty());
  EXPECT_EQ(scope.actions, (std::vector<std::string>{"setShortcuts", "shortcuts"}));
  EXPECT_EQ(scope.shortcutFields, (std::vector<std::string>{"all", "arrows", "dismiss", "dismissControlEscape",
                                                            "focus", "local", "reset"}));
}

TEST_F(SharedApproval, ChoicesThatDoNotHoldTogetherAreRefusedOrAbsent) {
  const Caps caps = {kDisplayRead, kDisplayWrite, RemoteCapability::settingsRead, RemoteCapability::settingsWrite};
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"화면 이름 변경을 다른 Mac에도 게시"}, "forbidden"},
      {{"화면 배치 공유값 조회", "화면 배치 변경을 다른 Mac에도 게시", "모드·주 화면·미러 변경 (setDisplay)"},
       "forbidden"},
      {{}, "absent"},
      {{"설치 공통 화면 기록 게시 (전체 기록 조회는 허용하지 않음)"}, "absent"},
  };
  for (const auto& [checked, expected] : cases) {
    answerWith("선택한 범위 허용", checked);
    EXPECT_EQ(code(prepare(caps)), expected) << (checked.empty() ? "none" : checked.front());
  }
}

TEST_F(SharedApproval, AnApprovedScopeNamesThisControllerAndItsChoices) {
  answerWith("선택한 범위 허용", {"화면 배치 공유값 조회", "화면 배치 변경을 다른 Mac에도 게시",
                                 "글자 및 화면 크기 변경을 다른 Mac에도 게시",
                                 "설치 공통 화면 기록 게시 (전체 기록 조회는 허용하지 않음)",
                                 "회전·전체 회전 초기화 (setRotation)"});
  snapshot_.localScreens = {screen("U2", "Side"), screen("U1", "Studio")};
  const auto prepared = prepare({kDisplayWrite, kDisplayRead});
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_TRUE(*prepared);
  const auto& scope = (*prepared)->scope;
  EXPECT_TRUE(RemoteBytes::uuid(scope.approvalId));
  EXPECT_EQ(scope.sid, (RemoteSharedSelector{"native", configuration_.identity().value().id(), device(),
                                             configuration_.revision, std::nullopt}));
  EXPECT_EQ(scope.caps, (std::vector<std::string>{"display.read", "display.write"}));
  EXPECT_EQ(scope.actions, (std::vector<std::string>{"layout", "setLayout", "setRotation"}));
  EXPECT_EQ(scope.reads, (std::vector<std::string>{"layout"}));
  EXPECT_EQ(scope.publications, (std::vector<std::string>{"inventory", "layout", "size"}));
  EXPECT_EQ(scope.screens, (std::vector<std::string>{"d1/U1", "d1/U2"}));
  EXPECT_EQ(scope.profileName, "P");
  EXPECT_EQ(scope.consoleSessionID, "session-1");
  EXPECT_EQ(scope.consoleAuditID, 100007u);
  EXPECT_EQ(scope.userID, 501u);
  EXPECT_TRUE(scope.storage.starts_with("/"));
  EXPECT_TRUE(scope.validate());
  EXPECT_TRUE((*prepared)->requireActions({"layout", "setRotation"}));
  EXPECT_EQ((*prepared)->requireActions({"setDisplay"}).error(), RemoteFailure::forbidden);
}

TEST_F(SharedApproval, APreparedApprovalHoldsOnlyWhileWhatItWasShownStays) {
  answerWith("선택한 범위 허용", {"화면 배치 공유값 조회"});
  const auto prepared = prepare({kDisplayRead});
  ASSERT_TRUE(prepared && *prepared) << (prepared ? "absent" : prepared.error().description());
  const auto check = [&] {
    const auto checked = RemoteSharedAuthority::requireDelegationPrepared(environment(), **prepared, configuration_);
    return checked ? std::string("holds") : checked.error().description();
  };
  EXPECT_EQ(check(), "holds");

  snapshot_.localScreens.push_back(screen("U3", "Added"));
  EXPECT_EQ(check(), "conflict");
  snapshot_.localScreens.pop_back();

  selectProfile("Other");
  EXPECT_NE(check(), "holds");
  EXPECT_NE(check(), "forbidden");
  selectProfile("P");
  EXPECT_EQ(check(), "holds");

  console_.sessionID = "session-2";
  EXPECT_EQ(check(), "forbidden");
  console_.sessionID = "session-1";

  startConsent();
  EXPECT_EQ(check(), "forbidden");
}

TEST_F(SharedApproval, TheLocalSnapshotMustShowThisMacsConnectedScreens) {
  const auto helper = root() / "helper";
  const auto reply = root() / "reply.json";
  {
    std::ofstream script(helper);
    script << "#!/bin/sh\nread request\ncat '" << reply.string() << "'\n";
  }
  ::chmod(helper.c_str(), 0700);
  const auto replyWith = [&](std::vector<Screen> screens, bool ok = true) {
    RPCResponse response;
    response.ok = ok;
    response.snapshot = snapshot_;
    response.snapshot->localScreens = std::move(screens);
    writePrivateFile(reply, response.toJson(DateForm::iso8601).dump() + "\n");
  };
  replyWith({screen("U1", "Studio")});
  const auto good = RemoteSharedAuthority::localSnapshot(helper);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->localScreens.size(), 1u);

  std::vector<Screen> many;
  for (int i = 0; i < 65; ++i) many.push_back(screen("U" + std::to_string(i), "S"));
  auto disconnected = screen("U1", "Studio");
  disconnected.connected = false;
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"disconnected", [&] { replyWith({disconnected}); }},
      {"65 screens", [&] { replyWith(many); }},
      {"another device", [&] { replyWith({screen("U1", "Studio"), screen("U2", "Side", "d2")}); }},
      {"not ok", [&] { replyWith({screen("U1", "Studio")}, false); }},
  };
  for (const auto& [name, script] : cases) {
    script();
    const auto refused = RemoteSharedAuthority::localSnapshot(helper);
    EXPECT_EQ(refused ? "passes" : std::string(refused.error().code()), "indeterminate") << name;
  }
}

}  // namespace
}  // namespace shared_approval_test
}  // namespace tw::testing
