#include "desk/desk_edit.hpp"
#include "remote_modes/remote_mac_settings_service.hpp"
#include "remote_modes/testing_remote_settings.hpp"

namespace tw::testing {
namespace {

// The display settings model of the central model, keeping every shared edit
// handed to it; `answer` set: answers with it instead of carrying it out.
class RecordingDisplaySettings final : public DisplaySettingsModel {
 public:
  RecordingDisplaySettings(QuorvaneModel& owner, std::vector<DeskEdit>& edits, std::optional<bool>& answer)
      : DisplaySettingsModel(&owner), edits_(edits), answer_(answer) {}

  QCoro::Task<bool> executeShared(DeskEdit edit, ControlContext context) override {
    edits_.push_back(edit);
    if (answer_) co_return *answer_;
    const bool done = co_await DisplaySettingsModel::executeShared(std::move(edit), std::move(context));
    co_return done;
  }

 private:
  std::vector<DeskEdit>& edits_;
  std::optional<bool>& answer_;
};

class RemoteSetTextSize : public RemoteSettingsTest {
 protected:
  void SetUp() override {
    RemoteSettingsTest::SetUp();
    auto given = ModelTest::environment();
    given.makeSettingsModel = [this](QuorvaneModel& owner) -> std::unique_ptr<DisplaySettingsModel> {
      return std::make_unique<RecordingDisplaySettings>(owner, edits_, answer_);
    };
    reset(std::move(given));
    RemoteMacSettingsService::installSavedPreferences(model());
    scriptInventory();
    inventories_ = {inventory("U1")};
  }

  // Takes this Mac's inventory into the display settings model, under the
  // saved preferences.
  void refreshSettings() {
    auto refreshed = start(model().displaySettings().remoteRefresh({}, {}));
    ASSERT_TRUE(finish(refreshed, std::chrono::milliseconds(100)));
    ASSERT_TRUE(*refreshed && **refreshed);
  }


  // The revision a "textSize" read gives now.
  std::string revisionNow() {
    const auto read = run("textSize", context(), execution());
    EXPECT_TRUE(read) << (read ? "" : read.error().description());
    return read ? read->at("revision").get<std::string>() : std::string();
  }

  bool free() { return !model().remoteTransactionID && !model().processingDeskRequest && !model().remoteProfileTarget; }

  std::vector<DeskEdit> edits_;
  std::optional<bool> answer_;
};

TEST_F(RemoteSetTextSize, ArgumentsAreCheckedAgainstTheRevisionAndTheSteps) {
  const std::string revision = revisionNow();
  ASSERT_EQ(revision.size(), 64u);
  answer_ = true;
  struct Case {
    std::string label;
    std::string action;
    RemoteJSON::Object arguments;
    RemoteFailure failure;
  };
  const auto sized = [&](RemoteJSON::Value index) {
    return RemoteJSON::Object{{"expected", revision}, {"screenID", "D1/U1"}, {"index", std::move(index)}};
  };
  auto& settings = model().displaySettings();
  const std::vector<Case> cases = {
      {"index 1024", "setTextSize", sized(1024), RemoteFailure::protocolError},
      {"index 1.5", "setTextSize", sized(1.5), RemoteFailure::protocolError},
      {"index true", "setTextSize", sized(true), RemoteFailure::protocolError},
      {"index past the stops", "setTextSize", sized(0), RemoteFailure::protocolError},
      {"enabled 1", "setIndividualSize", {{"expected", revision}, {"screenID", "D1/U1"}, {"enabled", 1}},
       RemoteFailure::protocolError},
      {"stale revision", "setIndividualSize", {{"expected", "0"}, {"screenID", "D1/U1"}, {"enabled", true}},
       RemoteFailure::conflict},
      {"stale revision with a bad index", "setTextSize",
       {{"expected", "0"}, {"screenID", "D1/U1"}, {"index", 1024}}, RemoteFailure::conflict},
      {"missing expected", "setIndividualSize", {{"screenID", "D1/U1"}, {"enabled", true}}, RemoteFailure::conflict},
      {"unknown display", "setIndividualSize", {{"expected", revision}, {"screenID", "D1/U9"}, {"enabled", true}},
       RemoteFailure::conflict},
  };
  for (auto entry : cases) {
    if (entry.label == "index past the stops") {
      refreshSettings();
      entry.arguments["index"] = static_cast<int64_t>(settings.sharedSliderTargets().size());
    }
    EXPECT_EQ(failureOf(runWrite(entry.action, entry.arguments)), entry.failure) << entry.label;
    EXPECT_FALSE(settings.hasUserDraft()) << entry.label;
    EXPECT_TRUE(free()) << entry.label;
  }
  EXPECT_TRUE(edits_.empty());
}

TEST_F(RemoteSetTextSize, TheSharedEditCarriesTheChangeAndItsFailureResetsTheDraft) {
  const std::string revision = revisionNow();
  answer_ = false;
  EXPECT_EQ(failureOf(runWrite("setIndividualSize", {{"expected", revision}, {"screenID", "D1/U1"}, {"enabled", true}})),
            RemoteFailure::conflict);
  ASSERT_EQ(edits_.size(), 1u);
  const DeskEdit& edit = edits_.front();
  EXPECT_EQ(edit.id, "6F9619FF-8B86-4011-B42D-00C04FC964FF");
  EXPECT_EQ(edit.baseRevision, "empty");
  EXPECT_EQ(edit.intent, "settings");
  EXPECT_EQ(edit.screens, model().screens.get());
  ASSERT_TRUE(edit.settings);
  EXPECT_TRUE(edit.settings->includeSizeChanges);
  EXPECT_TRUE(edit.settings->roles.empty());
  EXPECT_EQ(edit.settings->observations.size(), 1u);
  EXPECT_TRUE(edit.settings->base.individualDisplayIDs.empty());
  EXPECT_FALSE(edit.settings->desired.individualDisplayIDs.empty());
  EXPECT_FALSE(model().displaySettings().hasUserDraft());
  EXPECT_TRUE(free());

  // With a shared revision, the edit is based on it.
  model().sharedRevision = "rev-7";
  EXPECT_EQ(failureOf(runWrite("setIndividualSize", {{"expected", revision}, {"screenID", "D1/U1"}, {"enabled", true}})),
            RemoteFailure::conflict);
  ASSERT_EQ(edits_.size(), 2u);
  EXPECT_EQ(edits_.back().baseRevision, "rev-7");
}

// "selectedIndex" of a read indexes "commonSteps", while a write checks its
// index against the slider's targets: the two must be the same list.
TEST_F(RemoteSetTextSize, TheCommonStepsAreTheSharedSliderTargets) {
  inventories_ = {inventory("U1"), inventory("U2"), inventory("U3")};
  inventories_[1].hardware = DisplayHardware{false, 520, 290, 2560, 1440};
  refreshSettings();
  const auto& settings = model().displaySettings();
  const auto sized = RemoteMacSettings::sizing(model(), settings.currentInventories(), std::nullopt);
  ASSERT_TRUE(sized) << sized.error();
  std::vector<double> common;
  for (const auto& step : sized->at("commonSteps")) common.push_back(step.get<double>());
  EXPECT_GE(common.size(), 2u);
  EXPECT_EQ(common, settings.sharedSliderTargets());
}

}  // namespace
}  // namespace tw::testing
