#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/power/mac_power_settings_model.hpp"
#include "app/power/testing_power_mac.hpp"
#include "controller/settings/display_settings_model.hpp"

namespace tw::testing {
namespace {

constexpr const char* kRefused = "설정 변경이 끝난 뒤 다시 시도해 주세요.";

DisplayRotationSnapshot rotationOf(std::string machine, std::vector<DisplayRotationSnapshot::Display> displays) {
  return DisplayRotationSnapshot{.machineID = std::move(machine), .displays = std::move(displays)};
}

RPCResponse rotated(DisplayRotationSnapshot rotation) { return RPCResponse{.ok = true, .rotation = std::move(rotation)}; }

// This Mac read with the rotation record of "M1" listing one display, the
// display selected on the canvas, and the model allowed to turn it.
class MacPowerRotationTest : public PowerModelTest {
 protected:
  void SetUp() override {
    PowerModelTest::SetUp();
    auto given = environment();
    given.makeSettingsModel = [this](QuorvaneModel& owner) {
      auto made = std::make_unique<PowerDisplaySettings>(&owner);
      settings_ = made.get();
      return made;
    };
    make(false, std::nullopt, std::move(given));
    mac_ = serve("");
    mac_->rotation = rotationOf("M1", {{"AB-12", 3, 0}});
    MacPowerSettingsModel& model = power();
    model.controllerAllowed = true;
    model.refresh();
    drain();
    ASSERT_TRUE(record("").rotation);
    model_->screens = std::vector<Screen>{Screen{.device = "D1", .uuid = "ab-12"}};
    model_->addresses = {{"D1", ""}};
    model_->selection = std::string("D1/ab-12");
    model_->displaySettings();
    routed_.clear();
  }

  static DisplayRotationChange turn(int64_t degrees) {
    return {.action = DisplayRotationAction::rotate,
            .displayUUID = "AB-12",
            .displayID = 3,
            .degrees = degrees,
            .machineID = "M1"};
  }
  std::vector<json::Json> changesSent() const {
    std::vector<json::Json> sent;
    for (const auto& [address, request] : routed_) {
      if (request.operation == "changeScreenRotation") sent.push_back(request.toJson());
    }
    return sent;
  }
  bool sent(const std::string& operation) const {
    const auto list = operations();
    return std::find(list.begin(), list.end(), operation) != list.end();
  }

  std::shared_ptr<PowerMac> mac_;
  PowerDisplaySettings* settings_ = nullptr;
};

TEST_F(MacPowerRotationTest, TheSelectedDisplayIsTurnedWithItsRecordsOwnSpelling) {
  power_->rotateSelected(90);
  drain();
  EXPECT_EQ(changesSent(), (std::vector<json::Json>{json::Json::parse(
                               R"({"operation":"changeScreenRotation","protocolVersion":2,"rotationChange":)"
                               R"({"action":"rotate","displayUUID":"AB-12","displayID":3,"degrees":90,"machineID":"M1"}})")}));
  EXPECT_EQ(routed_.front().first, "");
}

TEST_F(MacPowerRotationTest, NothingIsSentWithoutASelectionAListedDisplayOrAHostWithoutError) {
  power_->error = std::string("earlier");
  const auto kept = record("");
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"no selection", [&] { model_->selection = std::nullopt; }},
      {"display not in the record",
       [&] { power_->hosts.modify([](auto& list) { list[0].rotation = rotationOf("M1", {{"CD-34", 4, 0}}); }); }},
      {"host with an error", [&] { power_->hosts.modify([](auto& list) { list[0].error = "read failed"; }); }},
  };
  for (const Case& each : cases) {
    each.arrange();
    power_->rotateSelected(90);
    drain();
    EXPECT_TRUE(routed_.empty()) << each.name;
    EXPECT_EQ(power_->error.get(), std::optional<std::string>("earlier")) << each.name;
    model_->selection = std::string("D1/ab-12");
    power_->hosts = std::vector<MacPowerSettingsModel::Host>{kept};
  }
}

TEST_F(MacPowerRotationTest, EveryStartedRotationEndsTheSameWayPassedOrFailed) {
  struct Case {
    const char* name;
    DisplayRotationChange change;
    std::optional<RPCResponse> reply;   // the helper's answer, or
    std::optional<std::string> failure;  // the request fails with this
    std::optional<std::string> error;    // none: passes
  };
  const DisplayRotationChange reset{.action = DisplayRotationAction::resetAll};
  const std::vector<Case> cases = {
      {"the same display at 90", turn(90), rotated(rotationOf("M1", {{"ab-12", 3, 90}})), std::nullopt, std::nullopt},
      {"another number", turn(90), rotated(rotationOf("M1", {{"AB-12", 4, 90}})), std::nullopt,
       "회전 결과가 요청한 화면과 일치하지 않습니다."},
      {"another Mac", turn(90), rotated(rotationOf("M2", {{"AB-12", 3, 90}})), std::nullopt,
       "회전 결과의 Mac이 변경되었습니다."},
      {"not ok, no text", turn(90), RPCResponse{.ok = false}, std::nullopt, "화면 회전 결과를 확인할 수 없습니다."},
      {"not ok with a text", turn(90), RPCResponse{.ok = false, .error = "X"}, std::nullopt, "X"},
      {"reset listing nothing", reset, rotated(rotationOf("M1", {})), std::nullopt,
       "모든 화면의 회전 복원을 확인할 수 없습니다."},
      {"reset leaving one turned", reset, rotated(rotationOf("M1", {{"AB-12", 3, 90}})), std::nullopt,
       "모든 화면의 회전 복원을 확인할 수 없습니다."},
      {"reset all at 0", reset, rotated(rotationOf("M1", {{"AB-12", 3, 0}, {"EF-56", 5, 0}})), std::nullopt,
       std::nullopt},
      {"baseline", DisplayRotationChange{.action = DisplayRotationAction::saveBaseline},
       rotated(rotationOf("M1", {{"AB-12", 3, 180}})), std::nullopt, std::nullopt},
      {"the request fails", turn(90), std::nullopt, "연결 끊김", "연결 끊김"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    power_->hosts.modify([](auto& list) { list[0].rotationError = "earlier"; });
    const auto before = record("").rotation;
    const int64_t version = power_->readVersions[""];
    const int64_t revision = model_->revision;
    const int forced = settings_->forcedRefreshes;
    mac_->failures.clear();
    if (each.failure) mac_->failures["changeScreenRotation"] = *each.failure;
    mac_->other = [reply = each.reply](const RPCRequest&) { return reply.value_or(RPCResponse{}); };
    // The read that follows the rotation waits, so that the record shows
    // what the rotation itself wrote.
    mac_->holdAt = "hello";
    routed_.clear();

    power_->performRotation(each.change, "");
    EXPECT_TRUE(power_->isBusy && model_->busy.get());
    EXPECT_EQ(power_->readVersions[""], version + 1) << "raised at the start";
    drain();

    EXPECT_EQ(power_->error.get(), each.error);
    if (each.error) {
      EXPECT_EQ(record("").rotationError, "earlier") << "a failure leaves the record alone";
      EXPECT_EQ(power_->readVersions[""], version + 1);
    } else {
      EXPECT_EQ(record("").rotation, each.reply->rotation);
      EXPECT_EQ(record("").rotationError, std::nullopt);
      EXPECT_EQ(power_->readVersions[""], version + 2) << "raised again on the pass";
    }
    EXPECT_FALSE(power_->isBusy);
    EXPECT_FALSE(model_->busy);
    EXPECT_FALSE(power_->mutation);
    EXPECT_EQ(model_->revision, revision + 1) << "rotationDidComplete once";
    EXPECT_EQ(settings_->forcedRefreshes, forced + 1);
    EXPECT_TRUE(sent("hello")) << "the Mac is read again";
    mac_->release();
    drain();
    EXPECT_EQ(record("").rotation, before) << "the read after it brought the Mac's own record";
  }
}

TEST_F(MacPowerRotationTest, AMacWithoutARotationRecordIsProbedFirst) {
  const auto old = serve("old@h");
  old->capabilities = std::vector<std::string>{"mac-power-settings-v1"};
  power_->performRotation(turn(90), "old@h");
  drain();
  EXPECT_EQ(power_->error.get(), std::optional<std::string>("이 Mac의 Tarnwick를 업데이트해 주세요."));
  EXPECT_EQ(routed_.front().second.toJson(), (json::Json{{"operation", "hello"}, {"protocolVersion", 2}}));
  EXPECT_TRUE(changesSent().empty());
  EXPECT_FALSE(model_->busy);
}

TEST_F(MacPowerRotationTest, RefusalsAreSilentOrTheRetryMessageAndSendNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    bool message;
  };
  const std::vector<Case> cases = {
      {"a power change runs", [&] { power_->isBusy = true; }, [&] { power_->isBusy = false; }, false},
      {"not the shortcut owner", [&] { power_->controllerAllowed = false; }, [&] { power_->controllerAllowed = true; },
       false},
      {"a canvas drag", [&] { model_->dragStart["D1/ab-12"] = Frame{}; }, [&] { model_->dragStart.clear(); }, true},
      {"editing locked", [&] { model_->applyPreviewScreens = std::vector<Screen>{}; },
       [&] { model_->applyPreviewScreens = std::nullopt; }, true},
      {"a desk request", [&] { model_->processingDeskRequest = true; }, [&] { model_->processingDeskRequest = false; },
       true},
      {"a layout restore", [&] { model_->isRestoringLayout = true; }, [&] { model_->isRestoringLayout = false; }, true},
      {"the delegate refuses", [&] { power_->canStartOperation = [] { return false; }; },
       [&] { power_->canStartOperation = [] { return true; }; }, true},
      {"a settings preview", [&] { settings_->preview = true; }, [&] { settings_->preview = false; }, true},
      {"a settings submission", [&] { settings_->pending = true; }, [&] { settings_->pending = false; }, true},
      {"a settings recovery", [&] { settings_->recovering = true; }, [&] { settings_->recovering = false; }, true},
  };
  for (const Case& each : cases) {
    power_->error = std::string("earlier");
    each.arrange();
    power_->performRotation(turn(90), "");
    drain();
    EXPECT_TRUE(routed_.empty()) << each.name;
    EXPECT_EQ(power_->error.get(), std::optional<std::string>(each.message ? kRefused : "earlier")) << each.name;
    EXPECT_FALSE(model_->busy) << each.name;
    each.undo();
  }

  power_->error = std::string("earlier");
  power_->close();
  power_->performRotation(turn(90), "");
  model_.reset();
  power_->performRotation(turn(90), "");
  drain();
  EXPECT_TRUE(routed_.empty());
  EXPECT_EQ(power_->error.get(), std::optional<std::string>("earlier"));
}

TEST_F(MacPowerRotationTest, ReleasingTheModelWhileItsRotationWaitsClearsTheOwnersBusyFlag) {
  mac_->holdAt = "changeScreenRotation";
  power_->performRotation(turn(90), "");
  drain();
  ASSERT_TRUE(model_->busy);
  power_.reset();
  mac_->release();
  drain();
  EXPECT_FALSE(model_->busy);
}

}  // namespace
}  // namespace tw::testing
