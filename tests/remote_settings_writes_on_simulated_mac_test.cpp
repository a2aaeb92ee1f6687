// A controller's desk settings writes carried out on one simulated Mac: the
// central model reads the Mac through the installed helper, the executor
// carries each write out through the permitted native path, and the Mac ends
// where the controller asked, as the Mac's own records and a fresh read say.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/json_coding.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/state/state_file.hpp"
#include "remote_modes/remote_mac_settings_service.hpp"
#include "remote_modes/testing_remote_settings.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLayoutHelper = "Tarnwick.app/Contents/Helpers/Tarnwick Helper";

class RemoteSettingsWritesOnSimulatedMac : public RemoteSettingsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fs::path(platform::buildDirectory()) / kLayoutHelper)) << "build with scripts/build";
    ASSERT_TRUE(mac_.initialized());
    home_ = std::make_unique<ScopedHome>(mac_.home());
    // A Mac that was once seen on a desk keeps its own device; without
    // Universal Control links the helper reads the Mac through it alone.
    fs::create_directories(dataDirectory());
    std::ofstream(fs::path(dataDirectory()) / "own-device.txt") << mac_.deviceID();
    RemoteSettingsTest::SetUp();
    auto given = ModelTest::environment();
    given.helperRoute = [this](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      auto answered = ask(std::move(request));
      if (!answered) co_return Unexpected{ModelError(QuorvaneError(answered.error()))};
      co_return std::move(*answered);
    };
    reset(std::move(given));
    auto refreshed = start([](QuorvaneModel& model) -> QCoro::Task<bool> {
      const ControlContext context;
      co_await model.refresh(context);
      co_return true;
    }(model()));
    ASSERT_TRUE(finish(refreshed, std::chrono::milliseconds(100)));
    ASSERT_EQ(model().screens.get().size(), 2u) << model().error.get().value_or("");
    grantedScreens_.clear();
    for (const Screen& screen : model().screens.get()) grantedScreens_.insert(screen.device + "/" + screen.uuid);
  }
  void TearDown() override {
    RemoteSettingsTest::TearDown();
    home_.reset();
  }

  // One request answered by the installed helper as a process of the Mac.
  Expected<RPCResponse, std::string> ask(RPCRequest request) const {
    const auto run = runBuilt(kLayoutHelper, {}, mac_.home(), json::encode(request));
    auto response = json::decode<RPCResponse>(run.out, DateForm::iso8601);
    if (!response) return Unexpected{"unreadable reply: " + run.out + run.err};
    if (!response->ok) return Unexpected{response->error.value_or("refused")};
    return std::move(*response);
  }

  // The permitted write, as the installed helper carries it out; a refusal
  // is a conflict, as the helper's stale-state answers are.
  RemoteMacSettings::NativeWrite helperWrite() const {
    return [this](RPCRequest request) -> QCoro::Task<Expected<RPCResponse, RemoteError>> {
      auto answered = ask(std::move(request));
      if (!answered) co_return Unexpected{RemoteError(RemoteFailure::conflict)};
      co_return std::move(*answered);
    };
  }

  // The Mac's own record of where display `uuid` stands.
  std::pair<int64_t, int64_t> originOf(const std::string& uuid) const {
    const platform::sim::SimHome mac(mac_.home());
    const auto displays = platform::sim::readStateFile(mac.path("displays.json")).value()["displays"];
    for (const auto& display : displays) {
      if (display["uuid"] == uuid) return {display["origin"][0].get<int64_t>(), display["origin"][1].get<int64_t>()};
    }
    ADD_FAILURE() << "no display " << uuid << " in " << displays.dump();
    return {0, 0};
  }

  SimulatedMac mac_;
  std::unique_ptr<ScopedHome> home_;
};

TEST_F(RemoteSettingsWritesOnSimulatedMac, TheDisplayStandsWhereTheControllerPutIt) {
  const auto read = RemoteMacSettings::layoutResult(model());
  ASSERT_TRUE(read);
  const std::vector<Screen> screens = model().screens;
  const Screen& main = screens[0].primary ? screens[0] : screens[1];
  const Screen& other = &main == &screens[0] ? screens[1] : screens[0];
  // The other display moves from wherever it stands to just below the main one.
  const int64_t below = static_cast<int64_t>(main.frame.y + main.frame.height);
  const auto position = [](double x, double y) {
    return RemoteJSON::Value::object({{"x", x}, {"y", y}});
  };
  RemoteJSON::Object positions;
  positions[main.device + "/" + main.uuid] = position(main.frame.x, main.frame.y);
  positions[other.device + "/" + other.uuid] = position(main.frame.x, static_cast<double>(below));
  const auto moved = runWrite("setLayout", {{"expected", read->at("expected")}, {"positions", positions}},
                              helperWrite());
  ASSERT_TRUE(moved) << moved.error() << " " << model().error.get().value_or("");
  EXPECT_NE(moved->at("expected"), read->at("expected"));
  EXPECT_EQ(originOf(other.uuid), std::make_pair(static_cast<int64_t>(main.frame.x), below));
  EXPECT_FALSE(model().remoteTransactionID);
}

TEST_F(RemoteSettingsWritesOnSimulatedMac, AnIndividualSizeIsCarriedOutByTheSharedEdit) {
  RemoteMacSettingsService::installSavedPreferences(model());
  auto refreshed = start(model().displaySettings().remoteRefresh({}, {}));
  ASSERT_TRUE(finish(refreshed, std::chrono::milliseconds(100)));
  ASSERT_TRUE(*refreshed && **refreshed) << model().displaySettings().error().value_or("");
  const auto read = run("textSize", context(), execution());
  ASSERT_TRUE(read) << read.error().description();
  // The external monitor, whose individual size needs a mode change.
  const std::string monitor = mac_.displayUUID(1);
  const auto granted = std::find_if(grantedScreens_.begin(), grantedScreens_.end(),
                                    [&](const std::string& id) { return id.ends_with("/" + monitor); });
  ASSERT_NE(granted, grantedScreens_.end());
  const std::string screenID = *granted;
  const auto sized =
      runWrite("setIndividualSize", {{"expected", read->at("revision")}, {"screenID", screenID}, {"enabled", true}},
               helperWrite());
  ASSERT_TRUE(sized) << sized.error() << " " << model().displaySettings().error().value_or("") << " "
                     << model().error.get().value_or("");
  EXPECT_NE(sized->at("revision"), read->at("revision"));
  const auto individual = [&](const RemoteMacSettings::Result& result) {
    for (const auto& display : result.at("displays")) {
      if (display.at("screenID") == screenID) return display.at("individual") == true;
    }
    return false;
  };
  EXPECT_TRUE(individual(*sized));
  // What the Mac now holds reads back as the write answered.
  const auto after = run("textSize", context(), execution());
  ASSERT_TRUE(after) << after.error().description();
  EXPECT_TRUE(individual(*after));
  EXPECT_EQ(after->at("revision"), sized->at("revision"));
  EXPECT_FALSE(model().displaySettings().hasUserDraft());
  EXPECT_FALSE(model().remoteTransactionID);
}

}  // namespace
}  // namespace tw::testing
