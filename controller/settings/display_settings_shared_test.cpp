#include <gtest/gtest.h>

#include <filesystem>

#include "controller/settings/display_settings_model.hpp"
#include "controller/settings/testing_scripted_macs.hpp"
#include "controller/settings/testing_settings_owner.hpp"
#include "desk/desk_reconciliation.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::MacScript;
using testing::sentTo;
using testing::sizedDisplay;

// The shared desk's selected profile, as the desk store names it by default.
constexpr const char* kDeskProfile = "profiles/내 책상.json";

class SharedEditTest : public testing::SettingsModelTest {
 protected:
  // This Mac alone, its display "a/1" at its large mode; its helper
  // previews the small one.
  DisplaySettingsModel& desk() {
    auto& model = make();
    macs_[""] = MacScript{.displays = {sizedDisplay("a/1", true, 1)}, .previewed = {sizedDisplay("a/1", true, 2)}};
    testing::scriptMacs(*owner_, clock_, macs_);
    return model;
  }

  // An edit, made against the display as it runs (whose size, 0.25 mm per
  // point, the first refresh takes as the target), that sets its small mode
  // and a target of 0.3 mm per point.
  DeskEdit edit() const {
    SharedSettingsEdit settings;
    settings.base.targetMMPerPoint = 0.25;
    settings.desired.targetMMPerPoint = 0.3;
    settings.roles["a/1"] = DisplaySettingsChange{.displayUUID = "a/1", .modeID = 2};
    settings.observations = DeskReconciliation::observations({sizedDisplay("a/1", true, 1)});
    return DeskEdit{.id = "0B1C2D3E-4F50-4A61-8B72-93A4B5C6D7E8", .intent = "settings", .settings = settings};
  }

  bool execute(DisplaySettingsModel& model, DeskEdit edit, ControlContext context = {}) {
    auto done = start([](DisplaySettingsModel& m, DeskEdit e, ControlContext c) -> QCoro::Task<bool> {
      co_return co_await m.executeShared(std::move(e), std::move(c));
    }(model, std::move(edit), std::move(context)));
    EXPECT_TRUE(finish(done, 1s));
    return done->value_or(false);
  }

  std::optional<json::Json> stored(const std::string& name) const {
    const auto bytes = testing::fileText(owner_->storagePath / name);
    if (!bytes) return std::nullopt;
    auto parsed = json::parse(*bytes);
    if (!parsed) return json::Json();
    return std::move(*parsed);
  }

  std::map<std::string, MacScript> macs_;
};

TEST_F(SharedEditTest, AnEditIsPreviewedConfirmedAndCommittedToTheDeskAndAUserDraftIsRebased) {
  auto& model = desk();
  write("text-size-preferences.json", "{}");
  auto draft = model.preferences();
  draft.individualDisplayIDs.insert("b-panel");
  model.setPreferences(draft);

  EXPECT_TRUE(execute(model, edit()));

  EXPECT_FALSE(model.error());
  EXPECT_FALSE(model.executingSharedID);
  EXPECT_FALSE(model.sharedFinalized);
  EXPECT_EQ(sentTo(*owner_, "hello"), std::vector<std::string>{""});
  const auto preview = std::find_if(owner_->routed.begin(), owner_->routed.end(),
                                    [](const auto& sent) { return sent.second.operation == "previewDisplaySettings"; });
  ASSERT_NE(preview, owner_->routed.end());
  const auto observed = edit().settings->observations;
  EXPECT_EQ(preview->second.expectedSettings,
            (std::map<std::string, std::string>(observed.begin(), observed.end())));
  EXPECT_EQ(model.committed.targetMMPerPoint, 0.3);
  const auto profile = stored(kDeskProfile);
  ASSERT_TRUE(profile);
  EXPECT_EQ((*profile)["textSizePreferences"]["targetMMPerPoint"], 0.3);
  EXPECT_EQ((*profile)["appliedDeskEditID"], edit().id);
  EXPECT_FALSE(std::filesystem::exists(owner_->storagePath / "text-size-preferences.json"));
  // The user's own wish survives, on top of the desk's new preferences.
  EXPECT_EQ(model.preferences().targetMMPerPoint, 0.3);
  EXPECT_TRUE(model.preferences().individualDisplayIDs.contains("b-panel"));
  EXPECT_FALSE(model.isBusy());
  EXPECT_FALSE(owner_->centralBusy);
}

TEST_F(SharedEditTest, AnEditThatCannotBeCarriedOutChangesNothingOfTheDesk) {
  struct Case {
    const char* what;
    std::function<void(testing::FakeSettingsOwner&, std::map<std::string, MacScript>&, DeskEdit&)> arrange;
    std::optional<std::string> error;
    bool readsDisplays = true;
    bool failsBeforeTheMerge = true;
  };
  const auto failing = [](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, HelperFailure>> {
    co_return Unexpected{HelperFailure(QuorvaneError("연결할 수 없습니다."))};
  };
  const Case cases[] = {
      {"a follower of a coordinator", [](auto& owner, auto&, auto&) { owner.coordinator = "b.sim"; }, std::nullopt,
       false},
      {"an edit without settings", [](auto&, auto&, auto& e) { e.settings.reset(); }, std::nullopt, false},
      {"a Mac whose displays are unknown",
       [&](auto& owner, auto&, auto&) {
         owner.peerList = {Peer("b", "b.sim")};
         owner.answers["b.sim"] = failing;
       },
       "모든 Mac의 설정을 확인한 뒤 다시 시도해 주세요."},
      {"a Mac without the shared settings capability", [](auto&, auto& macs, auto&) { macs[""].capable = false; },
       "연결된 모든 Mac의 Tarnwick를 업데이트해 주세요."},
      {"observations of one display more",
       [](auto&, auto&, auto& e) { e.settings->observations["z/9"] = "elsewhere"; },
       "시스템 설정이 변경되었습니다. 최신 상태에서 다시 선택해 주세요."},
      {"a role for a display that is gone",
       [](auto&, auto&, auto& e) { e.settings->roles["z/9"] = DisplaySettingsChange{.displayUUID = "z/9"}; },
       "설정할 화면의 연결이 변경되었습니다.", true, false},
      {"a preview that fails", [](auto&, auto& macs, auto&) { macs[""].answersPreview = false; },
       "디스플레이 변경 확인 정보를 받지 못했습니다.", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    owner_->routed.clear();
    owner_->answers.clear();
    owner_->peerList.clear();
    owner_->coordinator.reset();
    macs_.clear();
    auto& model = desk();
    auto e = edit();
    c.arrange(*owner_, macs_, e);
    bool tookDesired = false;
    QObject::connect(&model, &DisplaySettingsModel::preferencesChanged,
                     [&] { tookDesired |= model.preferences().targetMMPerPoint == 0.3; });

    EXPECT_FALSE(execute(model, e));

    EXPECT_EQ(model.error(), c.error);
    EXPECT_EQ(!owner_->routed.empty(), c.readsDisplays);
    EXPECT_FALSE(model.executingSharedID);
    EXPECT_FALSE(model.sharedFinalized);
    EXPECT_EQ(model.preferences(), model.committed);
    EXPECT_TRUE(model.roleDrafts().empty());
    EXPECT_FALSE(stored(kDeskProfile));
    EXPECT_FALSE(model.isBusy());
    EXPECT_FALSE(owner_->centralBusy);
    if (c.failsBeforeTheMerge) {
      EXPECT_FALSE(tookDesired) << "no preference changes before the checks pass";
      EXPECT_TRUE(sentTo(*owner_, "previewDisplaySettings").empty());
    }
  }
}

TEST_F(SharedEditTest, PersistStoresOnlyWhatIsInEffectAndOnlyWhereItBelongs) {
  const auto execution = RemoteControlTaskScope::begin(ControlContext{});
  ASSERT_TRUE(execution);
  struct Case {
    const char* what;
    std::function<void(testing::FakeSettingsOwner&, DisplaySettingsModel&)> arrange;
    ControlContext context;
    std::optional<RemoteFailure> failure;
    bool stores;
    bool profile;
    bool file;  // "text-size-preferences.json" afterwards
  };
  const Case cases[] = {
      {"a settings client", [](auto& owner, auto&) { owner.settingsClient = true; }, {}, std::nullopt, false, false, true},
      {"a restore after a reconnect", [](auto&, auto& m) { m.restoringConnection = true; }, {}, std::nullopt, false,
       false, true},
      {"a shared edit with open steps not yet finalized",
       [](auto&, auto& m) {
         m.executingSharedID = "E-1";
         m.previewSteps = {{"", "T-1"}};
       },
       {}, std::nullopt, false, false, true},
      {"a shared edit finalized",
       [](auto&, auto& m) {
         m.executingSharedID = "E-1";
         m.previewSteps = {{"", "T-1"}};
         m.sharedFinalized = true;
       },
       {}, std::nullopt, true, true, false},
      {"a plain edit", [](auto&, auto&) {}, {}, std::nullopt, true, false, true},
      {"a remote command of another transaction", [](auto& owner, auto&) { owner.transaction = "other"; },
       execution->context(), RemoteFailure::forbidden, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(owner_->storagePath / "profiles");
    owner_->settingsClient = false;
    owner_->transaction.reset();
    write("text-size-preferences.json", "old");
    auto& model = make();
    c.arrange(*owner_, model);
    DisplayTextSizePreferences wanted;
    wanted.individualDisplayIDs.insert("k");
    model.setPreferences(wanted);

    const auto persisted = model.persist(c.context);

    EXPECT_EQ(static_cast<bool>(persisted), !c.failure);
    if (c.failure && !persisted) {
      EXPECT_EQ(std::get<RemoteFailure>(persisted.error()), *c.failure);
    }
    EXPECT_EQ(model.committed == wanted, c.stores) << "`committed` moves exactly on a store";
    EXPECT_EQ(stored(kDeskProfile).has_value(), c.profile);
    EXPECT_EQ(std::filesystem::exists(owner_->storagePath / "text-size-preferences.json"), c.file);
    const auto bytes = testing::fileText(owner_->storagePath / "text-size-preferences.json");
    if (c.stores && !c.profile) {
      EXPECT_EQ(bytes, R"({"individualDisplayIDs":["k"],"individualModeKeys":{}})") << "compact, no unset target";
    } else if (c.file) {
      EXPECT_EQ(bytes, "old");
    }
  }
}

}  // namespace
}  // namespace tw
