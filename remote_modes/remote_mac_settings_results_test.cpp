#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "contracts/shared_displays.hpp"
#include "contracts/testing_modes.hpp"
#include "contracts/text_size_choices.hpp"
#include "desk/desk_reconciliation.hpp"
#include "remote_modes/remote_mac_settings.hpp"
#include "remote_modes/testing_remote_settings.hpp"

namespace tw {
namespace {

using testing::RemoteSettingsTest;
using testing::settingsScreen;

class RemoteMacSettingsResults : public RemoteSettingsTest {
 protected:
  void writeTextSizeFile(const std::string& bytes) {
    std::ofstream(std::filesystem::path(storage_) / RemoteMacSettings::textSizeFile,
                  std::ios::binary | std::ios::trunc)
        << bytes;
  }

  Outcome readTextSize(const RemoteExecutionContext& given) { return run("textSize", given, execution()); }
};

TEST_F(RemoteMacSettingsResults, DisplayNamesFollowTheAliasRules) {
  struct Case {
    const char* physicalID;
    const char* own;
    const char* alias;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"edid:1", "Studio", "   ", "Studio"},
      {"edid:1", "Studio", " Left ", "Left"},
      {"edid:1", "Studio", nullptr, "Studio"},
      {"unregistered:abc", "DELL U2720Q", "디스플레이", "DELL U2720Q"},
      {"unregistered:abc", "연결된 화면", "디스플레이", "디스플레이"},
      {"edid:1", "DELL U2720Q", "디스플레이", "디스플레이"},
  };
  for (const auto& row : cases) {
    Screen screen = settingsScreen("D1", "U1", {});
    screen.physicalID = row.physicalID;
    screen.name = row.own;
    std::map<std::string, std::string> aliases;
    if (row.alias) aliases[row.physicalID] = row.alias;
    EXPECT_EQ(RemoteMacSettings::named(screen, aliases), row.shown) << row.physicalID << " " << row.own;
  }
}

TEST_F(RemoteMacSettingsResults, TheNamesAndLayoutResultsShowOnlyThisMacsConnectedDisplays) {
  Screen gone = settingsScreen("D1", "U3", {0, 1080, 100, 100});
  gone.connected = false;
  model().addresses["D2"] = "mac2.sim";
  model().screens.modify([&](std::vector<Screen>& list) {
    list.push_back(settingsScreen("D2", "U2", {1920, 0, 100, 100}));
    list.push_back(gone);
  });
  model().observedScreens = model().screens;
  storeProfile(R"("aliases":{"edid:D1:U1":" Left "})");

  const auto binding = RemoteMacSettings::observe(model(), "displayNames");
  ASSERT_TRUE(binding) << binding.error();
  const auto names = RemoteMacSettings::nameResult(model(), *binding);
  EXPECT_EQ(RemoteJSON::Value(names).dump(),
            R"({"screens":[{"displayUUID":"U1","name":"Left","screenID":"D1/U1"}]})");
  const auto layout = RemoteMacSettings::layoutResult(model());
  ASSERT_TRUE(layout);
  EXPECT_EQ(RemoteMacSettings::resultIDs(*layout, "screens"), std::set<std::string>{"D1/U1"});
}

TEST_F(RemoteMacSettingsResults, TheLayoutRevisionIsTheDigestOfItsCanonicalText) {
  const auto layout = RemoteMacSettings::layoutResult(model());
  ASSERT_TRUE(layout) << layout.error();
  const std::string text =
      R"({"screens":[{"displayUUID":"U1","frame":{"height":1080.0,"width":1920.0,"x":0.0,"y":0.0},"screenID":"D1\/U1"}]})";
  EXPECT_EQ(layout->at("expected"), DeskReconciliation::digest(text));
  EXPECT_EQ(layout->at("expected").get<std::string>().size(), 64u);
  EXPECT_EQ(layout->at("screens")[0]["frame"]["width"], 1920.0);
}

TEST_F(RemoteMacSettingsResults, TooManyOrRepeatedLocalDisplaysMakeTheLayoutIndeterminate) {
  std::vector<Screen> many;
  for (int i = 0; i < 65; ++i) many.push_back(settingsScreen("D1", "U" + std::to_string(i), {i * 10.0, 0, 10, 10}));
  model().observedScreens = many;
  EXPECT_EQ(RemoteMacSettings::layoutResult(model()).error(), RemoteFailure::indeterminate);
  many.resize(64);
  model().observedScreens = many;
  EXPECT_TRUE(RemoteMacSettings::layoutResult(model()));

  model().observedScreens = {settingsScreen("D1", "U1", {}), settingsScreen("D1", "U1", {10, 0, 10, 10})};
  EXPECT_EQ(RemoteMacSettings::layoutResult(model()).error(), RemoteFailure::indeterminate);
}

TEST_F(RemoteMacSettingsResults, ASharedDisplayTakesTheStepNearestTheTarget) {
  struct Case {
    std::vector<double> steps;
    std::optional<double> target;
    int64_t index;
  };
  const std::vector<Case> cases = {
      {{0.125, 0.25, 0.375}, 0.3125, 1},  // a tie keeps the earlier step
      {{0.125, 0.25, 0.375}, 0.33, 2},
      {{0.125, 0.25, 0.375}, std::nullopt, 0},
      {{0.375, 0.25, 0.125}, std::nullopt, 2},  // no target: the step nearest 0
      {{0.25}, 0.375, 0},
      {{}, 0.375, 0},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(RemoteMacSettings::nearestStep(row.steps, row.target), row.index)
        << row.steps.size() << " steps, target " << row.target.value_or(-1);
  }

  DisplayTextSizePreferences preferences;
  preferences.targetMMPerPoint = 0.3125;
  const std::vector<DisplaySettingsInventory> values = {inventory("U1"), inventory("U2")};
  const auto result = RemoteMacSettings::textSizeResult(values, preferences, {0.125, 0.25, 0.375}, {});
  ASSERT_TRUE(result);
  for (const auto& display : result->at("displays")) {
    EXPECT_EQ(display["selectedIndex"], 1);
    EXPECT_EQ(display["individual"], false);
  }
}

TEST_F(RemoteMacSettingsResults, AnIndividualDisplayShowsThePlannedModeAmongItsChoices) {
  const std::vector<DisplaySettingsInventory> values = {inventory("U1")};
  const auto choices = DisplayTextSizePlanner::choices(values[0]);
  ASSERT_EQ(choices.size(), 2u);
  DisplayTextSizePreferences preferences;
  preferences.individualDisplayIDs.insert(DisplayTextSizePlanner::preferenceKey(values[0], values));

  DisplayTextSizeMatch planned;
  planned.screenID = "D1/U1";
  planned.mode = choices[1];
  DisplayTextSizeMatch unplanned = planned;
  unplanned.mode.reset();
  DisplayTextSizeMatch elsewhere = planned;
  elsewhere.screenID = "D1/U9";
  const std::vector<std::pair<std::vector<DisplayTextSizeMatch>, int64_t>> cases = {
      {{elsewhere, planned}, 1}, {{unplanned}, 0}, {{}, 0}};
  for (const auto& [plan, index] : cases) {
    const auto result = RemoteMacSettings::textSizeResult(values, preferences, {0.125, 0.25}, plan);
    ASSERT_TRUE(result);
    const auto& display = result->at("displays")[0];
    EXPECT_EQ(display["individual"], true);
    EXPECT_EQ(display["selectedIndex"], index);
    EXPECT_EQ(display["steps"], RemoteJSON::Value({choices[0].stableKey(), choices[1].stableKey()}));
  }
}

TEST_F(RemoteMacSettingsResults, VirtualDisplaysAreAbsentAndDoNotCountTowardTheLimit) {
  scriptInventory();
  for (int i = 0; i < 64; ++i) inventories_.push_back(inventory("U" + std::to_string(i)));
  inventories_.push_back(inventory("V1", true));
  std::set<std::string> shown;
  for (const auto& display : inventories_) shown.insert(display.screenID);
  const auto result = readTextSize(context(grant(shown)));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->at("displays").size(), 64u);
  for (const auto& display : result->at("displays")) EXPECT_NE(display["displayUUID"], "V1");

  inventories_.push_back(inventory("U64"));
  shown.insert("D1/U64");
  EXPECT_EQ(failureOf(readTextSize(context(grant(shown)))), RemoteFailure::indeterminate);
}

TEST_F(RemoteMacSettingsResults, ATextSizeReadIsReleasedOnlyWhileItsBindingHolds) {
  scriptInventory();
  inventories_ = {inventory("U1")};
  writeTextSizeFile(R"({"targetMMPerPoint":0.25,"individualDisplayIDs":[],"individualModeKeys":{}})");
  struct Case {
    const char* name;
    std::string profile;                // the profile's members
    std::function<void()> duringRead;  // while this Mac's helper answers
    std::optional<RemoteFailure> failure;
  };
  const std::string ownPreferences =
      R"("aliases":{},"textSizePreferences":{"targetMMPerPoint":0.25,"individualDisplayIDs":[],"individualModeKeys":{}})";
  const auto rewrite = [this] { writeTextSizeFile(R"({"targetMMPerPoint":0.5})"); };
  const std::vector<Case> cases = {
      {"unchanged", R"("aliases":{})", {}, std::nullopt},
      {"text-size file rewritten", R"("aliases":{})", rewrite, RemoteFailure::conflict},
      {"rewritten under the profile's own preferences", ownPreferences, rewrite, std::nullopt},
      {"another profile selected", R"("aliases":{})", [this] { model().profileName = std::string("다른 책상"); },
       RemoteFailure::forbidden},
      {"profile file changed", R"("aliases":{})", [this] { storeProfile(R"("aliases":{"x":"y"})"); },
       RemoteFailure::indeterminate},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    reset();
    scriptInventory();
    writeTextSizeFile(R"({"targetMMPerPoint":0.25})");
    storeProfile(row.profile);
    duringRead_ = row.duringRead;
    const auto result = readTextSize(context());
    EXPECT_EQ(failureOf(result), row.failure);
    if (result) {
      EXPECT_EQ(result->at("revision").get<std::string>().size(), 64u);
    }
  }
}

TEST_F(RemoteMacSettingsResults, TheGrantAndTheTextSizeFileDecideBeforeAnyResult) {
  scriptInventory();
  inventories_ = {inventory("U1"), inventory("U2")};
  EXPECT_EQ(failureOf(readTextSize(context(grant({"D1/U1"})))), RemoteFailure::forbidden);
  EXPECT_TRUE(readTextSize(context(grant({"D1/U1", "D1/U2"}))));

  const auto file = std::filesystem::path(storage_) / RemoteMacSettings::textSizeFile;
  std::filesystem::remove(file);
  writeTextSizeFile("{}");
  std::filesystem::rename(file, file.string() + ".real");
  std::filesystem::create_symlink(file.string() + ".real", file);
  EXPECT_EQ(failureOf(readTextSize(context(grant({"D1/U1", "D1/U2"})))), RemoteFailure::storage);

  std::filesystem::remove(file);
  writeTextSizeFile(R"({"targetMMPerPoint":"large"})");
  EXPECT_EQ(failureOf(readTextSize(context(grant({"D1/U1", "D1/U2"})))), RemoteFailure::indeterminate);
}

TEST_F(RemoteMacSettingsResults, EveryLaterValidationRepeatsTheResultChecks) {
  scriptInventory();
  inventories_ = {inventory("U1")};
  const auto given = context();
  ASSERT_TRUE(readTextSize(given));
  const auto validate = [&] {
    auto outcome = start(given.resultAuthorization->validate());
    drain();
    EXPECT_TRUE(*outcome);
    return outcome->value_or(Unexpected{RemoteError(RemoteFailure::indeterminate)});
  };
  EXPECT_TRUE(validate());
  writeTextSizeFile(R"({"targetMMPerPoint":0.5})");
  EXPECT_EQ(validate().error(), RemoteFailure::conflict);
  model_.reset();
  EXPECT_EQ(validate().error(), RemoteFailure::expired);
}

// The dispatcher closes an execution's token before it hands the result on,
// and the caller validates the result authorization only then.
TEST_F(RemoteMacSettingsResults, AResultValidatesAfterItsExecutionHasEnded) {
  for (const std::string action : {"layout", "displayNames"}) {
    SCOPED_TRACE(action);
    reset();
    const auto given = context();
    auto begun = RemoteControlTaskScope::begin({});
    ASSERT_TRUE(begun);
    std::optional<RemoteControlTaskScope::Execution> scope(std::move(*begun));
    ASSERT_TRUE(run(action, given, scope->context()));
    scope.reset();

    auto released = start(given.resultAuthorization->validate());
    drain();
    ASSERT_TRUE(*released);
    EXPECT_TRUE(**released);

    model().profileName = std::string("다른 책상");
    auto refused = start(given.resultAuthorization->validate());
    drain();
    ASSERT_TRUE(*refused);
    ASSERT_FALSE(**refused);
    EXPECT_EQ((*refused)->error(), RemoteFailure::forbidden);
  }
}

}  // namespace
}  // namespace tw
