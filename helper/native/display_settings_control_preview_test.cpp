#include "helper/native/display_settings_control_preview.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <utility>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/displays/sim_display_configuration.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/displays/sim_registry.hpp"
#include "platform/sim/state/state_file.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {
namespace {

namespace C = DisplaySettingsControl;

constexpr const char* kToken = "6F1C2B3A-0000-4000-8000-00000000000A";
constexpr const char* kOther = "6F1C2B3A-0000-4000-8000-00000000000B";

// The simulated configuration, except that the system picks another mode
// than the one asked for when told to.
class SwappingConfiguration final : public platform::DisplayConfiguration {
 public:
  explicit SwappingConfiguration(platform::DisplayConfiguration& real) : real_(real) {}

  Expected<platform::DisplayConfigurationHandle, int32_t> begin() override { return real_.begin(); }
  int32_t configureOrigin(platform::DisplayConfigurationHandle c, uint32_t n, int32_t x, int32_t y) override {
    return real_.configureOrigin(c, n, x, y);
  }
  int32_t configureMode(platform::DisplayConfigurationHandle c, uint32_t n, const platform::DisplayMode& m) override {
    if (!swapTo || n != swapTo->first) return real_.configureMode(c, n, m);
    const platform::DisplayMode instead = swapTo->second;
    swapTo.reset();
    return real_.configureMode(c, n, instead);
  }
  int32_t configureMirror(platform::DisplayConfigurationHandle c, uint32_t n, std::optional<uint32_t> s) override {
    return real_.configureMirror(c, n, s);
  }
  void cancel(platform::DisplayConfigurationHandle c) override { real_.cancel(c); }
  int32_t complete(platform::DisplayConfigurationHandle c, platform::ConfigureOption option) override {
    ++completions;
    const int32_t status = real_.complete(c, option);
    if (auto completed = std::exchange(afterComplete, nullptr)) completed();
    return status;
  }

  std::optional<std::pair<uint32_t, platform::DisplayMode>> swapTo;  // once: display, mode it gets instead
  std::function<void()> afterComplete;                                 // once: runs after the next completion
  int completions = 0;

 private:
  platform::DisplayConfiguration& real_;
};

// The default desk of a simulated Mac: panel 1 and monitor 2 (2560 x 1440 as
// mode 1, 1920 x 1080 as mode 2, 1280 x 720 HiDPI as mode 3), on a clock
// that moves only when told to; the watchdog starts are recorded, and its
// pauses move the clock.
class DisplaySettingsPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::sim::initMac(home_, {})); }

  DisplaySettingsPreviewFacilities facilities() {
    return {{displays_, {displays_, registry_, &coreDisplay_}, [] { return std::string("MID"); },
             [] { return std::optional<std::string>(); }},
            configuration_,
            store_,
            clock_,
            [this](const std::string& token) -> Expected<void, QuorvaneError> {
              if (launchFails_) return Unexpected{QuorvaneError("no watchdog")};
              watchdogs_.push_back(token);
              return {};
            },
            [this](std::chrono::nanoseconds interval) {
              ++pauses_;
              clock_.advance(interval);
            }};
  }

  void sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home_.home(), "--quiet"});
    const auto run = platform::sim::runCommand(words);
    ASSERT_EQ(run.exit, 0) << run.err;
  }
  json::Json monitor() const {
    return platform::sim::readStateFile(home_.path("displays.json")).value()["displays"][1];
  }
  std::string monitorUUID() const { return monitor()["uuid"]; }
  std::vector<DisplaySettingsChange> modeChange(uint32_t mode) const { return {{monitorUUID(), mode}}; }

  C::PreviewReply preview(const std::string& token, uint32_t mode = 2, bool commitImmediately = false,
                          bool remoteOnly = false, C::PreviewAdmission admission = admitAll()) {
    return C::preview(facilities(), modeChange(mode), commitImmediately, token, std::nullopt, remoteOnly, admission);
  }
  static C::PreviewAdmission admitAll() {
    return []() -> Expected<void, RemoteFailure> { return {}; };
  }
  static std::string errorOf(const C::PreviewReply& reply) {
    if (reply) return "ok";
    if (const auto* code = std::get_if<RemoteFailure>(&reply.error())) return std::string(rawValue(*code));
    return std::get<QuorvaneError>(reply.error()).message;
  }
  std::optional<DisplaySettingsPreview> onDisk() const {
    auto read = store_.read(false);
    EXPECT_TRUE(read);
    return read ? *read : std::nullopt;
  }
  Date now() const { return Date::fromUnixSeconds(std::chrono::duration<double>(clock_.wallNow()).count()); }

  QTemporaryDir dir_;
  platform::sim::SimHome home_{dir_.path().toStdString()};
  platform::ManualClock clock_{std::chrono::seconds(1'738'315'820), std::chrono::seconds(5'000)};
  platform::sim::SimDisplays displays_{home_};
  platform::sim::SimRegistry registry_{home_};
  platform::sim::SimCoreDisplay coreDisplay_{home_};
  platform::sim::SimDisplayConfiguration simConfiguration_{home_, clock_};
  SwappingConfiguration configuration_{simConfiguration_};
  DisplaySettingsPreviewStore store_{std::filesystem::path(dir_.path().toStdString()) / "data"};
  std::vector<std::string> watchdogs_;
  bool launchFails_ = false;
  int pauses_ = 0;
};

TEST_F(DisplaySettingsPreviewTest, APreviewIsKeptByConfirmAndFinalize) {
  const auto reply = preview(kToken);
  ASSERT_TRUE(reply) << errorOf(reply);
  EXPECT_EQ(reply->token, kToken);
  EXPECT_EQ(reply->details, "changed");
  EXPECT_EQ(reply->settingsCommitted, false);
  EXPECT_EQ(reply->previewExpiresAt, (Date{now().secondsSinceReference + 45}));
  ASSERT_TRUE(reply->settings);
  EXPECT_TRUE((*reply->settings)[1].modes[1].isCurrent);
  EXPECT_EQ(monitor()["currentMode"], 2);
  EXPECT_EQ(monitor()["permanent"]["mode"], 1) << "a preview lasts for the session only";
  EXPECT_EQ(watchdogs_, std::vector<std::string>{kToken});
  const auto record = onDisk();
  ASSERT_TRUE(record && record->applied && record->intended);
  EXPECT_EQ(record->before[1].mode.id, 1u);
  EXPECT_EQ((*record->applied)[1].mode.id, 2u);

  // Asked again, it answers as before and applies nothing.
  const int completions = configuration_.completions;
  const auto repeated = preview(kToken);
  ASSERT_TRUE(repeated) << errorOf(repeated);
  EXPECT_EQ(repeated->previewExpiresAt, reply->previewExpiresAt);
  EXPECT_FALSE(repeated->details);
  EXPECT_EQ(configuration_.completions, completions);
  EXPECT_EQ(watchdogs_.size(), 1u);

  bool ran = false;
  const auto gated = C::withoutPreview(store_, [&]() -> C::PreviewReply {
    ran = true;
    return RPCResponse{};
  });
  EXPECT_EQ(errorOf(gated), C::previewPendingMessage);
  EXPECT_FALSE(ran);
  const auto pending = C::pending(facilities());
  ASSERT_TRUE(pending && *pending);
  EXPECT_EQ((*pending)->token, kToken);

  for (int attempt = 0; attempt < 2; ++attempt) {  // a second confirm answers at once
    const auto confirmed = C::confirm(facilities(), kToken);
    ASSERT_TRUE(confirmed) << errorOf(confirmed);
    EXPECT_EQ(confirmed->settingsCommitted, true);
  }
  EXPECT_EQ(monitor()["permanent"]["mode"], 2);
  EXPECT_EQ(onDisk()->confirmed, true);

  for (int attempt = 0; attempt < 2; ++attempt) {  // a repeated finalize succeeds too
    EXPECT_EQ(errorOf(C::finalize(facilities(), kToken)), "ok");
  }
  EXPECT_FALSE(onDisk());
  EXPECT_EQ(store_.finalizedToken().value(), kToken);
  EXPECT_EQ(errorOf(preview(kToken)), "이미 완료된 설정 요청입니다.");
  EXPECT_EQ(errorOf(C::withoutPreview(store_, [] { return C::PreviewReply(RPCResponse{}); })), "ok");
  EXPECT_EQ(monitor()["currentMode"], 2);
}

TEST_F(DisplaySettingsPreviewTest, RequestsThatDoNotFitThePreviewOnDiskAreRefused) {
  const auto facilities = this->facilities();
  const std::map<std::string, std::string> staleView{{"some-screen", "old"}};
  const struct {
    const char* name;
    std::function<C::PreviewReply()> request;
    const char* error;
  } nothingPending[] = {
      {"preview, no UUID", [&] { return preview("token"); }, "유효하지 않은 설정 요청입니다."},
      {"preview, nothing to change",
       [&] { return C::preview(facilities, {}, false, kToken, std::nullopt, false, admitAll()); },
       "변경할 디스플레이 설정을 확인해 주세요."},
      {"preview, displays changed since the requester looked",
       [&] { return C::preview(facilities, modeChange(2), false, kToken, staleView, false, admitAll()); },
       "시스템 설정이 변경되어 적용을 취소했습니다."},
      {"confirm", [&] { return C::confirm(facilities, kToken); }, "디스플레이 설정 미리보기가 끝났습니다."},
      {"finalize, no UUID", [&] { return C::finalize(facilities, "token"); }, "유효하지 않은 디스플레이 설정 번호입니다."},
      {"finalize, unknown token", [&] { return C::finalize(facilities, kToken); },
       "미리보기가 취소되었거나 확인 시간이 지났습니다. 현재 디스플레이 설정을 다시 확인해 주세요."},
      {"cancel", [&] { return C::cancel(facilities, "anything"); }, "ok"},
  };
  for (const auto& c : nothingPending) {
    EXPECT_EQ(errorOf(c.request()), c.error) << c.name;
    EXPECT_FALSE(onDisk()) << c.name;
  }
  EXPECT_TRUE(watchdogs_.empty());
  EXPECT_EQ(monitor()["currentMode"], 1);

  ASSERT_TRUE(preview(kToken));
  const auto record = onDisk();
  const struct {
    const char* name;
    std::function<C::PreviewReply()> request;
    const char* error;
  } whilePending[] = {
      {"another preview", [&] { return preview(kOther, 3); }, "진행 중인 미리보기를 먼저 유지하거나 되돌려 주세요."},
      {"a remote preview", [&] { return preview(kOther, 3, true, true); },
       "진행 중인 다른 디스플레이 설정 요청이 있습니다."},
      {"confirm of another token", [&] { return C::confirm(facilities, kOther); },
       "디스플레이 설정 미리보기가 끝났습니다."},
      {"finalize before confirm", [&] { return C::finalize(facilities, kToken); },
       "먼저 디스플레이 설정을 확인해 주세요."},
      {"cancel of another token", [&] { return C::cancel(facilities, kOther); },
       "다른 디스플레이 미리보기가 진행 중입니다."},
  };
  for (const auto& c : whilePending) {
    EXPECT_EQ(errorOf(c.request()), c.error) << c.name;
    EXPECT_EQ(onDisk(), record) << c.name;
    EXPECT_EQ(monitor()["currentMode"], 2) << c.name;
  }

  EXPECT_EQ(errorOf(C::cancel(facilities, kToken)), "ok");
  EXPECT_FALSE(onDisk());
  EXPECT_EQ(monitor()["currentMode"], 1);
}

TEST_F(DisplaySettingsPreviewTest, AnExpiredPreviewGoesBackWhenTheNextRequestFindsIt) {
  ASSERT_TRUE(preview(kToken));
  clock_.advance(C::previewDuration);
  EXPECT_EQ(errorOf(preview(kToken)), "진행 중인 설정이 변경되었습니다.");
  EXPECT_EQ(errorOf(C::confirm(facilities(), kToken)), "확인 시간이 지나 원래 디스플레이 설정으로 돌아갔습니다.");
  EXPECT_EQ(monitor()["currentMode"], 1);
  EXPECT_FALSE(onDisk());

  // A new preview of another token reverts the expired one first...
  ASSERT_TRUE(preview(kToken));
  clock_.advance(C::previewDuration);
  const auto next = preview(kOther, 3);
  ASSERT_TRUE(next) << errorOf(next);
  EXPECT_EQ(monitor()["currentMode"], 3);
  EXPECT_EQ(onDisk()->token, kOther);
  EXPECT_EQ(onDisk()->before[1].mode.id, 1u) << "the state before the first preview";

  // ...but a remote one never runs over another token's preview.
  clock_.advance(C::previewDuration);
  EXPECT_EQ(errorOf(preview(kToken, 2, true, true)), "진행 중인 다른 디스플레이 설정 요청이 있습니다.");
  EXPECT_EQ(monitor()["currentMode"], 3);
}

TEST_F(DisplaySettingsPreviewTest, TheWatchdogRevertsItsOwnExpiredPreviewAndNothingElse) {
  C::watchdog(facilities(), "not-a-uuid");
  EXPECT_EQ(pauses_, 0);

  ASSERT_TRUE(preview(kToken));
  C::watchdog(facilities(), kOther);  // another token's preview: done at once
  EXPECT_EQ(pauses_, 0);
  EXPECT_EQ(monitor()["currentMode"], 2);

  C::watchdog(facilities(), kToken);
  EXPECT_EQ(pauses_, 45 * 4) << "reverted at the first check after the expiry";
  EXPECT_EQ(monitor()["currentMode"], 1);
  EXPECT_FALSE(onDisk());
}

// The request process died after its change took effect and before it
// recorded it: the planned record is all the watchdog has.
TEST_F(DisplaySettingsPreviewTest, TheWatchdogRevertsAChangeThatWasNeverRecorded) {
  ASSERT_TRUE(preview(kToken));
  auto planned = *onDisk();
  planned.applied.reset();
  ASSERT_TRUE(store_.write(planned));
  C::watchdog(facilities(), kToken);
  EXPECT_EQ(monitor()["currentMode"], 1);
  EXPECT_FALSE(onDisk());
}

TEST_F(DisplaySettingsPreviewTest, ACommitAtOnceIsPermanentAndItsRevertToo) {
  const auto reply = preview(kToken, 2, true);
  ASSERT_TRUE(reply) << errorOf(reply);
  EXPECT_EQ(reply->settingsCommitted, true);
  EXPECT_EQ(monitor()["permanent"]["mode"], 2);
  EXPECT_EQ(onDisk()->confirmed, true);

  C::watchdog(facilities(), kToken);  // never finalized
  EXPECT_EQ(monitor()["currentMode"], 1);
  EXPECT_EQ(monitor()["permanent"]["mode"], 1);
}

TEST_F(DisplaySettingsPreviewTest, TheWatchdogGivesUpAfterItsTimeAndLeavesTheRecordForLater) {
  ASSERT_TRUE(preview(kToken));
  sim({"fault", "add", "api:displays.complete", "--status", "1004"});  // every revert fails
  C::watchdog(facilities(), kToken);
  EXPECT_EQ(pauses_, 75 * 4);
  EXPECT_EQ(monitor()["currentMode"], 2);
  ASSERT_TRUE(onDisk());
  EXPECT_EQ(errorOf(C::cancel(facilities(), kToken)), "macOS가 디스플레이 설정을 거부했습니다. (1004)");
  EXPECT_TRUE(onDisk());
}

TEST_F(DisplaySettingsPreviewTest, WhatTheUserSetDuringAPreviewIsLeftAlone) {
  ASSERT_TRUE(preview(kToken));
  sim({"display", "mode", "2", "3"});
  EXPECT_EQ(errorOf(C::confirm(facilities(), kToken)),
            "미리보기 중 디스플레이 설정이 변경되었습니다. 되돌린 후 다시 시도해 주세요.");
  EXPECT_EQ(errorOf(C::cancel(facilities(), kToken)), "ok");
  EXPECT_EQ(monitor()["currentMode"], 3);
  EXPECT_FALSE(onDisk());
}

// A preview that did not take effect as asked, or was stopped before its
// commit, leaves the displays as they were and nothing on disk.
TEST_F(DisplaySettingsPreviewTest, APreviewThatFailsLeavesTheDisplaysAsTheyWere) {
  int admissions = 0;
  const C::PreviewAdmission refusedAtCommit = [&]() -> Expected<void, RemoteFailure> {
    if (++admissions == 2) return Unexpected{RemoteFailure::forbidden};
    return {};
  };
  EXPECT_EQ(errorOf(preview(kToken, 2, true, true, refusedAtCommit)), "forbidden");
  EXPECT_EQ(admissions, 2);
  EXPECT_FALSE(onDisk());
  EXPECT_EQ(monitor()["currentMode"], 1);

  launchFails_ = true;
  EXPECT_EQ(errorOf(preview(kToken)), "no watchdog");
  EXPECT_FALSE(onDisk());
  EXPECT_EQ(monitor()["currentMode"], 1);
  launchFails_ = false;

  // macOS applies 1280 x 720 where 1920 x 1080 was asked for: the change is
  // taken back at once.
  for (const auto& mode : displays_.modes(2, true)) {
    if (mode.id == 3) configuration_.swapTo = {2, mode};
  }
  EXPECT_EQ(errorOf(preview(kToken)), "macOS가 요청한 해상도 또는 디스플레이 역할을 변경했습니다.");
  EXPECT_EQ(monitor()["currentMode"], 1);
  EXPECT_FALSE(onDisk());
}

// What fails once the change took effect: a confirm that cannot store it
// goes back permanently, and a revert after a refused preview that fails too
// leaves the record for the watchdog, showing what the displays now show.
TEST_F(DisplaySettingsPreviewTest, FailuresAfterTheCommitTakeTheChangeBackOrLeaveItToTheWatchdog) {
  ASSERT_TRUE(preview(kToken));
  sim({"fault", "add", "api:displays.complete", "--status", "1004", "--count", "1"});
  EXPECT_EQ(errorOf(C::confirm(facilities(), kToken)), "macOS가 디스플레이 설정을 거부했습니다. (1004)");
  EXPECT_EQ(monitor()["currentMode"], 1);
  EXPECT_EQ(monitor()["permanent"]["mode"], 1);
  EXPECT_FALSE(onDisk());

  // macOS stores another mode than the previewed one: nothing of that is the
  // preview's to take back.
  ASSERT_TRUE(preview(kToken));
  for (const auto& mode : displays_.modes(2, true)) {
    if (mode.id == 3) configuration_.swapTo = {2, mode};
  }
  EXPECT_EQ(errorOf(C::confirm(facilities(), kToken)), "디스플레이 설정 저장을 확인할 수 없습니다.");
  EXPECT_EQ(monitor()["currentMode"], 3);
  EXPECT_FALSE(onDisk());
  ASSERT_TRUE(C::cancel(facilities(), kToken));

  sim({"display", "mode", "2", "1"});
  for (const auto& mode : displays_.modes(2, true)) {
    if (mode.id == 3) configuration_.swapTo = {2, mode};
  }
  configuration_.afterComplete = [this] { sim({"fault", "add", "api:displays.complete", "--status", "1004"}); };
  EXPECT_EQ(errorOf(preview(kOther)),
            "설정 적용 후 복원을 확인할 수 없습니다. 자동 복원을 다시 시도합니다: macOS가 디스플레이 설정을 거부했습니다. (1004)");
  EXPECT_EQ(monitor()["currentMode"], 3);
  ASSERT_TRUE(onDisk());
  sim({"fault", "clear"});
  C::watchdog(facilities(), kOther);
  EXPECT_EQ(monitor()["currentMode"], 1) << "the watchdog took the change back at expiry";
  EXPECT_FALSE(onDisk());

  ASSERT_TRUE(preview(kToken));
  ASSERT_TRUE(C::confirm(facilities(), kToken));
  sim({"display", "mode", "2", "3"});
  EXPECT_EQ(errorOf(C::finalize(facilities(), kToken)), "저장 중 디스플레이 설정이 변경되었습니다.");
  ASSERT_TRUE(onDisk());
}

}  // namespace
}  // namespace tw
