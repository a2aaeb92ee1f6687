#include <gtest/gtest.h>

#include <filesystem>

#include "base/uuid_text.hpp"
#include "contracts/shared_displays.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "controller/settings/testing_scripted_macs.hpp"
#include "controller/settings/testing_settings_owner.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::MacScript;
using testing::sizedDisplay;
using Outcome = DisplaySettingsModel::ReconnectOutcome;

// This Mac with one display running its large mode (0.25 mm per point),
// whose helper switches it to what it previews, and a committed profile
// whose text size wants what the test says.
class ReconnectTest : public testing::SettingsModelTest {
 protected:
  DisplaySettingsModel& returningDisplay(std::optional<DisplayTextSizePreferences> saved) {
    owner_->routed.clear();
    eventsBefore = owner_->settingsEvents().size();
    owner_->profile = Profile{.name = "내 책상", .textSizePreferences = std::move(saved)};
    macs_.clear();
    macs_[""] = MacScript{.displays = {sizedDisplay("a/1", true, 1)}, .previewed = {sizedDisplay("a/1", true, 2)}};
    idDuringPreview.reset();
    testing::scriptMacs(*owner_, clock_, macs_, [this](const std::string&) {
      macs_[""].displays = macs_[""].previewed;
      if (model_ && model_->restoringConnection) idDuringPreview = model_->executingSharedID;
    });
    return make();
  }

  Outcome restore(DisplaySettingsModel& model) {
    auto done = start(model.restoreAfterReconnectOutcome());
    EXPECT_TRUE(finish(done, 1s));
    return done->value_or(Outcome::unchanged);
  }

  static DisplayTextSizePreferences target(double mmPerPoint) {
    DisplayTextSizePreferences preferences;
    preferences.targetMMPerPoint = mmPerPoint;
    return preferences;
  }

  // The display held at a mode of its own.
  static DisplayTextSizePreferences individual(std::string modeKey) {
    const auto display = sizedDisplay("a/1", true, 1);
    const std::string key = DisplayTextSizePlanner::preferenceKey(display, {display});
    auto preferences = target(0.25);
    preferences.individualDisplayIDs.insert(key);
    preferences.individualModeKeys[key] = std::move(modeKey);
    return preferences;
  }

  // The settings events since the display returned, those of inventory
  // refreshes left out.
  std::vector<std::string> events() const {
    const auto all = owner_->settingsEvents();
    std::vector<std::string> list;
    for (size_t i = eventsBefore; i < all.size(); ++i) {
      if (!all[i].ends_with("/refresh") && !all[i].ends_with("/stale")) list.push_back(all[i]);
    }
    return list;
  }

  std::map<std::string, MacScript> macs_;
  size_t eventsBefore = 0;
  bool slowed = false;
  // The run's identifier as the preview saw it, while the restore held it.
  std::optional<std::string> idDuringPreview;
};

TEST_F(ReconnectTest, EveryOutcomeEndsWithoutDraftAndWritesNoPreferences) {
  const std::string largeMode = sizedDisplay("a/1", true, 1).currentMode()->stableKey();
  const std::string smallMode = sizedDisplay("a/1", true, 2).currentMode()->stableKey();
  using Events = std::vector<std::string>;
  struct Case {
    const char* what;
    std::optional<DisplayTextSizePreferences> saved;
    std::function<void(testing::FakeSettingsOwner&, DisplaySettingsModel&, MacScript&)> arrange;
    Outcome outcome;
    std::optional<std::string> error;
    Events events;  // the reconnect's and its preview's
    std::vector<std::string> previews;
  };
  const Case cases[] = {
      {"a follower of another coordinator", target(0.375),
       [](auto& owner, auto&, auto&) { owner.coordinator = "hub.sim"; }, Outcome::unchanged, std::nullopt, {}, {}},
      {"no saved text size", std::nullopt, {}, Outcome::unchanged, std::nullopt, {}, {}},
      {"a user draft", target(0.375),
       [](auto&, auto& model, auto&) {
         model.setRoleDrafts({{"a/1", DisplaySettingsChange{.displayUUID = "a/1", .role = "extended"}}});
       },
       Outcome::failed, std::nullopt, {"defer/busy"}, {}},
      {"an incomplete inventory", target(0.375), [](auto&, auto&, auto& mac) { mac.failures["displaySettings"] = 1; },
       Outcome::failed, "이 Mac: displaySettings 실패 ", {"begin/connected", "fail/connected"}, {}},
      {"a Mac without shared settings", target(0.375), [](auto&, auto&, auto& mac) { mac.capable = false; },
       Outcome::failed, std::nullopt, {"begin/connected", "fail/connected"}, {}},
      {"the saved settings already run", target(0.25), {}, Outcome::unchanged, std::nullopt,
       {"begin/connected", "complete/unchanged"}, {}},
      {"a saved mode no longer offered", individual("1000x500@2x"), {}, Outcome::failed,
       "저장된 해상도를 사용할 수 없어 현재 설정을 유지합니다.", {"begin/connected", "fail/connected"}, {}},
      {"a saved individual mode", individual(smallMode), {}, Outcome::applied, std::nullopt,
       {"begin/connected", "begin/connected", "complete/nativeReadback", "complete/connected"}, {""}},
      {"a saved text size", target(0.375), {}, Outcome::applied, std::nullopt,
       {"begin/connected", "begin/connected", "complete/nativeReadback", "complete/connected"}, {""}},
      {"a preview a Mac refuses", target(0.375),
       [](auto&, auto&, auto& mac) { mac.failures["previewDisplaySettings"] = 1; }, Outcome::failed, std::nullopt,
       {"begin/connected", "begin/connected", "fail/nativeReadback", "fail/connected"}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    owner_->coordinator.reset();
    auto& model = returningDisplay(c.saved);
    if (c.arrange) c.arrange(*owner_, model, macs_[""]);
    const auto outcome = restore(model);

    EXPECT_EQ(outcome, c.outcome);
    if (c.what == std::string("a preview a Mac refuses")) {
      EXPECT_TRUE(model.error());
    } else {
      EXPECT_EQ(model.error(), c.error);
    }
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(testing::sentTo(*owner_, "previewDisplaySettings"), c.previews);
    if (c.events.empty()) {
      EXPECT_TRUE(owner_->routed.empty());
    }
    if (c.events == Events{"defer/busy"}) {
      EXPECT_EQ(model.roleDrafts().size(), 1u) << "a deferred restore changes nothing";
    } else {
      EXPECT_EQ(model.preferences(), model.committed);
      EXPECT_TRUE(model.roleDrafts().empty());
    }
    EXPECT_FALSE(model.executingSharedID);
    EXPECT_FALSE(model.restoringConnection);
    EXPECT_FALSE(std::filesystem::exists(owner_->storagePath / "text-size-preferences.json"));
    EXPECT_FALSE(std::filesystem::exists(owner_->storagePath / "profiles"));
    if (outcome == Outcome::applied) {
      ASSERT_TRUE(idDuringPreview);
      EXPECT_EQ(upperCaseUuid(*idDuringPreview), idDuringPreview) << "an upper-case UUID for the run";
      EXPECT_EQ(macs_[""].displays.front().currentMode()->stableKey(), smallMode);
      EXPECT_FALSE(model.previewActive());
    }
    if (c.what == std::string("the saved settings already run")) {
      EXPECT_EQ(model.acceptedModes, (std::map<std::string, std::string>{{"a/1", largeMode}}))
          << "the present state is the accepted one";
    }
  }
}

TEST_F(ReconnectTest, TheEndOfARestoreReportsItsDurationAndTheBoolFormFailsOnlyOnFailure) {
  auto& model = returningDisplay(target(0.375));
  owner_->answers[""] = [this, inner = owner_->answers[""]](std::string to, RPCRequest request)
      -> QCoro::Task<Expected<RPCResponse, HelperFailure>> {
    // The first inventory read takes 2 s.
    if (request.operation == "displaySettings" && !slowed) {
      slowed = true;
      co_await platform::ClockSleep::forDuration(clock_, 2s);
    }
    co_return co_await inner(std::move(to), std::move(request));
  };
  auto done = start(model.restoreAfterReconnect());
  ASSERT_TRUE(finish(done, 100ms));
  EXPECT_TRUE(**done);
  const auto exported = owner_->recorderValue.snapshot();
  const auto& last = exported["events"].back();
  EXPECT_EQ(last["action"], "complete");
  EXPECT_GE(last["milliseconds"]["duration"].get<double>(), 2000.0);

  model.setRoleDrafts({{"a/1", DisplaySettingsChange{.displayUUID = "a/1", .role = "extended"}}});
  auto deferred = start(model.restoreAfterReconnect());
  ASSERT_TRUE(finish(deferred, 100ms));
  EXPECT_FALSE(**deferred);
}

}  // namespace
}  // namespace tw
