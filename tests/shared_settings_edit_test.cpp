// A shared-desk settings edit carried out by the display settings model on
// one simulated Mac, every request answered by the installed helper as a
// process of that Mac: the preview, its checks, the confirmation and the
// commit to the desk, with nothing left behind.

#include <gtest/gtest.h>

#include <filesystem>

#include "controller/settings/display_settings_model.hpp"
#include "controller/settings/testing_settings_owner.hpp"
#include "contracts/shared_displays.hpp"
#include "desk/desk_reconciliation.hpp"
#include "helper/native/display_settings_preview_store.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/sim/state/state_file.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSettingsHelper = "Tarnwick.app/Contents/Helpers/Tarnwick Helper";

class SharedSettingsEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fs::path(platform::buildDirectory()) / kSettingsHelper)) << "build with scripts/build";
    ASSERT_TRUE(mac_.initialized());
    home_ = std::make_unique<testing::ScopedHome>(mac_.home());
    owner_ = std::make_unique<testing::FakeSettingsOwner>(dataDirectory(), platform::Clock::system());
    // Both displays of the Mac as the canvas knows them, on this Mac, under
    // the device its helper names them by.
    const auto listing = testing::runBuilt(kSettingsHelper, {}, mac_.home(), R"({"operation":"displaySettings"})");
    const auto listed = json::decode<RPCResponse>(listing.out, DateForm::iso8601);
    ASSERT_TRUE(listed && listed->settings && !listed->settings->empty()) << listing.out << listing.err;
    const std::string& first = listed->settings->front().screenID;
    device_ = first.substr(0, first.find('/'));
    for (size_t index = 0; index < 2; ++index) {
      Screen screen;
      screen.device = device_;
      screen.uuid = mac_.displayUUID(index);
      owner_->screenList.push_back(screen);
    }
    owner_->addressMap = {{device_, ""}};
    owner_->answers[""] = [this](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, HelperFailure>> {
      const auto run = testing::runBuilt(kSettingsHelper, {}, mac_.home(), json::encode(request));
      auto response = json::decode<RPCResponse>(run.out, DateForm::iso8601);
      if (!response) co_return Unexpected{HelperFailure(QuorvaneError("unreadable reply: " + run.out + run.err))};
      if (!response->ok) co_return Unexpected{HelperFailure(QuorvaneError(response->error.value_or("refused")))};
      co_return std::move(*response);
    };
  }
  void TearDown() override {
    model_.reset();
    owner_.reset();
    home_.reset();
  }

  template <class T>
  std::optional<T> run(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> running, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<> {
      into->emplace(co_await running);
    }(std::move(task), result);
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }, 60'000));
    return *result;
  }

  json::Json monitor() const {
    return platform::sim::readStateFile(mac_.home() + "/.tarnwick-sim/displays.json").value()["displays"][1];
  }

  testing::TestApplication app_;
  std::string device_;
  testing::SimulatedMac mac_;
  std::unique_ptr<testing::ScopedHome> home_;
  std::unique_ptr<testing::FakeSettingsOwner> owner_;
  std::unique_ptr<DisplaySettingsModel> model_;
};

TEST_F(SharedSettingsEditTest, AnEditSettingAnIndividualModeLeavesTheMonitorAtItAndTheDeskHoldingIt) {
  model_ = std::make_unique<DisplaySettingsModel>(owner_.get());
  auto& model = *model_;
  ASSERT_TRUE(run([](DisplaySettingsModel& m) -> QCoro::Task<bool> {
    co_await m.refresh(true);
    co_return true;
  }(model)));
  ASSERT_EQ(model.inventories().size(), 2u) << model.error().value_or("");
  const DisplaySettingsInventory monitorBefore = model.inventories()[1].displayUUID == mac_.displayUUID(1)
                                                     ? model.inventories()[1]
                                                     : model.inventories()[0];
  ASSERT_EQ(monitorBefore.displayUUID, mac_.displayUUID(1));
  const auto wanted = std::find_if(monitorBefore.modes.begin(), monitorBefore.modes.end(),
                                   [](const DisplayModeOption& mode) { return mode.id == 2; });
  ASSERT_NE(wanted, monitorBefore.modes.end());

  SharedSettingsEdit settings;
  settings.base = model.committed;
  settings.desired = model.committed;
  const std::string key = DisplayTextSizePlanner::preferenceKey(monitorBefore, model.inventories());
  settings.desired.individualDisplayIDs.insert(key);
  settings.desired.individualModeKeys[key] = wanted->stableKey();
  settings.roles[monitorBefore.screenID] =
      DisplaySettingsChange{.displayUUID = monitorBefore.displayUUID, .modeID = 2, .modeKey = wanted->stableKey()};
  settings.observations = DeskReconciliation::observations(model.inventories());
  DeskEdit edit{.id = "0B1C2D3E-4F50-4A61-8B72-93A4B5C6D7E8", .intent = "settings", .settings = settings};

  const auto carried = run(model.executeShared(edit));
  ASSERT_TRUE(carried);
  EXPECT_TRUE(*carried) << model.error().value_or("");
  EXPECT_FALSE(model.error());
  EXPECT_EQ(monitor()["currentMode"], 2);
  const auto profile = platform::readFileContents((dataDirectory() / "profiles" / "내 책상.json").string());
  ASSERT_TRUE(profile);
  const auto stored = json::parse(*profile);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["textSizePreferences"]["individualModeKeys"][key], wanted->stableKey());
  EXPECT_FALSE(fs::exists(dataDirectory() / DisplaySettingsPreviewStore::fileName));
  EXPECT_FALSE(fs::exists(dataDirectory() / "settings-recovery.json"));
}

}  // namespace
}  // namespace tw
