#include <gtest/gtest.h>

#include "contracts/mac_power_contract.hpp"
#include "helper/native/mac_power_control.hpp"
#include "platform/mac/services/tool.hpp"

namespace tw {
namespace {

// One run that the change asked for.
struct PowerApplyTestRun {
  std::string executable;
  std::vector<std::string> arguments;
  std::optional<std::string> input;
};

// A Mac held in a snapshot, with hooks that record what the change does.
struct PowerApplyTestMac {
  MacPowerSnapshot snapshot;
  std::vector<PowerApplyTestRun> runs;
  std::vector<std::optional<int64_t>> saverWrites;
  std::vector<std::pair<std::string, int64_t>> remembered;
  int64_t storedSleep = 15;
  int admissions = 0;
  ProcessResult runResult;
  std::function<void(const PowerApplyTestRun&)> onRun;  // how a successful run changes the Mac
  std::shared_ptr<MacLockAuthorizationSession> lockSession;

  PowerApplyTestMac() {
    snapshot.machineID = "MAC-1";
    snapshot.macName = "Mac";
    snapshot.screenSaver = {300, true, false};
    snapshot.lockDelay = {300, true, false};
    snapshot.sources = {{"battery", {120, true, false}, 1}, {"ac", {120, true, false}, 20}};
    snapshot.mirroringAutomaticAuthentication = false;
    snapshot.canResolveMirroringLock = true;
  }

  MacPowerControlHooks hooks() {
    MacPowerControlHooks hooks;
    hooks.read = [this] { return snapshot; };
    hooks.writeSaver = [this](std::optional<int64_t> seconds) -> Expected<void, QuorvaneError> {
      saverWrites.push_back(seconds);
      snapshot.screenSaver.seconds = seconds;
      return {};
    };
    hooks.run = [this](const std::string& executable, const std::vector<std::string>& arguments,
                       std::optional<std::string_view> input) -> Expected<ProcessResult, QuorvaneError> {
      runs.push_back({executable, arguments, input ? std::optional<std::string>(*input) : std::nullopt});
      if (runResult.status == 0 && onRun) onRun(runs.back());
      return runResult;
    };
    hooks.verify = [](std::string_view password) -> Expected<void, QuorvaneError> {
      if (password == "right\n") return {};
      return Unexpected{QuorvaneError("이 Mac의 로그인 암호를 확인하지 못했습니다.")};
    };
    hooks.rememberedSleep = [this](const std::string&) { return storedSleep; };
    hooks.rememberSleep = [this](const std::string& source, int64_t minutes) -> Expected<void, QuorvaneError> {
      remembered.emplace_back(source, minutes);
      return {};
    };
    hooks.lockSession = lockSession;
    return hooks;
  }

  Expected<RPCResponse, MacPowerFailure> apply(const MacPowerChange& change,
                                               std::optional<std::string_view> password = std::nullopt) {
    RPCRequest request;
    request.operation = std::string(MacPowerContract::write);
    request.protocolVersion = 2;
    request.macPowerChange = change;
    return MacPowerControl::apply(request, password, hooks(), [this]() -> Expected<void, RemoteFailure> {
      ++admissions;
      return {};
    });
  }
};

MacPowerChange powerChange(MacPowerSetting field, std::optional<std::string> source, MacPowerValue expected,
                           MacPowerValue desired) {
  MacPowerChange change;
  change.machineID = "MAC-1";
  change.field = field;
  change.source = std::move(source);
  change.expected = expected;
  change.desired = desired;
  return change;
}

std::string failureText(const Expected<RPCResponse, MacPowerFailure>& outcome) {
  if (outcome) return "(answered)";
  const auto* error = std::get_if<QuorvaneError>(&outcome.error());
  return error ? error->message : "(remote failure)";
}

TEST(MacPowerApply, DisplayOffWithoutPasswordAsksForAuthenticationWhenSudoDoes) {
  PowerApplyTestMac mac;
  mac.runResult = {1, "", "sudo: a password is required\n"};
  const auto reply = mac.apply(powerChange(MacPowerSetting::displayOff, "ac", {120, {}}, {600, {}}));
  ASSERT_TRUE(reply) << failureText(reply);
  EXPECT_EQ(reply->details, std::string(MacPowerContract::authenticationRequired));
  EXPECT_TRUE(reply->macPower);
  ASSERT_EQ(mac.runs.size(), 1u);
  EXPECT_EQ(mac.runs[0].executable, "/usr/bin/sudo");
  EXPECT_EQ(mac.runs[0].arguments, (std::vector<std::string>{"-n", "--", platform::tool("/usr/bin/pmset").value(),
                                                              "-c", "displaysleep", "10"}));
  EXPECT_FALSE(mac.runs[0].input);
  EXPECT_EQ(mac.admissions, 1);

  // With a password, any refusal is the administrator message.
  PowerApplyTestMac withPassword;
  withPassword.runResult = {1, "", "Sorry, try again.\n"};
  const auto refused =
      withPassword.apply(powerChange(MacPowerSetting::displayOff, "ac", {120, {}}, {600, {}}), "right\n");
  EXPECT_EQ(failureText(refused), "전원 설정을 변경하지 못했습니다. 이 Mac의 관리자 권한이 필요합니다.");
  ASSERT_EQ(withPassword.runs.size(), 1u);
  EXPECT_EQ(withPassword.runs[0].arguments[0], "-S");
  EXPECT_EQ(withPassword.runs[0].input, "right\n");
}

TEST(MacPowerApply, KeepWorkingRemembersAndRestoresTheSleepTime) {
  PowerApplyTestMac mac;
  mac.onRun = [&](const PowerApplyTestRun& run) {
    mac.snapshot.sources[1].systemSleepMinutes = std::stoll(run.arguments.back());
  };
  auto reply = mac.apply(powerChange(MacPowerSetting::keepWorking, "ac", {{}, false}, {{}, true}));
  ASSERT_TRUE(reply) << failureText(reply);
  EXPECT_EQ(mac.runs.back().arguments.back(), "0");
  EXPECT_EQ(mac.remembered, (std::vector<std::pair<std::string, int64_t>>{{"ac", 20}}));

  mac.storedSleep = 20;
  reply = mac.apply(powerChange(MacPowerSetting::keepWorking, "ac", {{}, true}, {{}, false}));
  ASSERT_TRUE(reply) << failureText(reply);
  EXPECT_EQ(*(mac.runs.back().arguments.end() - 2), "sleep");
  EXPECT_EQ(mac.runs.back().arguments.back(), "20");
  EXPECT_EQ(mac.remembered.size(), 1u);
}

TEST(MacPowerApply, RefusalsAndNoOpsRunNothing) {
  struct Case {
    const char* name;
    MacPowerChange change;
    std::string failure;  // empty: answered with the settings now
  };
  const Case cases[] = {
      {"unsupported time", powerChange(MacPowerSetting::screenSaver, {}, {300, {}}, {420, {}}),
       "macOS에서 지원하지 않는 시간입니다."},
      {"stale expected", powerChange(MacPowerSetting::screenSaver, {}, {600, {}}, {1200, {}}),
       std::string(MacPowerContract::conflict)},
      {"no change", powerChange(MacPowerSetting::screenSaver, {}, {300, {}}, {300, {}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PowerApplyTestMac mac;
    const auto outcome = mac.apply(c.change);
    if (c.failure.empty()) {
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->macPower, mac.snapshot);
    } else {
      EXPECT_EQ(failureText(outcome), c.failure);
    }
    EXPECT_TRUE(mac.runs.empty());
    EXPECT_TRUE(mac.saverWrites.empty());
    EXPECT_EQ(mac.admissions, 0);
  }

  PowerApplyTestMac mac;
  const auto written = mac.apply(powerChange(MacPowerSetting::screenSaver, {}, {300, {}}, {600, {}}));
  ASSERT_TRUE(written) << failureText(written);
  EXPECT_EQ(mac.saverWrites, (std::vector<std::optional<int64_t>>{600}));
  EXPECT_EQ(mac.admissions, 1);
}

// A lock session whose native write answers `status` and records its calls.
std::shared_ptr<MacLockAuthorizationSession> lockSessionAnswering(int32_t status, std::vector<int32_t>& writes) {
  MacLockAuthorizationSession::Hooks hooks;
  hooks.now = [] { return 0.0; };
  hooks.scope = [] { return std::optional<std::string>("501:S"); };
  hooks.create = [](std::string_view) { return std::make_shared<const platform::KeyBagCredential>(); };
  hooks.write = [status, &writes](const MacLockCredential&, int32_t seconds) {
    writes.push_back(seconds);
    return status;
  };
  return MacLockAuthorizationSession::make(hooks);
}

TEST(MacPowerApply, LockPathAnswersByTheNativeStatusAndNeverAsksAdmission) {
  const auto lockChange = powerChange(MacPowerSetting::lockDelay, {}, {300, {}}, {60, {}});
  std::vector<int32_t> writes;
  {
    SCOPED_TRACE("-17 without a password");
    PowerApplyTestMac mac;
    mac.lockSession = lockSessionAnswering(-17, writes);
    const auto reply = mac.apply(lockChange);
    ASSERT_TRUE(reply) << failureText(reply);
    EXPECT_EQ(reply->details, std::string(MacPowerContract::authenticationRequired));
    EXPECT_EQ(mac.admissions, 0);
  }
  {
    SCOPED_TRACE("-17 with a password");
    PowerApplyTestMac mac;
    mac.lockSession = lockSessionAnswering(-17, writes);
    EXPECT_EQ(failureText(mac.apply(lockChange, "right\n")),
              "Mac 잠금 설정을 변경하지 못했습니다. 로그인 암호와 Mac의 관리 정책을 확인해 주세요.");
  }
  for (const bool withPassword : {false, true}) {
    SCOPED_TRACE(withPassword ? "-10001 with a password" : "-10001 without one");
    PowerApplyTestMac mac;
    mac.lockSession = lockSessionAnswering(MacLockStatus::unavailable, writes);
    mac.onRun = [&](const PowerApplyTestRun&) { mac.snapshot.lockDelay.seconds = 60; };
    const auto reply = withPassword ? mac.apply(lockChange, "right\n") : mac.apply(lockChange);
    ASSERT_TRUE(reply) << failureText(reply);
    EXPECT_FALSE(reply->details);
    ASSERT_EQ(mac.runs.size(), 1u);
    EXPECT_EQ(mac.runs[0].executable, "/usr/sbin/sysadminctl");
    std::vector<std::string> expected = {"-screenLock", "60"};
    if (withPassword) expected.insert(expected.end(), {"-password", "-"});
    EXPECT_EQ(mac.runs[0].arguments, expected);
    EXPECT_EQ(mac.runs[0].input, withPassword ? std::optional<std::string>("right\n") : std::nullopt);
    EXPECT_EQ(mac.admissions, 0);
  }
  {
    SCOPED_TRACE("a managed delay is never proven, and the grant goes");
    PowerApplyTestMac mac;
    mac.lockSession = lockSessionAnswering(0, writes);
    mac.snapshot.lockDelay.managed = false;
    auto hooks = mac.hooks();
    int reads = 0;
    hooks.read = [&] {
      auto snapshot = mac.snapshot;
      if (++reads > 2) snapshot.lockDelay = {60, true, true};
      return snapshot;
    };
    RPCRequest request;
    request.operation = std::string(MacPowerContract::write);
    request.protocolVersion = 2;
    request.macPowerChange = lockChange;
    const auto outcome =
        MacPowerControl::apply(request, "right\n", hooks, []() -> Expected<void, RemoteFailure> { return {}; });
    EXPECT_FALSE(outcome);
    EXPECT_FALSE(mac.lockSession->grant());
  }
}

}  // namespace
}  // namespace tw
