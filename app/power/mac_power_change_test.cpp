#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/power/mac_power_settings_model.hpp"
#include "app/power/mac_power_authentication.hpp"
#include "app/power/testing_power_mac.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "links/controller_transport.hpp"
#include "links/testing_helper_session.hpp"
#include "platform/mac/apps/application.hpp"

namespace tw::testing {
namespace {

constexpr const char* kUnconfirmed = "macOS did not confirm the change";
constexpr const char* kChangedInMacOS = "Settings changed in macOS. Try again.";
constexpr const char* kWrongPassword = "이 Mac의 로그인 암호를 확인하지 못했습니다.";

MacPowerValue secondsValue(std::optional<int64_t> seconds) { return MacPowerValue{.seconds = seconds}; }

// "Studio" (machine "M1"): screen saver after 300 s, the display off after
// 600 s on AC, the lock 60 s after, and iPhone Mirroring signing in on its own.
MacPowerSnapshot studio() {
  MacPowerSnapshot snapshot{.machineID = "M1", .macName = "Studio"};
  snapshot.screenSaver.seconds = 300;
  snapshot.lockDelay.seconds = 60;
  snapshot.sources = {MacPowerSource{.id = "ac", .displayOff = MacPowerTimer{.seconds = 600}, .systemSleepMinutes = 10}};
  snapshot.mirroringAutomaticAuthentication = true;
  snapshot.canResolveMirroringLock = true;
  return snapshot;
}

RPCResponse powerReply(MacPowerSnapshot snapshot) { return RPCResponse{.ok = true, .macPower = std::move(snapshot)}; }

RPCResponse passwordAsked(MacPowerSnapshot snapshot) {
  RPCResponse reply = powerReply(std::move(snapshot));
  reply.details = "mac-power-authentication-required-v1";
  return reply;
}

// The lock of `snapshot` moved to `seconds`, with iPhone Mirroring's
// automatic sign-in turned off.
MacPowerSnapshot locked(MacPowerSnapshot snapshot, int64_t seconds) {
  snapshot.lockDelay.seconds = seconds;
  snapshot.mirroringAutomaticAuthentication = false;
  return snapshot;
}

// This Mac read as `studio()`, its power writes answered by `writes_` in
// order, and the change model free to start.
class PowerSettingChangeTest : public PowerModelTest {
 protected:
  void SetUp() override {
    PowerModelTest::SetUp();
    mac_ = serve("");
    mac_->power = studio();
    mac_->other = [this](const RPCRequest& request) {
      if (request.operation != "setMacPowerSetting" || writes_.empty()) return RPCResponse{.ok = true};
      RPCResponse reply = writes_.front();
      writes_.erase(writes_.begin());
      return reply;
    };
  }
  void TearDown() override {
    ControllerTransport::authenticatedRPC = nullptr;
    if (sessionsUsed_ && model_) model_->helperSessions.close();
    PowerModelTest::TearDown();
  }

  // The model over a controller (or a settings client), read once.
  MacPowerSettingsModel& ready(bool settingsClient = false) {
    auto given = environment();
    given.makeSettingsModel = [this](QuorvaneModel& owner) {
      auto made = std::make_unique<PowerDisplaySettings>(&owner);
      settings_ = made.get();
      return made;
    };
    given.makeHelperSession = [this](const std::string& address,
                                     const std::string&) -> Expected<HelperSessions::Session, QuorvaneError> {
      sessionsUsed_ = true;
      sessionAddresses_.push_back(address);
      const std::string log = root_.path().toStdString() + "/helper.log";
      return std::make_shared<HelperSession>(fakeHelperPath(), std::vector<std::string>{"--log", log},
                                             std::vector<std::string>{"--log", log, "--serve-mac-power"}, 45, 30,
                                             true);
    };
    make(settingsClient, std::nullopt, std::move(given));
    MacPowerSettingsModel& model = power();
    model_->displaySettings();
    model.authenticate = [this](const MacPowerSettingsModel::Host& host, MacPowerSetting setting) {
      asked_.emplace_back(host, setting);
      if (duringAlert_) duringAlert_();
      if (!typed_) return std::optional<MacPowerSecret>();
      std::string text = *typed_;
      return std::optional<MacPowerSecret>(MacPowerSecret::taking(text));
    };
    model.refresh();
    drain();
    EXPECT_TRUE(record("").snapshot);
    routed_.clear();
    return model;
  }

  void lockTo(MacPowerSettingsModel& model, std::optional<int64_t> seconds, std::optional<int64_t> from = 60,
              std::optional<std::string> machine = std::nullopt) {
    model.change("", "ac", MacPowerSetting::lockDelay, secondsValue(seconds), secondsValue(from), std::move(machine));
  }

  // Runs the loop until the change has ended.
  void settle(MacPowerSettingsModel& model) {
    EXPECT_TRUE(spinUntil([&] { return !model.isBusy; }));
    drain();
  }

  // What the fake power helper was asked, one line each.
  std::vector<std::string> helperLog() const {
    std::vector<std::string> lines;
    std::ifstream in(root_.path().toStdString() + "/helper.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> writesSent() const {
    std::vector<std::string> sent;
    for (const auto& [address, request] : routed_) {
      if (request.operation == "setMacPowerSetting") sent.push_back(request.toJson().dump());
    }
    return sent;
  }

  std::shared_ptr<PowerMac> mac_;
  PowerDisplaySettings* settings_ = nullptr;
  std::vector<RPCResponse> writes_;
  std::optional<std::string> typed_ = "pw";
  std::function<void()> duringAlert_;
  std::vector<std::pair<MacPowerSettingsModel::Host, MacPowerSetting>> asked_;
  std::vector<std::string> sessionAddresses_;
  bool sessionsUsed_ = false;
};

TEST_F(PowerSettingChangeTest, TheRequestCarriesTheMirroringExpectationAndTheDisableOnlyWhenItMeansIt) {
  const std::string head = R"({"operation":"setMacPowerSetting","protocolVersion":2,"macPowerChange":)";
  const struct {
    const char* name;
    std::function<void(MacPowerSnapshot&)> mac;
    MacPowerSetting field;
    std::optional<int64_t> from;
    std::optional<int64_t> to;
    std::vector<std::string> sent;
  } cases[] = {
      {"a lock delay on a mirroring Mac", nullptr, MacPowerSetting::lockDelay, 60, 300,
       {head + R"({"machineID":"M1","field":"lockDelay","source":"ac","expected":{"seconds":60},)"
               R"("desired":{"seconds":300},"expectedMirroringAutomaticAuthentication":true,)"
               R"("disableMirroringAutomaticAuthentication":true}})"}},
      {"turning the lock off", nullptr, MacPowerSetting::lockDelay, 60, std::nullopt,
       {head + R"({"machineID":"M1","field":"lockDelay","source":"ac","expected":{"seconds":60},)"
               R"("desired":{},"expectedMirroringAutomaticAuthentication":true,)"
               R"("disableMirroringAutomaticAuthentication":true}})"}},
      {"locking at once", nullptr, MacPowerSetting::lockDelay, 60, 0,
       {head + R"({"machineID":"M1","field":"lockDelay","source":"ac","expected":{"seconds":60},)"
               R"("desired":{"seconds":0},"expectedMirroringAutomaticAuthentication":true}})"}},
      {"a Mac that says nothing of mirroring",
       [](MacPowerSnapshot& s) {
         s.mirroringAutomaticAuthentication.reset();
         s.canResolveMirroringLock.reset();
       },
       MacPowerSetting::lockDelay, 60, 300,
       {head + R"({"machineID":"M1","field":"lockDelay","source":"ac","expected":{"seconds":60},)"
               R"("desired":{"seconds":300}}})"}},
      {"the same lock delay on a mirroring Mac", nullptr, MacPowerSetting::lockDelay, 60, 60,
       {head + R"({"machineID":"M1","field":"lockDelay","source":"ac","expected":{"seconds":60},)"
               R"("desired":{"seconds":60},"expectedMirroringAutomaticAuthentication":true,)"
               R"("disableMirroringAutomaticAuthentication":true}})"}},
      {"the same lock delay elsewhere", [](MacPowerSnapshot& s) { s.mirroringAutomaticAuthentication = false; },
       MacPowerSetting::lockDelay, 60, 60, {}},
      {"the same screen saver", nullptr, MacPowerSetting::screenSaver, 300, 300, {}},
      {"a screen saver", nullptr, MacPowerSetting::screenSaver, 300, 600,
       {head + R"({"machineID":"M1","field":"screenSaver","source":"ac","expected":{"seconds":300},)"
               R"("desired":{"seconds":600}}})"}},
  };
  for (const auto& row : cases) {
    power_.reset();
    model_.reset();
    mac_->power = studio();
    if (row.mac) row.mac(*mac_->power);
    MacPowerSettingsModel& model = ready();
    model.change("", "ac", row.field, secondsValue(row.to), secondsValue(row.from), std::string("M1"));
    settle(model);
    EXPECT_EQ(writesSent(), row.sent) << row.name;
  }
}

TEST_F(PowerSettingChangeTest, AConfirmedChangeTakesTheNewSnapshotInAndAnyOtherReplyIsAFailure) {
  const struct {
    const char* name;
    RPCResponse reply;
    std::optional<std::string> error;
  } cases[] = {
      {"confirmed", powerReply(locked(studio(), 300)), std::nullopt},
      {"the old value", powerReply(studio()), kUnconfirmed},
      {"no snapshot", RPCResponse{.ok = true}, kUnconfirmed},
      {"another Mac",
       [] {
         MacPowerSnapshot other = locked(studio(), 300);
         other.machineID = "M2";
         return powerReply(other);
       }(),
       kUnconfirmed},
      {"mirroring still signs in",
       [] {
         MacPowerSnapshot still = locked(studio(), 300);
         still.mirroringAutomaticAuthentication = true;
         return powerReply(still);
       }(),
       kUnconfirmed},
      {"refused with a message", RPCResponse{.ok = false, .error = kWrongPassword}, kWrongPassword},
      {"refused with the value", RPCResponse{.ok = false, .error = "x", .macPower = locked(studio(), 300)}, "x"},
      {"refused without a message", RPCResponse{.ok = false}, kUnconfirmed},
      {"refused as stale", RPCResponse{.ok = false, .error = "mac-power-observation-conflict-v1"}, kChangedInMacOS},
  };
  for (const auto& row : cases) {
    power_.reset();
    model_.reset();
    MacPowerSettingsModel& model = ready();
    writes_ = {row.reply};
    lockTo(model, 300);
    EXPECT_TRUE(model.isBusy) << row.name;
    // Every end reads the Mac again; the read waits here.
    mac_->holdAt = "hello";
    settle(model);
    EXPECT_FALSE(model.isBusy) << row.name;
    EXPECT_FALSE(model.mutation) << row.name;
    EXPECT_EQ(model.error.get(), row.error) << row.name;
    EXPECT_TRUE(asked_.empty()) << row.name;
    EXPECT_EQ(model.readVersions[""], row.error ? 0 : 1) << row.name;
    EXPECT_EQ(record("").snapshot->lockDelay.seconds, row.error ? 60 : 300) << row.name;
    EXPECT_EQ(operations(), (std::vector<std::string>{"setMacPowerSetting", "hello"})) << row.name;
    mac_->release();
    drain();
  }
}

TEST_F(PowerSettingChangeTest, NothingStartsWhileAnythingElseRunsOrTheMacIsUnknown) {
  const struct {
    const char* name;
    std::function<void(MacPowerSettingsModel&)> arrange;
  } cases[] = {
      {"a preview", [this](MacPowerSettingsModel&) { settings_->preview = true; }},
      {"a pending edit", [this](MacPowerSettingsModel&) { settings_->pending = true; }},
      {"a recovery", [this](MacPowerSettingsModel&) { settings_->recovering = true; }},
      {"editing locked", [this](MacPowerSettingsModel&) { model_->busy = true; }},
      {"a desk request", [this](MacPowerSettingsModel&) { model_->processingDeskRequest = true; }},
      {"a layout restore", [this](MacPowerSettingsModel&) { model_->isRestoringLayout = true; }},
      {"the delegate says no",
       [](MacPowerSettingsModel& m) { m.canStartOperation = [] { return false; }; }},
      {"a host with an error",
       [this](MacPowerSettingsModel& m) {
         mac_->failures["macPowerSettings"] = "연결 끊김";
         m.refresh();
         drain();
         routed_.clear();
       }},
      {"a host without a snapshot",
       [](MacPowerSettingsModel& m) {
         m.hosts.modify([](std::vector<MacPowerSettingsModel::Host>& list) { list[0].snapshot.reset(); });
       }},
      {"closed", [](MacPowerSettingsModel& m) { m.close(); }},
  };
  for (const auto& row : cases) {
    power_.reset();
    model_.reset();
    mac_->failures.clear();
    MacPowerSettingsModel& model = ready();
    row.arrange(model);
    lockTo(model, 300);
    EXPECT_FALSE(model.isBusy) << row.name;
    drain();
    EXPECT_TRUE(routed_.empty()) << row.name;
    EXPECT_EQ(model.error.get(), std::nullopt) << row.name;
  }

  // The caller showed another Mac's settings: said, and nothing sent.
  power_.reset();
  model_.reset();
  mac_->failures.clear();
  MacPowerSettingsModel& model = ready();
  lockTo(model, 300, 60, std::string("M0"));
  drain();
  EXPECT_TRUE(routed_.empty());
  EXPECT_EQ(model.error.get(), std::optional<std::string>(kChangedInMacOS));

  // An expectation the Mac no longer holds, and a value it cannot take.
  lockTo(model, 300, 5);
  EXPECT_EQ(model.error.get(), std::optional<std::string>(kChangedInMacOS));
  lockTo(model, 301);
  EXPECT_FALSE(model.isBusy);

  EXPECT_TRUE(routed_.empty());

  // One change at a time.
  mac_->holdAt = "setMacPowerSetting";
  writes_ = {powerReply(locked(studio(), 300))};
  lockTo(model, 300);
  EXPECT_EQ(model.error.get(), std::nullopt) << "a change that starts clears the page's error";
  lockTo(model, 0);
  drain();
  mac_->release();
  settle(model);
  EXPECT_EQ(writesSent().size(), 1u);
  EXPECT_EQ(model.readVersions[""], 1);
}

TEST_F(PowerSettingChangeTest, ClosingWhileTheReplyIsAwaitedEndsTheChangeQuietly) {
  MacPowerSettingsModel& model = ready();
  mac_->holdAt = "setMacPowerSetting";
  writes_ = {powerReply(locked(studio(), 300))};
  lockTo(model, 300);
  drain();
  ASSERT_EQ(writesSent().size(), 1u);
  model.close();
  mac_->release();
  settle(model);
  EXPECT_FALSE(model.mutation);
  EXPECT_EQ(model.error.get(), std::nullopt);
  EXPECT_EQ(record("").snapshot->lockDelay.seconds, 60) << "the late reply is dropped";
  EXPECT_EQ(model.readVersions[""], 0);

  bool ended = false;
  finishInto(model, ended);
  drain();
  EXPECT_TRUE(ended);
}

TEST_F(PowerSettingChangeTest, APasswordRequestTakesTheSnapshotInAndAsksOnceWithTheHostOfTheChange) {
  MacPowerSnapshot asked = studio();
  asked.macName = "Studio (asked)";
  const struct {
    const char* name;
    std::optional<std::string> typed;
    RPCResponse first;
    std::optional<std::string> error;
    size_t alerts;
  } cases[] = {
      {"cancelled", std::nullopt, passwordAsked(asked), std::nullopt, 1},
      {"changed meanwhile", "pw", passwordAsked([] { auto s = studio(); s.lockDelay.seconds = 5; return s; }()),
       kChangedInMacOS, 0},
      // `ok` false is a failure whatever its details say.
      {"refused", "pw",
       [] {
         RPCResponse reply{.ok = false, .error = kWrongPassword};
         reply.details = "mac-power-authentication-required-v1";
         return reply;
       }(),
       kWrongPassword, 0},
  };
  for (const auto& row : cases) {
    power_.reset();
    model_.reset();
    asked_.clear();
    MacPowerSettingsModel& model = ready();
    typed_ = row.typed;
    writes_ = {row.first};
    std::optional<std::string> shownMeanwhile;
    duringAlert_ = [&] { shownMeanwhile = record("").name; };
    lockTo(model, 300);
    settle(model);
    EXPECT_EQ(model.error.get(), row.error) << row.name;
    ASSERT_EQ(asked_.size(), row.alerts) << row.name;
    if (row.alerts) {
      EXPECT_EQ(asked_[0].first.name, "Studio") << "the record as the change began";
      EXPECT_EQ(asked_[0].second, MacPowerSetting::lockDelay);
      EXPECT_EQ(shownMeanwhile, std::optional<std::string>("Studio (asked)")) << "the reply's snapshot is in";
    }
    EXPECT_EQ(writesSent().size(), 1u) << row.name;
    EXPECT_TRUE(sessionAddresses_.empty()) << row.name;
    EXPECT_EQ(operations().back(), "screenRotation") << row.name << ": read again";
  }
}

TEST_F(PowerSettingChangeTest, InAControllerThePasswordGoesThroughThePowerSessionOfTheMac) {
  const struct {
    const char* name;
    std::string typed;
    std::string error;
  } cases[] = {
      // The fake helper echoes what it got instead of a snapshot.
      {"sent", "pw", kUnconfirmed},
      {"a line feed inside", "a\nb", "유효하지 않은 인증 요청입니다."},
      {"too long", std::string(4096, 'p'), "Enter the Mac login password"},
  };
  for (const auto& row : cases) {
    if (model_) model_->helperSessions.close();
    power_.reset();
    model_.reset();
    sessionAddresses_.clear();
    asked_.clear();
    MacPowerSettingsModel& model = ready();
    typed_ = row.typed;
    writes_ = {passwordAsked(studio())};
    lockTo(model, 300);
    settle(model);
    EXPECT_EQ(model.error.get(), std::optional<std::string>(row.error)) << row.name;
    EXPECT_EQ(asked_.size(), 1u) << row.name;
    EXPECT_FALSE(model.isBusy) << row.name;
  }
  // The power session of this Mac was started and asked once, for the
  // one password that passed the checks.
  std::vector<std::string> asked;
  for (const std::string& line : helperLog()) {
    if (line.find("setMacPowerSetting") != std::string::npos) asked.push_back(line);
  }
  EXPECT_EQ(asked, std::vector<std::string>{"serve-mac-power setMacPowerSetting"});
}

TEST_F(PowerSettingChangeTest, InASettingsClientThePasswordGoesThroughTheControllerOnce) {
  MacPowerSettingsModel& model = ready(true);
  writes_ = {passwordAsked(studio())};
  lockTo(model, 300);
  settle(model);
  EXPECT_EQ(model.error.get(), std::optional<std::string>("백그라운드 제어기에 연결하지 못했습니다."));

  struct Call {
    std::string address;
    std::string request;
    std::string password;
  };
  std::vector<Call> calls;
  ControllerTransport::authenticatedRPC = [&](std::string address, RPCRequest request, std::string_view password)
      -> ControllerTransport::Result<RPCResponse> {
    calls.push_back({address, request.toJson().dump(), std::string(password)});
    co_return powerReply(locked(studio(), 300));
  };
  writes_ = {passwordAsked(studio())};
  routed_.clear();
  lockTo(model, 300);
  mac_->holdAt = "hello";
  settle(model);
  EXPECT_EQ(model.error.get(), std::nullopt);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].address, "");
  EXPECT_EQ(std::vector<std::string>{calls[0].request}, writesSent()) << "the very request sent first";
  EXPECT_EQ(calls[0].password, "pw\n");
  EXPECT_EQ(model.readVersions[""], 1);
  EXPECT_EQ(record("").snapshot->lockDelay.seconds, 300);
  EXPECT_EQ(record("").snapshot->mirroringAutomaticAuthentication, false);
  EXPECT_FALSE(model.isBusy);
  EXPECT_EQ(operations(), (std::vector<std::string>{"setMacPowerSetting", "hello"}));
  EXPECT_TRUE(sessionAddresses_.empty()) << "a settings client opens no helper session";
  mac_->release();
  drain();
}

TEST_F(PowerSettingChangeTest, AModelThatMovedOnWhileThePasswordWasAskedSendsNothing) {
  int calls = 0;
  ControllerTransport::authenticatedRPC = [&](std::string, RPCRequest, std::string_view)
      -> ControllerTransport::Result<RPCResponse> {
    ++calls;
    co_return powerReply(locked(studio(), 300));
  };
  const struct {
    const char* name;
    std::function<void(MacPowerSettingsModel&)> meanwhile;
  } cases[] = {
      {"closed", [](MacPowerSettingsModel& m) { m.close(); }},
      {"a newer operation", [](MacPowerSettingsModel& m) { ++m.sequence; }},
  };
  for (const auto& row : cases) {
    power_.reset();
    model_.reset();
    MacPowerSettingsModel& model = ready(true);
    duringAlert_ = [&] { row.meanwhile(model); };
    writes_ = {passwordAsked(studio())};
    lockTo(model, 300);
    settle(model);
    EXPECT_EQ(calls, 0) << row.name;
    EXPECT_EQ(model.error.get(), std::nullopt) << row.name;
    EXPECT_FALSE(model.mutation) << row.name;
  }
}

TEST(MacPowerAuthentication, TheAlertNamesTheMacAndSaysHowLongThePasswordServes) {
  const MacPowerHost mirroring{.address = "", .name = "Studio", .snapshot = studio()};
  const MacPowerHost unread{.address = "", .name = "Studio"};
  const MacPowerHost placeholder{.address = "", .name = "%@ Mac"};
  const std::string lock = "Enter the login password for Studio. Lock-setting authorization is reused for up to 5 minutes.";
  const struct {
    MacPowerHost host;
    MacPowerSetting setting;
    std::string text;
  } cases[] = {
      {mirroring, MacPowerSetting::lockDelay, lock + "\n\niPhone Mirroring will ask you to authenticate each time."},
      {mirroring, MacPowerSetting::screenSaver,
       "Enter the login password for Studio. It will only be used for this change."},
      {unread, MacPowerSetting::lockDelay, lock},
      {placeholder, MacPowerSetting::keepWorking,
       "Enter the login password for %@ Mac. It will only be used for this change."},
  };
  for (const auto& row : cases) {
    const platform::Alert alert = MacPowerAuthentication::alert(row.host, row.setting);
    EXPECT_EQ(alert.message, "Change Mac settings");
    EXPECT_EQ(alert.informativeText, row.text);
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Change", "Cancel"}));
    ASSERT_EQ(alert.fields.size(), 1u);
    EXPECT_EQ(alert.fields[0].label, "Mac login password");
    EXPECT_TRUE(alert.fields[0].secure);
    EXPECT_EQ(alert.escapeButton, std::optional<size_t>(1));
    EXPECT_EQ(alert.accessorySize, (platform::AlertAccessorySize{300, 26}));
  }
}

TEST(MacPowerAuthentication, ChangeGivesTheTypedLineAndCancelGivesNothing) {
  TestApplication loop;
  const MacPowerHost host{.address = "", .name = "Studio", .snapshot = studio()};
  EXPECT_FALSE(MacPowerAuthentication::request(host, MacPowerSetting::lockDelay)) << "no application, nobody to ask";

  platform::Application application;
  const struct {
    const char* button;
    std::string typed;
    std::optional<std::string> line;
  } cases[] = {{"Change", "pw", "pw\n"}, {"Change", "", "\n"}, {"Cancel", "pw", std::nullopt}};
  for (const auto& row : cases) {
    int shown = 0;
    application.alertResponder = [&](const platform::Alert& alert) {
      ++shown;
      EXPECT_EQ(alert.buttons.size(), 2u);
      platform::AlertAnswer answer;
      answer.button = row.button;
      answer.fields = {{"Mac login password", row.typed}};
      return answer;
    };
    const auto secret = MacPowerAuthentication::request(host, MacPowerSetting::lockDelay);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(secret ? std::optional<std::string>(std::string(secret->bytes())) : std::nullopt, row.line);
    EXPECT_TRUE(application.active());
  }
}

}  // namespace
}  // namespace tw::testing
