// A text-size change made the way the display panel makes it, on one
// simulated Mac that coordinates its own desk: the central model's settings
// model hands the draft to this Mac's installed helper as a desk edit, its
// own desk queue carries the edit out through a preview that confirms
// itself, and the follow-up settles it. What the Mac then runs and stores is
// read from its own files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "helper/native/display_settings_preview_store.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/state/state_file.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// Generous for real helper processes on a loaded machine; reached only by a hang.
constexpr int kSettleLimitMs = 90'000;

fs::path applyingHelper() { return buildDirectory() / "Tarnwick.app/Contents/Helpers/Tarnwick Helper"; }

class ApplyImmediatelyEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(applyingHelper())) << "build with scripts/build";
    ASSERT_TRUE(mac_.initialized());
    home_ = std::make_unique<ScopedHome>(mac_.home());
    // A Mac on its own has no Universal Control arrangement: its saved
    // device identifier lets the helper read it alone.
    fs::create_directories(dataDirectory());
    std::ofstream(dataDirectory() / "own-device.txt") << mac_.deviceID();
    model_ = std::make_unique<QuorvaneModel>(applyingHelper().string(), dataDirectory());
  }
  void TearDown() override {
    if (model_) model_->helperSessions.close();
    model_.reset();
    home_.reset();
  }

  // Runs `task` on the loop until it ends.
  bool run(QCoro::Task<> task) {
    auto ended = std::make_shared<bool>(false);
    [](QCoro::Task<> running, std::shared_ptr<bool> done) -> QCoro::Task<> {
      co_await running;
      *done = true;
    }(std::move(task), ended);
    return spinUntil([&] { return *ended; }, kSettleLimitMs);
  }

  // The mode number each simulated display runs, by UUID.
  std::map<std::string, int64_t> runningModes() const {
    std::map<std::string, int64_t> modes;
    const auto state = platform::sim::readStateFile(platform::sim::SimHome(mac_.home()).path("displays.json"));
    for (const auto& display : state.value()["displays"]) {
      modes[display["uuid"].get<std::string>()] = display["currentMode"].get<int64_t>();
    }
    return modes;
  }

  TestApplication app_;
  SimulatedMac mac_;
  std::unique_ptr<ScopedHome> home_;
  std::unique_ptr<QuorvaneModel> model_;
};

TEST_F(ApplyImmediatelyEndToEnd, ATextSizeChangeRunsThroughThisMacsQueueAndIsKeptAndStored) {
  auto& model = *model_;
  ASSERT_TRUE(run(model.refresh({})));
  ASSERT_FALSE(model.screens.get().empty()) << model.error.get().value_or("");
  auto& settings = model.displaySettings();
  ASSERT_TRUE(run(settings.refresh(true)));
  ASSERT_FALSE(settings.inventories().empty()) << settings.error().value_or("");
  ASSERT_FALSE(settings.error()) << *settings.error();

  // The first refresh took each display in at the mode it runs, on its own;
  // the user puts them all on the shared size, then picks the first size
  // whose modes differ from what the displays run.
  const auto listed = settings.inventories();
  for (const auto& display : listed) settings.setIndividual(false, display.screenID);
  const auto before = runningModes();
  const auto steps = settings.sharedSteps();
  std::optional<size_t> chosen;
  for (size_t index = 0; index < steps.size() && !chosen; ++index) {
    for (const auto& [screenID, mode] : steps[index].modesByScreenID) {
      const auto display = std::find_if(settings.inventories().begin(), settings.inventories().end(),
                                        [&](const auto& each) { return each.screenID == screenID; });
      if (display != settings.inventories().end() && display->currentMode() &&
          display->currentMode()->id != mode.id) {
        chosen = index;
      }
    }
  }
  ASSERT_TRUE(chosen) << steps.size() << " shared sizes, none changes a mode";
  const DisplaySharedSizeStep step = steps[*chosen];
  settings.setSlider(static_cast<double>(*chosen));
  ASSERT_TRUE(settings.preferences().targetMMPerPoint);
  ASSERT_TRUE(settings.hasUserDraft());

  ASSERT_TRUE(run(settings.applyImmediately()));
  EXPECT_FALSE(settings.error()) << *settings.error();
  EXPECT_FALSE(settings.pendingShared);
  EXPECT_FALSE(settings.submittingShared);
  EXPECT_FALSE(settings.previewActive());
  EXPECT_FALSE(settings.hasUserDraft());

  // Every display runs the mode of the chosen size.
  const auto after = runningModes();
  for (const auto& display : settings.inventories()) {
    const auto planned = step.modesByScreenID.find(display.screenID);
    if (planned == step.modesByScreenID.end()) continue;
    EXPECT_EQ(after.at(display.displayUUID), planned->second.id) << display.screenID;
  }
  EXPECT_NE(after, before);

  // The desk's profile holds the new size.
  const auto profile = platform::readFileContents((dataDirectory() / "profiles" / "내 책상.json").string());
  ASSERT_TRUE(profile);
  const auto stored = json::parse(*profile);
  ASSERT_TRUE(stored);
  ASSERT_TRUE((*stored)["textSizePreferences"].contains("targetMMPerPoint")) << *profile;
  const double target = (*stored)["textSizePreferences"]["targetMMPerPoint"].get<double>();
  EXPECT_EQ(settings.committed.targetMMPerPoint, std::optional<double>(target));
  EXPECT_LT(std::abs(target - step.targetMMPerPoint), 0.05 * step.targetMMPerPoint);

  EXPECT_FALSE(fs::exists(dataDirectory() / "pending-settings-edit.json"));
  EXPECT_FALSE(fs::exists(dataDirectory() / "settings-recovery.json"));
  EXPECT_FALSE(fs::exists(dataDirectory() / DisplaySettingsPreviewStore::fileName));
}

}  // namespace
}  // namespace tw::testing
