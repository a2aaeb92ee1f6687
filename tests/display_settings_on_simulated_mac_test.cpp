// "displays", "displayModes" and "setDisplay" carried out on a simulated Mac
// with two displays: the central model reads the Mac through the installed
// helper, the dispatcher's permitted preview reaches that helper through a
// stand-in for the trusted parent, and the finalize and cancel go through the
// model's own route to the same helper.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "dispatcher/testing_display_settings.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/state/state_file.hpp"
#include "tests/sim_process.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstalledHelper = "Tarnwick.app/Contents/Helpers/Tarnwick Helper";

class DisplaySettingsOnSimulatedMac : public DisplaySettingsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fs::path(platform::buildDirectory()) / kInstalledHelper)) << "build with scripts/build";
    DisplaySettingsTest::SetUp();
    if (HasFatalFailure()) return;
    record_ = root_.path().toStdString() + "/relayed.jsonl";
    ::setenv("TW_RELAY_HELPER", (fs::path(platform::buildDirectory()) / kInstalledHelper).c_str(), 1);
    ::setenv("TW_RELAY_RECORD", record_.c_str(), 1);
    // A Mac that was once seen on a desk keeps its own device.
    fs::create_directories(dataDirectory());
    std::ofstream(dataDirectory() / "own-device.txt") << deviceID();

    answers_[""] = [this](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return ask(std::move(request));
    };
    model_ = std::make_unique<QuorvaneModel>((testing::buildDirectory() / "tw_display_write_relay").string(),
                                             storage_, std::nullopt, false, ModelTest::environment());
    auto refreshed = start([](QuorvaneModel& model) -> QCoro::Task<bool> {
      const ControlContext context;
      co_await model.refresh(context);
      co_return true;
    }(*model_));
    drain();
    ASSERT_TRUE(refreshed->has_value());
    ASSERT_EQ(model_->screens.get().size(), 2u) << model_->error.get().value_or("");
    local_ = model_->screens.get();
    routed_.clear();
  }
  void TearDown() override {
    ::unsetenv("TW_RELAY_HELPER");
    ::unsetenv("TW_RELAY_RECORD");
    DisplaySettingsTest::TearDown();
  }

  std::string deviceID() const {
    return platform::sim::readStateFile(platform::sim::SimHome(home_).path("mac.json")).value()["deviceID"];
  }

  // One request answered by the installed helper as a process of this Mac,
  // failing on a refusal as the model's own routes do.
  Expected<RPCResponse, ModelError> ask(RPCRequest request) const {
    request.protocolVersion = RPCRequest::currentProtocolVersion;
    const auto run = runBuilt(kInstalledHelper, {}, home_, json::encode(request));
    auto response = json::decode<RPCResponse>(run.out, DateForm::iso8601);
    if (!response) return Unexpected{ModelError(QuorvaneError("unreadable reply: " + run.out + run.err))};
    if (!response->ok) return Unexpected{ModelError(QuorvaneError(response->error.value_or("refused")))};
    return std::move(*response);
  }

  Result execute(const std::string& action, RemoteJSON::Object arguments = {}) {
    RemoteCommand command = approval(action, std::move(arguments));
    command.mutation = action == "setDisplay";
    if (!command.mutation) command.operationId.reset();
    auto running = dispatcher();
    return settled(running->execute(std::move(command), grantedContext()));
  }

  // The external display's UUID and a mode of it that is not current.
  std::pair<std::string, int64_t> otherMode() {
    const Screen& external = local_[0].primary ? local_[1] : local_[0];
    const auto modes = execute("displayModes", {{"displayUUID", external.uuid}, {"offset", 0}, {"limit", 64}});
    EXPECT_TRUE(modes) << modes.error();
    if (!modes) return {external.uuid, 0};
    for (const auto& mode : modes->at("modes")) {
      if (!mode["isCurrent"].get<bool>() && mode["isUsableForDesktopGUI"].get<bool>()) {
        return {external.uuid, mode["id"].get<int64_t>()};
      }
    }
    ADD_FAILURE() << "no other mode in " << modes->at("modes").dump();
    return {external.uuid, 0};
  }

  size_t relayed() const {
    std::ifstream input(record_);
    size_t count = 0;
    for (std::string line; std::getline(input, line);) count += !line.empty();
    return count;
  }

  int64_t currentModeOf(const std::string& uuid) const {
    auto reply = ask(RPCRequest{.operation = "displaySettings"});
    EXPECT_TRUE(reply);
    if (!reply || !reply->settings) return -1;
    for (const auto& display : *reply->settings) {
      if (display.displayUUID == uuid && display.currentModeID()) return *display.currentModeID();
    }
    return -1;
  }

  std::string record_;
};

// A clean change is previewed once, finalized once, never cancelled, and
// answers the displays as the next read sees them.
TEST_F(DisplaySettingsOnSimulatedMac, ACleanChangeAnswersWhatTheNextReadSees) {
  const auto before = execute("displays");
  ASSERT_TRUE(before) << before.error();
  ASSERT_EQ(before->at("screens").size(), 2u);
  ASSERT_EQ(before->at("settings").size(), 2u);
  const auto [uuid, mode] = otherMode();
  routed_.clear();

  const auto changed = execute(
      "setDisplay", {{"changes", RemoteJSON::Value::array({{{"displayUUID", uuid}, {"modeID", mode}}})},
                     {"expected", before->at("expected")}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(displayOperations(), std::vector<std::string>{"finalizeDisplaySettings"}) << "nothing cancelled";
  EXPECT_EQ(relayed(), 1u) << "one permitted preview";
  EXPECT_EQ(currentModeOf(uuid), mode);

  const auto after = execute("displays");
  ASSERT_TRUE(after) << after.error();
  EXPECT_NE(after->at("expected"), before->at("expected")) << "the next read shows the change";
  EXPECT_EQ(changed->at("settings"), after->at("settings"));
  EXPECT_EQ(changed->at("expected"), after->at("expected"));
  EXPECT_FALSE(model_->remoteTransactionID);
  EXPECT_FALSE(model_->busy);
}

TEST_F(DisplaySettingsOnSimulatedMac, AStaleExpectedIsAConflictAndNothingIsCancelled) {
  const auto before = execute("displays");
  ASSERT_TRUE(before) << before.error();
  const auto [uuid, mode] = otherMode();
  // The person at the Mac changes the mode after the read.
  ASSERT_EQ(sim({"display", "mode", uuid, std::to_string(mode)}), 0);
  const auto stillOther = otherMode();
  routed_.clear();

  const auto changed = execute(
      "setDisplay",
      {{"changes", RemoteJSON::Value::array({{{"displayUUID", uuid}, {"modeID", stillOther.second}}})},
       {"expected", before->at("expected")}});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), RemoteFailure::conflict);
  EXPECT_TRUE(displayOperations().empty()) << "neither finalize nor cancel";
  EXPECT_EQ(currentModeOf(uuid), mode);
}

}  // namespace
}  // namespace tw::testing
