#include "app/power/mac_power_settings_model.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/power/testing_power_mac.hpp"

namespace tw::testing {
namespace {

using Host = MacPowerSettingsModel::Host;
using MacPowerSettingsModelTest = PowerModelTest;

TEST_F(MacPowerSettingsModelTest, StartsFromTheStoredPreferencesAndKeepsTheDefaultsOverAnUnreadableStore) {
  struct Case {
    const char* name;
    std::optional<json::Json> stored;  // "showMenuBarIcon" as a typed value
    bool visible;
  };
  const std::vector<Case> cases = {{"absent", std::nullopt, true},
                                   {"boolean false", json::Json{{"bool", false}}, false},
                                   {"text", json::Json{{"string", "no"}}, true},
                                   {"number", json::Json{{"int", 0}}, true}};
  write("shortcut-settings.json", "not json");
  for (const Case& each : cases) {
    auto suite = defaults();
    suite.remove("showMenuBarIcon");
    if (each.stored) {
      ASSERT_TRUE(suite.set("showMenuBarIcon", *each.stored));
    }
    MacPowerSettingsModel& page = power();
    EXPECT_EQ(page.menuBarIconVisible.get(), each.visible) << each.name;
    EXPECT_TRUE(page.hosts->empty());
    EXPECT_TRUE(page.localShortcutEnabled && page.allShortcutEnabled && page.dismissShortcutEnabled);
    EXPECT_TRUE(page.rotationShortcutEnabled && page.resetRotationShortcutEnabled);
    EXPECT_FALSE(page.dismissUsesControlEscape || page.controllerAllowed || page.isBusy);
    EXPECT_EQ(page.notificationDismissKey(), NotificationDismissKey::focus);
    EXPECT_TRUE(routed_.empty());
  }
}

TEST_F(MacPowerSettingsModelTest, ReadsThisMacThroughTheProbeThePowerReadAndTheRotationRead) {
  serve("");
  MacPowerSettingsModel& page = power();
  page.refresh();
  ASSERT_EQ(addresses(), std::vector<std::string>{""});
  drain();

  std::vector<json::Json> sent;
  for (const auto& [address, request] : routed_) sent.push_back(request.toJson());
  // The model sets the operation alone; the central model stamps every
  // request with its protocol version.
  EXPECT_EQ(sent, (std::vector<json::Json>{{{"operation", "hello"}, {"protocolVersion", 2}},
                                           {{"operation", "macPowerSettings"}, {"protocolVersion", 2}},
                                           {{"operation", "screenRotation"}, {"protocolVersion", 2}}}));
  const Host& mac = record("");
  EXPECT_EQ(mac.name, "Studio");
  ASSERT_TRUE(mac.snapshot);
  EXPECT_EQ(mac.snapshot->machineID, "M1");
  ASSERT_TRUE(mac.rotation);
  EXPECT_EQ(mac.rotation->machineID, "M1");
  EXPECT_EQ(mac.error, std::nullopt);
  EXPECT_EQ(mac.rotationError, std::nullopt);
  EXPECT_TRUE(page.reads.empty());
  EXPECT_EQ(page.error.get(), std::nullopt);
}

TEST_F(MacPowerSettingsModelTest, ListsThisMacFirstThenEachPeerAddressOnceThenTheCoordinator) {
  MacPowerSettingsModel& page = power("c@h");
  const auto thisMac = serve("");
  thisMac->power->macName = "Desk";
  const auto peer = serve("a@h");
  peer->failures["macPowerSettings"] = "helper gone";
  model_->peers = std::vector<Peer>{Peer("A", "a@h"), Peer("", "b@h"), Peer("X", ""), Peer("A2", "a@h")};

  // Names as the records are made, before any reply is in.
  thisMac->holdAt = "hello";
  peer->holdAt = "hello";
  page.refresh();
  EXPECT_EQ(addresses(), (std::vector<std::string>{"", "a@h", "b@h", "c@h"}));
  std::vector<std::string> names;
  for (const Host& each : page.hosts.get()) names.push_back(each.name);
  EXPECT_EQ(names, (std::vector<std::string>{"This Mac", "A", "b@h", "c@h"}));
  thisMac->release();
  peer->release();
  drain();
  EXPECT_EQ(record("").name, "Desk");
  EXPECT_EQ(record("a@h").error, "helper gone");

  // A Mac that left the peers loses its record; a kept one keeps what it had.
  model_->peers = std::vector<Peer>{Peer("A", "a@h")};
  peer->holdAt = "hello";
  thisMac->holdAt = "hello";
  page.refresh();
  EXPECT_EQ(addresses(), (std::vector<std::string>{"", "a@h", "c@h"}));
  EXPECT_EQ(record("").name, "Desk");
  EXPECT_TRUE(record("").snapshot);
  EXPECT_EQ(record("a@h").name, "A");
  EXPECT_EQ(record("a@h").error, "helper gone");
  thisMac->release();
  peer->release();
  drain();
}

TEST_F(MacPowerSettingsModelTest, FailuresLandInTheHostRecordAndNeverInThePageError) {
  struct Case {
    const char* name;
    std::function<void(PowerMac&)> script;
    std::optional<std::string> error;
    std::optional<std::string> rotationError;
    bool snapshot;
    bool rotation;
    std::vector<std::string> operations;
  };
  const std::vector<std::string> all = {"hello", "macPowerSettings", "screenRotation"};
  const std::vector<Case> cases = {
      {"no capabilities", [](PowerMac& mac) { mac.capabilities.reset(); }, "Update the helper on this Mac",
       std::nullopt, false, false, {"hello"}},
      {"empty machine", [](PowerMac& mac) { mac.power->machineID = ""; }, "Could not read Mac settings", std::nullopt,
       false, false, {"hello", "macPowerSettings"}},
      {"no snapshot", [](PowerMac& mac) { mac.power.reset(); }, "Could not read Mac settings", std::nullopt, false,
       false, {"hello", "macPowerSettings"}},
      {"probe fails", [](PowerMac& mac) { mac.failures["hello"] = "no helper"; }, "no helper", std::nullopt, false,
       false, {"hello"}},
      {"conflict",
       [](PowerMac& mac) { mac.failures["macPowerSettings"] = "mac-power-observation-conflict-v1"; },
       "Settings changed in macOS. Try again.", std::nullopt, false, false, {"hello", "macPowerSettings"}},
      {"power without rotation",
       [](PowerMac& mac) { mac.capabilities = std::vector<std::string>{"mac-power-settings-v1"}; }, std::nullopt,
       "이 Mac의 Tarnwick를 업데이트해 주세요.", true, false, {"hello", "macPowerSettings"}},
      {"rotation of another Mac", [](PowerMac& mac) { mac.rotation->machineID = "M2"; }, std::nullopt,
       "화면 회전 관측의 Mac을 확인할 수 없습니다.", true, false, all},
      {"no rotation record", [](PowerMac& mac) { mac.rotation.reset(); }, std::nullopt,
       "화면 회전 관측의 Mac을 확인할 수 없습니다.", true, false, all},
      {"rotation read fails", [](PowerMac& mac) { mac.failures["screenRotation"] = "회전 실패"; }, std::nullopt,
       "회전 실패", true, false, all},
  };
  for (const Case& each : cases) {
    model_.reset();
    routed_.clear();
    const auto mac = serve("");
    each.script(*mac);
    MacPowerSettingsModel& page = power();
    page.refresh();
    drain();
    const Host& got = record("");
    EXPECT_EQ(got.error, each.error) << each.name;
    EXPECT_EQ(got.rotationError, each.rotationError) << each.name;
    EXPECT_EQ(got.snapshot.has_value(), each.snapshot) << each.name;
    EXPECT_EQ(got.rotation.has_value(), each.rotation) << each.name;
    EXPECT_EQ(operations(), each.operations) << each.name;
    EXPECT_EQ(page.error.get(), std::nullopt) << each.name;
  }
}

TEST_F(MacPowerSettingsModelTest, AFailedReadAfterASuccessKeepsTheSnapshotAndARotationFailureKeepsTheError) {
  const auto mac = serve("");
  MacPowerSettingsModel& page = power();
  page.refresh();
  drain();
  ASSERT_TRUE(record("").rotation);

  mac->failures["macPowerSettings"] = "연결 끊김";
  page.refresh();
  drain();
  EXPECT_TRUE(record("").snapshot) << "the page still shows the last settings read";
  EXPECT_EQ(record("").error, "연결 끊김");
  EXPECT_FALSE(record("").rotation);
  EXPECT_EQ(record("").rotationError, std::nullopt) << "a power failure never sets the rotation error";

  // The power read fails again while the rotation part of an earlier
  // success failed: the rotation failure leaves `error` as it was.
  mac->failures.clear();
  mac->failures["screenRotation"] = "회전 실패";
  page.refresh();
  drain();
  EXPECT_EQ(record("").error, std::nullopt) << "the power read succeeded";
  EXPECT_EQ(record("").rotationError, "회전 실패");
  EXPECT_EQ(page.error.get(), std::nullopt);
}

TEST_F(MacPowerSettingsModelTest, LateRepliesAreDroppedByTheReadVersionAndAfterClose) {
  const auto mac = serve("");
  MacPowerSettingsModel& page = power();

  // One read per Mac at a time.
  mac->holdAt = "hello";
  page.refresh();
  page.refresh();
  drain();
  EXPECT_EQ(operations(), std::vector<std::string>{"hello"});
  EXPECT_TRUE(page.reads.contains(""));

  // A newer state of the Mac was confirmed while the read waited.
  page.readVersions[""] += 1;
  mac->release();
  drain();
  EXPECT_EQ(operations(), (std::vector<std::string>{"hello", "macPowerSettings"}));
  EXPECT_FALSE(record("").snapshot);
  EXPECT_EQ(record("").name, "This Mac");
  EXPECT_TRUE(page.reads.empty());

  // Closed while the reply is on its way.
  mac->holdAt = "macPowerSettings";
  page.refresh();
  drain();
  const auto before = page.hosts.get();
  page.close();
  EXPECT_TRUE(page.reads.empty());
  mac->release();
  drain();
  EXPECT_EQ(page.hosts.get(), before);
  routed_.clear();
  page.refresh();
  drain();
  EXPECT_TRUE(routed_.empty());
}

TEST_F(MacPowerSettingsModelTest, AnotherMacBehindTheAddressRaisesTheSequenceOnlyWhileAnOperationRuns) {
  const auto mac = serve("");
  MacPowerSettingsModel& page = power();
  page.refresh();
  drain();
  const int64_t start = page.sequence;

  mac->power->machineID = "M2";
  mac->rotation->machineID = "M2";
  page.refresh();
  drain();
  EXPECT_EQ(page.sequence, start);
  EXPECT_EQ(record("").snapshot->machineID, "M2");

  mac->power->machineID = "M3";
  mac->rotation->machineID = "M3";
  page.mutation = TaskHandle();
  page.refresh();
  drain();
  EXPECT_EQ(page.sequence, start + 1);

  // The same Mac again: no change of aim.
  page.refresh();
  drain();
  EXPECT_EQ(page.sequence, start + 1);
}

TEST_F(MacPowerSettingsModelTest, FinishPendingOperationReturnsAtOnceWhenNothingRunsAndWaitsForAMutation) {
  MacPowerSettingsModel& page = power();
  bool ended = false;
  finishInto(page, ended);
  drain();
  EXPECT_TRUE(ended);

  const TaskHandle running;
  page.mutation = running;
  ended = false;
  finishInto(page, ended);
  drain();
  EXPECT_FALSE(ended);
  running.finish();
  drain();
  EXPECT_TRUE(ended);
}

TEST_F(MacPowerSettingsModelTest, TheHostOfAScreenIsTheRecordOfItsMacsAddress) {
  serve("");
  serve("a@h");
  MacPowerSettingsModel& page = power();
  model_->peers = std::vector<Peer>{Peer("A", "a@h")};
  Screen shown{.device = "D1", .uuid = "U1"};
  Screen gone{.device = "D1", .uuid = "U2", .connected = false};
  Screen loose{.device = "D2", .uuid = "U3"};
  Screen unread{.device = "D3", .uuid = "U4"};
  model_->screens = std::vector<Screen>{shown, gone, loose, unread};
  model_->addresses = {{"D1", "a@h"}, {"D3", "z@h"}};
  page.refresh();
  drain();

  for (const char* key : {"D9/U9", "D1/U2", "D2/U3", "D3/U4"}) EXPECT_EQ(page.host(std::string(key)), std::nullopt) << key;
  EXPECT_EQ(page.host(std::nullopt), std::nullopt);
  const auto found = page.host(std::string("D1/U1"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, "a@h");
  EXPECT_TRUE(found->snapshot);

  model_.reset();
  EXPECT_EQ(page.host(std::string("D1/U1")), std::nullopt) << "a missing owner gives none";
  page.refresh();
  EXPECT_EQ(addresses(), (std::vector<std::string>{"", "a@h"}));
}

}  // namespace
}  // namespace tw::testing
