#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "desk/desk_job.hpp"
#include "model/testing_screens.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
using Names = std::map<std::string, std::string>;

constexpr char kNamesCoordinator[] = "coordinator.local";
constexpr char kOutOfRange[] = "디스플레이 이름이 유효한 범위를 벗어났습니다.";
constexpr char kNotSaved[] = "이름을 저장하지 못했습니다.";
constexpr char kUpdateFirst[] = "배치를 공유하는 Mac의 Tarnwick를 먼저 업데이트해 주세요.";

class PreviewingSettings final : public DisplaySettingsModel {
 public:
  using DisplaySettingsModel::DisplaySettingsModel;
  bool previewActive() const override { return previewing; }
  bool previewing = false;
};

struct NamesReconcile {
  bool cancelPending;
  std::optional<std::string> failureMessage;
};

class DisplayNameSave : public ModelTest {
 protected:
  // A model with one screen "edid:1" whose saved name is "Left" and whose
  // draft name is "Right"; a follower of the coordinator when `following`.
  QuorvaneModel& naming(bool following, std::optional<int> settleAfter = std::nullopt) {
    auto given = environment();
    given.makeSettingsModel = [this](QuorvaneModel& owner) {
      auto settings = std::make_unique<PreviewingSettings>(&owner);
      settings_ = settings.get();
      return settings;
    };
    given.services.reconcilePendingDeskEdit = [this, settleAfter](QuorvaneModel& model, bool cancelPending,
                                                                  std::optional<std::string> failureMessage,
                                                                  ControlContext) -> QCoro::Task<bool> {
      reconciles_.push_back({cancelPending, failureMessage});
      if (settleAfter && static_cast<int>(reconciles_.size()) >= *settleAfter) model.pendingDeskEdit.reset();
      co_return true;
    };
    given.services.synchronizeDesk = [this](QuorvaneModel&, ControlContext) -> QCoro::Task<Expected<void, ModelError>> {
      ++synchronized_;
      co_return Expected<void, ModelError>{};
    };
    auto& model = make(false, following ? std::optional<std::string>(kNamesCoordinator) : std::nullopt,
                       std::move(given));
    model.displaySettings();
    const Screen screen = makePrimaryScreen("mac-a", "A1", {0, 0, 1920, 1080});
    model.screens = std::vector<Screen>{screen};
    model.baseline = {screen};
    model.baselineAliases = {{screen.physicalID, "Left"}};
    model.aliases = Names{{screen.physicalID, "Right"}};
    if (following) {
      model.sharedRevision = "rev-1";
      model.sharedCapabilities = {"shared-names-v1"};
    }
    return model;
  }

  void coordinatorAnswers(Expected<RPCResponse, ModelError> answer) {
    answers_[kNamesCoordinator] = [answer](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return answer;
    };
  }

  static RPCResponse queued(const DeskEdit& edit) {
    DeskJob job;
    job.edit = edit;
    job.state = "pending";
    return RPCResponse{.ok = true, .deskJob = job};
  }

  void coordinatorQueues() {
    answers_[kNamesCoordinator] = [](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      co_return queued(*request.deskEdit);
    };
  }

  bool save(QuorvaneModel& model, std::optional<Names> base = std::nullopt) {
    auto done = start([](QuorvaneModel& m, std::optional<Names> given) -> QCoro::Task<bool> {
      const ControlContext context;
      co_await m.saveNames(std::move(given), context);
      co_return true;
    }(model, std::move(base)));
    return finish(done, 100ms, 2000);
  }

  void storeProfile(const QuorvaneModel& model, const Names& names) {
    Profile stored;
    stored.name = model.profileName;
    stored.aliases = names;
    write(std::filesystem::relative(model.profileFile(model.profileName), storage_).string(),
          json::encode(stored, DateForm::referenceSeconds));
  }

  std::optional<Profile> storedProfile(const QuorvaneModel& model) const {
    auto bytes = platform::readFileContents(model.profileFile(model.profileName).string());
    if (!bytes) return std::nullopt;
    auto profile = json::decode<Profile>(*bytes, DateForm::referenceSeconds);
    if (!profile) return std::nullopt;
    return *profile;
  }

  PreviewingSettings* settings_ = nullptr;
  std::vector<NamesReconcile> reconciles_;
  int synchronized_ = 0;
};

TEST_F(DisplayNameSave, ASaveThatCannotStartChangesNothing) {
  const struct {
    const char* name;
    std::function<void(QuorvaneModel&, PreviewingSettings&)> prepare;
  } cases[] = {
      {"editing locked", [](QuorvaneModel& model, PreviewingSettings&) { model.busy = true; }},
      {"settings busy", [](QuorvaneModel&, PreviewingSettings& settings) { settings.setBusy(true); }},
      {"settings previewing", [](QuorvaneModel&, PreviewingSettings& settings) { settings.previewing = true; }},
      {"a desk edit pending", [](QuorvaneModel& model, PreviewingSettings&) { model.pendingDeskEdit = PendingDeskEdit{}; }},
      {"names equal to the base", [](QuorvaneModel& model, PreviewingSettings&) { model.aliases = model.baselineAliases; }},
  };
  for (const bool following : {false, true}) {
    for (const auto& c : cases) {
      routed_.clear();
      auto& model = naming(following);
      coordinatorQueues();
      c.prepare(model, *settings_);
      const bool busy = model.busy;
      const std::string status = model.status;
      ASSERT_TRUE(save(model)) << c.name;
      EXPECT_EQ(model.revision, 0) << c.name;
      EXPECT_EQ(model.busy.get(), busy) << c.name;
      EXPECT_EQ(model.status.get(), status) << c.name;
      EXPECT_FALSE(model.error.get()) << c.name;
      EXPECT_FALSE(model.nameSaveError.get()) << c.name;
      EXPECT_TRUE(routed_.empty()) << c.name;
      EXPECT_FALSE(storedProfile(model)) << c.name;
    }
  }
}

TEST_F(DisplayNameSave, RefusedNamesAreReportedBeforeAnythingIsWrittenOrSent) {
  Names many;
  for (int i = 0; i < 257; ++i) many["edid:" + std::to_string(i)] = "이름 " + std::to_string(i);
  const struct {
    const char* name;
    bool following;
    std::function<void(QuorvaneModel&)> prepare;
    const char* message;
  } cases[] = {
      {"257 names", false, [&](QuorvaneModel& model) { model.aliases = many; }, kOutOfRange},
      {"257 names, following", true, [&](QuorvaneModel& model) { model.aliases = many; }, kOutOfRange},
      {"a name of 1,025 bytes", true,
       [](QuorvaneModel& model) { model.aliases = Names{{"edid:mac-a:A1", std::string(1025, 'a')}}; }, kOutOfRange},
      {"no names capability", true, [](QuorvaneModel& model) { model.sharedCapabilities.clear(); }, kUpdateFirst},
      {"no shared revision", true, [](QuorvaneModel& model) { model.sharedRevision.reset(); }, kUpdateFirst},
  };
  for (const auto& c : cases) {
    routed_.clear();
    auto& model = naming(c.following);
    coordinatorQueues();
    c.prepare(model);
    ASSERT_TRUE(save(model)) << c.name;
    EXPECT_EQ(model.error.get(), std::optional<std::string>(c.message)) << c.name;
    EXPECT_EQ(model.nameSaveError.get(), std::optional<std::string>(c.message)) << c.name;
    EXPECT_EQ(model.status.get(), kNotSaved) << c.name;
    EXPECT_FALSE(model.busy.get()) << c.name;
    EXPECT_EQ(model.revision, 1) << c.name;
    EXPECT_TRUE(routed_.empty()) << c.name;
    EXPECT_FALSE(storedProfile(model)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(model.pendingDeskEditFile())) << c.name;
  }
}

TEST_F(DisplayNameSave, ThisMacCommitsTheNamesIntoTheCommittedProfile) {
  auto& model = naming(false);
  storeProfile(model, {{"edid:mac-a:A1", "Left"}, {"edid:mac-b:B1", "Far"}});
  model.nameSaveError = std::string("earlier failure");
  ASSERT_TRUE(save(model));
  EXPECT_EQ(model.status.get(), "이름을 저장했습니다.");
  EXPECT_FALSE(model.error.get());
  EXPECT_FALSE(model.nameSaveError.get());
  EXPECT_FALSE(model.busy.get());
  EXPECT_EQ(synchronized_, 1);
  const auto profile = storedProfile(model);
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->aliases, (Names{{"edid:mac-a:A1", "Right"}, {"edid:mac-b:B1", "Far"}}));
  EXPECT_TRUE(routed_.empty());
}

TEST_F(DisplayNameSave, ANameChangedOnBothSidesIsAConflict) {
  auto& model = naming(false);
  storeProfile(model, {{"edid:mac-a:A1", "Centre"}});
  ASSERT_TRUE(save(model));
  const std::string conflict = "다른 Mac에서 같은 디스플레이 이름을 변경했습니다. 최신 이름을 확인해 주세요.";
  EXPECT_EQ(model.error.get(), std::optional(conflict));
  EXPECT_EQ(model.nameSaveError.get(), std::optional(conflict));
  EXPECT_EQ(model.status.get(), kNotSaved);
  EXPECT_FALSE(model.busy.get());
  EXPECT_EQ(storedProfile(model)->aliases, (Names{{"edid:mac-a:A1", "Centre"}}));
  EXPECT_EQ(model.aliases.get(), (Names{{"edid:mac-a:A1", "Right"}}));  // the draft keeps the user's names
}

TEST_F(DisplayNameSave, AFollowerSendsANamesEditAndFollowsIt) {
  auto& model = naming(true, 3);
  Screen away = makeScreen("mac-b", "B1", {1920, 0, 1920, 1080});
  away.connected = false;
  Screen moved = away;
  moved.frame.x = 2000;
  model.deferredDisplayEdits[away.physicalID] = {moved, away};
  coordinatorQueues();
  ASSERT_TRUE(save(model, Names{{"edid:mac-a:A1", "Left"}}));

  ASSERT_EQ(routed_.size(), 1u);
  EXPECT_EQ(routed_[0].first, kNamesCoordinator);
  EXPECT_EQ(routed_[0].second.operation, "submitDeskEdit");
  const DeskEdit& edit = *routed_[0].second.deskEdit;
  EXPECT_EQ(edit.intent, std::optional<std::string>("names"));
  EXPECT_EQ(edit.baseRevision, "rev-1");
  EXPECT_EQ(edit.names, (SharedNamesEdit{{{"edid:mac-a:A1", "Left"}}, {{"edid:mac-a:A1", "Right"}}}));
  EXPECT_EQ(edit.deferredEdits, std::optional(std::vector<Screen>{moved}));
  EXPECT_FALSE(edit.observationFingerprint);
  EXPECT_FALSE(edit.oldPhysicalID);
  ASSERT_EQ(reconciles_.size(), 3u);
  for (const auto& step : reconciles_) EXPECT_FALSE(step.cancelPending);
  EXPECT_FALSE(model.busy.get());
}

TEST_F(DisplayNameSave, AFollowersEditStaysBusyWhilePendingAndFailuresGoToTheFollowUp) {
  {
    auto& model = naming(true);
    coordinatorQueues();
    ASSERT_TRUE(save(model));
    ASSERT_TRUE(model.pendingDeskEdit);
    EXPECT_FALSE(model.pendingDeskEdit->edit.deferredEdits);
    EXPECT_TRUE(reconciles_.back().cancelPending);  // the 110 s ran out
    EXPECT_TRUE(model.busy.get());
    EXPECT_FALSE(model.nameSaveError.get());
  }

  const struct {
    const char* name;
    Expected<RPCResponse, ModelError> answer;
    std::string message;
  } cases[] = {
      {"no job", RPCResponse{.ok = true}, "이름 변경을 전달하지 못했습니다."},
      {"refused", Unexpected{ModelError(QuorvaneError("helper gone"))}, "helper gone"},
  };
  for (const auto& c : cases) {
    reconciles_.clear();
    std::filesystem::remove(std::filesystem::path(storage_) / "pending-desk-edit.json");
    auto& model = naming(true, 1);
    coordinatorAnswers(c.answer);
    ASSERT_TRUE(save(model)) << c.name;
    ASSERT_EQ(reconciles_.size(), 1u) << c.name;
    EXPECT_TRUE(reconciles_[0].cancelPending) << c.name;
    EXPECT_EQ(reconciles_[0].failureMessage, std::optional(c.message)) << c.name;
  }

  // An edit that cannot be stored is not sent, and nothing stays pending.
  std::filesystem::remove(std::filesystem::path(storage_) / "pending-desk-edit.json");
  routed_.clear();
  auto& model = naming(true);
  coordinatorQueues();
  std::filesystem::create_directories(model.pendingDeskEditFile() / "held");
  ASSERT_TRUE(save(model));
  EXPECT_TRUE(routed_.empty());
  EXPECT_FALSE(model.pendingDeskEdit);
  EXPECT_FALSE(model.busy.get());
  EXPECT_EQ(model.status.get(), kNotSaved);
  ASSERT_TRUE(model.nameSaveError.get());
  EXPECT_EQ(model.nameSaveError.get(), model.error.get());
}

}  // namespace
}  // namespace tw::testing
