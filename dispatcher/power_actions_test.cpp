#include "dispatcher/power_actions.hpp"

#include <gtest/gtest.h>

#include "contracts/mac_power_snapshot.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "dispatcher/testing_helper_reads.hpp"

namespace tw::testing {
namespace {

class PowerActionsTest : public HelperReadTest {
 protected:
  // A Mac whose lock delay and mirroring flags are set, so that leaving
  // them out is the answer's doing.
  static MacPowerSnapshot snapshot() {
    MacPowerSnapshot snapshot;
    snapshot.machineID = "MAC-1";
    snapshot.macName = "작업실 Mac";
    snapshot.screenSaver = MacPowerTimer{.seconds = std::nullopt, .available = true, .managed = false};
    snapshot.lockDelay = MacPowerTimer{.seconds = 300, .available = true, .managed = true};
    snapshot.sources = {MacPowerSource{.id = "ac", .displayOff = {.seconds = 600}, .systemSleepMinutes = 0},
                        MacPowerSource{.id = "battery", .displayOff = {.seconds = 120, .managed = true}}};
    snapshot.mirroringAutomaticAuthentication = true;
    snapshot.canResolveMirroringLock = false;
    return snapshot;
  }

  static RemoteCommand setPower(RemoteJSON::Value change) { return mutation("setPower", {{"change", std::move(change)}}); }
  static RemoteJSON::Value displayOff() {
    return RemoteJSON::Value::parse(
        R"({"machineID":"MAC-1","field":"displayOff","source":"ac","expected":{"seconds":600},"desired":{"seconds":600}})");
  }
};

TEST_F(PowerActionsTest, TheReadAnswersTheTimersAndSourcesAndNothingElse) {
  reply_.macPower = snapshot();
  auto dispatcher = this->dispatcher();
  const Result result = run(dispatcher->execute(command("power"), context()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(RemoteJSON::Value(*result), RemoteJSON::Value::parse(R"({
      "machineID": "MAC-1",
      "screenSaver": {"available": true, "managed": false},
      "sources": [
        {"id": "ac", "displayOff": {"seconds": 600, "available": true, "managed": false}, "systemSleepMinutes": 0},
        {"id": "battery", "displayOff": {"seconds": 120, "available": true, "managed": true}}]})"));
  EXPECT_EQ(askedOnce(), json::Json::parse(R"({"operation":"macPowerSettings"})"));
}

TEST_F(PowerActionsTest, AReadThatDoesNotAnswerSettingsIsIndeterminate) {
  const struct {
    const char* name;
    RPCResponse reply;
  } rows[] = {
      {"refused", RPCResponse{.ok = false, .macPower = snapshot()}},
      {"no settings", RPCResponse{.ok = true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    reply_ = row.reply;
    auto dispatcher = this->dispatcher();
    const Result result = run(dispatcher->execute(command("power"), context()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteFailure::indeterminate);
  }
}

// Each refusal of the change's shape comes before the helper is started,
// after the busy claim: the claim is lowered again, and no permit remains.
TEST_F(PowerActionsTest, AChangeOfTheWrongShapeIsRefusedBeforeTheHelperAndLowersTheClaim) {
  const auto with = [](const char* json) { return RemoteJSON::Value::parse(json); };
  const struct {
    const char* name;
    RemoteJSON::Value change;
    std::optional<RemoteFailure> failure;  // none: the decoder's own error
  } rows[] = {
      {"the lock delay",
       with(R"({"machineID":"MAC-1","field":"lockDelay","expected":{"seconds":300},"desired":{"seconds":60}})"),
       RemoteFailure::forbidden},
      {"a source without expected",
       with(R"({"machineID":"MAC-1","field":"displayOff","source":"ac","desired":{"seconds":600}})"),
       RemoteFailure::protocolError},
      {"a mirroring flag",
       with(R"({"machineID":"MAC-1","field":"screenSaver","expected":{},"desired":{"seconds":60},
                "disableMirroringAutomaticAuthentication":true})"),
       RemoteFailure::protocolError},
      {"expected with another key",
       with(R"({"machineID":"MAC-1","field":"screenSaver","expected":{"seconds":60,"minutes":1},"desired":{}})"),
       RemoteFailure::protocolError},
      {"a change that is not an object", with(R"("displayOff")"), RemoteFailure::protocolError},
      {"an unknown field", with(R"({"machineID":"MAC-1","field":"brightness","expected":{},"desired":{}})"),
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    busyWrites_ = 0;
    exits_.clear();
    auto dispatcher = this->dispatcher();
    const Result result = run(dispatcher->execute(setPower(row.change), context()));
    ASSERT_FALSE(result);
    if (row.failure) {
      EXPECT_EQ(result.error(), *row.failure);
    } else {
      EXPECT_FALSE(result.error().failure()) << result.error();
    }
    EXPECT_FALSE(model_->busy.get());
    EXPECT_EQ(busyWrites_, 2) << "raised by the claim, lowered once";
    EXPECT_TRUE(leaseFiles().empty());
    EXPECT_TRUE(asked_.empty());
  }
}

TEST_F(PowerActionsTest, ADeskThatIsNotQuietRefusesBeforeTheClaim) {
  const struct {
    const char* name;
    std::function<void()> disturb;
  } rows[] = {
      {"a preview", [this] { model_->displaySettings().previewSteps.push_back({"", "PREVIEW"}); }},
      {"a user draft", [this] { model_->displaySettings().committed.targetMMPerPoint = 0.25; }},
      {"a drag", [this] { model_->dragStart["mac-a/A1"] = Frame{0, 0, 10, 10}; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.disturb();
    busyWrites_ = 0;
    auto dispatcher = this->dispatcher();
    const Result result = run(dispatcher->execute(setPower(displayOff()), context()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteFailure::busy);
    EXPECT_EQ(busyWrites_, 0) << "busy was not touched";
    model_->displaySettings().previewSteps.clear();
    model_->displaySettings().committed = model_->displaySettings().preferences();
    model_->dragStart.clear();
  }
}

}  // namespace
}  // namespace tw::testing
