#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/observation/testing_connection_check.hpp"
#include "desk/layout_memory.hpp"
#include "desk/layout_restore_activity.hpp"
#include "geometry/connection_external_anchors.hpp"
#include "geometry/external_layout.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_snapshots.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw::testing {
namespace {

using std::chrono::milliseconds;
using Outcome = DisplaySettingsModel::ReconnectOutcome;

// A remembered monitor that has not come back.
constexpr const char* kGonePhysicalID = "gone-physical";

class AutomaticRestore : public ConnectionCheck {
 protected:
  Profile profileWith(const QuorvaneModel& m, std::map<std::string, Frame> positions) const {
    Profile profile;
    profile.name = m.profileName;
    profile.positions = std::move(positions);
    return profile;
  }

  // A model of this Mac showing `observed`, with `profile` committed and
  // the desk seen once.
  QuorvaneModel& deskWith(std::vector<Screen> observed, const std::function<Profile(const QuorvaneModel&)>& profile) {
    local_ = makeSnapshot("mac-a", std::move(observed));
    auto& m = model();
    commit(m, profile(m));
    check(m);
    return m;
  }

  // A second check a quarter second after the first on a calm desk: the
  // monitor adopts what it sees.
  void adoptAfterCalm(QuorvaneModel& m) {
    clock_.advance(milliseconds(300));
    check(m, 1001);
  }

  // Makes the desk as seen so far the end of a change that began with the
  // remembered monitors among it and the one that has not come back.
  static void changeFromRemembered(QuorvaneModel& m, bool withGone = true) {
    const auto positions = LayoutMemory::positions(*m.committedProfile());
    LayoutObservationMonitor::Keys original;
    if (withGone) original.insert(std::string(kGonePhysicalID) + "|mac-a/gone");
    for (const auto& key : *m.observationMonitor.topology) {
      if (positions.contains(LayoutObservationMonitor::physical(key))) original.insert(key);
    }
    m.observationMonitor.original = original;
  }

  // Checks a second apart until the check chose `action`, four at the most.
  void tickUntil(QuorvaneModel& m, const std::string& action) {
    for (int tick = 0; tick < 4 && std::find(chosen_.begin(), chosen_.end(), action) == chosen_.end(); ++tick) {
      clock_.advance(milliseconds(1100));
      check(m, 1002 + 2 * tick);
    }
  }

  std::string preferencesBytes() const {
    const auto bytes = platform::readFileContents((std::filesystem::path(storage_) / "preferences.json").string());
    return bytes ? *bytes : std::string();
  }
};

const Screen kMain = makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080});

// ---- adopt ----

// Two ticks a quarter second apart on a calm, reliable desk: the monitor
// decides to adopt what it sees.
TEST_F(AutomaticRestore, AStableDeskIsAdoptedEvenWithoutAutomaticRestore) {
  auto& m = model();
  m.automaticRestore = false;
  check(m);
  adoptAfterCalm(m);
  EXPECT_EQ(chosen_, std::vector<std::string>{"adopt"});
  EXPECT_EQ(m.attachmentBaseline->size(), 1u);
}

TEST_F(AutomaticRestore, AdoptingRemembersOnlyAnArrangementThatMoved) {
  struct Case {
    const char* name;
    double remembered;
    bool rewritten;
  };
  for (const auto& c : std::vector<Case>{{"1 point away", 1, false}, {"3 points away", 3, true}}) {
    SCOPED_TRACE(c.name);
    const Screen side = makeScreen("mac-a", "A2", Frame{1920, 0, 1000, 800});
    auto& m = deskWith({kMain, side}, [&](const QuorvaneModel& m) {
      return profileWith(m, {{kMain.physicalID, kMain.frame}, {side.physicalID, Frame{1920, c.remembered, 1000, 800}}});
    });
    const auto before = profileBytes(m);
    const auto preferencesBefore = preferencesBytes();
    adoptAfterCalm(m);
    ASSERT_EQ(chosen_.back(), "adopt");
    EXPECT_EQ(profileBytes(m) != before, c.rewritten);
    EXPECT_EQ(preferencesBytes() != preferencesBefore, c.rewritten);
  }
}

// The committed names are the baseline's; the draft keeps its own.
TEST_F(AutomaticRestore, AdoptingCommitsTheBaselineNamesAndKeepsTheDraftOnes) {
  const Screen side = makeScreen("mac-a", "A2", Frame{1920, 0, 1000, 800});
  auto& m = deskWith({kMain, side}, [&](const QuorvaneModel& m) {
    return profileWith(m, {{kMain.physicalID, kMain.frame}, {side.physicalID, Frame{1920, 300, 1000, 800}}});
  });
  m.baselineAliases = {{"x", "Saved"}};
  m.aliases = std::map<std::string, std::string>{{"x", "Draft"}};
  m.dirty = true;
  adoptAfterCalm(m);
  ASSERT_EQ(chosen_, std::vector<std::string>{"adopt"});
  const auto preferences = json::Json::parse(preferencesBytes());
  EXPECT_EQ(preferences["aliases"]["x"], "Saved");
  EXPECT_EQ(m.committedProfile()->aliases.at("x"), "Saved");
  EXPECT_EQ(m.committedProfile()->positions.at(side.physicalID), side.frame);
  EXPECT_EQ(m.aliases.get(), (std::map<std::string, std::string>{{"x", "Draft"}}));
}

// The canvas holds the side monitor 500 points lower than macOS had it when
// the projection was taken; macOS has since moved it 100 points down. What
// is remembered is the canvas arrangement with that move, and the projection
// taken anew from where macOS has the screens now.
TEST_F(AutomaticRestore, AdoptingWithANativeProjectionRemembersTheCanvasPlaces) {
  const Screen side = makeScreen("mac-a", "A2", Frame{1920, 100, 1000, 800});
  Screen capturedSide = side;
  capturedSide.frame = capturedSide.localFrame = Frame{1920, 0, 1000, 800};
  auto& m = deskWith({kMain, side}, [&](const QuorvaneModel& m) {
    auto profile = profileWith(m, {{kMain.physicalID, kMain.frame}, {side.physicalID, Frame{1920, 500, 1000, 800}}});
    NativeProjection projection;
    projection.state = "applied";
    projection.anchorPhysicalID = kMain.physicalID;
    projection.screens = {{kMain.physicalID, kMain}, {side.physicalID, capturedSide}};
    profile.nativeProjection = projection;
    return profile;
  });
  adoptAfterCalm(m);
  ASSERT_EQ(chosen_, std::vector<std::string>{"adopt"});
  const auto remembered = m.committedProfile();
  EXPECT_EQ(remembered->positions.at(kMain.physicalID), kMain.frame);
  EXPECT_EQ(remembered->positions.at(side.physicalID), (Frame{1920, 600, 1000, 800}));
  ASSERT_TRUE(remembered->nativeProjection);
  EXPECT_EQ(remembered->nativeProjection->screens.at(side.physicalID).frame, side.frame);
  EXPECT_FALSE(remembered->attachmentReference);
}

// Two observed screens with one physical ID cannot be remembered: the
// remembered file stays as it was, the monitor is asked to adopt again, the
// draft keeps its names and the check's recovery runs, which speaks only on
// a clean model.
TEST_F(AutomaticRestore, AFailingAdoptionRechecksAndKeepsTheRememberedFile) {
  for (const bool editing : {false, true}) {
    SCOPED_TRACE(editing ? "editing" : "clean");
    startCase();
    Screen twin = makeScreen("mac-a", "A2", Frame{1920, 0, 1000, 800});
    twin.physicalID = kMain.physicalID;
    auto& m = deskWith({kMain, twin}, [&](const QuorvaneModel& m) {
      return profileWith(m, {{kMain.physicalID, kMain.frame}, {"elsewhere", Frame{5000, 0, 1000, 800}}});
    });
    const auto before = profileBytes(m);
    const std::map<std::string, std::string> draftNames{{"x", editing ? "Draft" : "Saved"}};
    m.baselineAliases = {{"x", "Saved"}};
    m.aliases = draftNames;
    m.dirty = editing;
    m.status = std::string("before");
    adoptAfterCalm(m);
    ASSERT_EQ(chosen_, std::vector<std::string>{"adopt"});
    EXPECT_EQ(profileBytes(m), before);
    EXPECT_FALSE(m.observationMonitor.accepted);
    EXPECT_EQ(m.aliases.get(), draftNames);
    EXPECT_EQ(m.status.get(), editing ? "before" : QuorvaneModel::recheckingStatus);
  }
}

// ---- restore display settings ----

// An unknown external arrived while a remembered monitor stays away: the
// monitor first asks the display settings to restore, then, once the desk
// has held still again, for a repair of the returning externals.
TEST_F(AutomaticRestore, RestoringDisplaySettingsHoldsTheActivityAndOwesAFullRead) {
  for (const auto outcome : {Outcome::unchanged, Outcome::failed}) {
    SCOPED_TRACE(outcome == Outcome::failed ? "failed" : "unchanged");
    startCase();
    auto& m = deskWith({kMain, makeScreen("mac-a", "E2", Frame{1920, 0, 1000, 800})}, [&](const QuorvaneModel& m) {
      return profileWith(m, {{kMain.physicalID, kMain.frame}, {kGonePhysicalID, Frame{-1000, 0, 1000, 800}}});
    });
    changeFromRemembered(m);
    settings_->reconnect = outcome;
    bool restoringDuring = false;
    std::optional<std::string> markerDuring;
    settings_->duringReconnect = [&] {
      restoringDuring = m.isRestoringLayout;
      markerDuring = LayoutRestoreActivity::current(m.storage);
    };
    m.geometryRefreshPending = false;
    clock_.advance(milliseconds(1100));
    check(m, 1002);
    ASSERT_EQ(chosen_, std::vector<std::string>{"restoreSettings"});
    EXPECT_TRUE(applied_.empty());
    EXPECT_TRUE(restoringDuring);
    ASSERT_TRUE(markerDuring);
    EXPECT_EQ(markerDuring->size(), 36u);
    EXPECT_TRUE(m.geometryRefreshPending);
    EXPECT_FALSE(m.isRestoringLayout);
    EXPECT_FALSE(LayoutRestoreActivity::current(m.storage));
    // Settings that could not be restored leave no temporary repair to try.
    EXPECT_EQ(m.observationMonitor.temporaryRepairAttempted, outcome == Outcome::failed);
  }
}

// ---- repair ----

// Without a remembered monitor still in place nothing tells where the
// externals belong in the saved arrangement: the repair is held back.
TEST_F(AutomaticRestore, ARepairWithoutAnAnchorAppliesNothing) {
  auto& m = deskWith({kMain, makeScreen("mac-a", "E2", Frame{1920, 0, 1000, 800})}, [&](const QuorvaneModel& m) {
    return profileWith(m, {{kGonePhysicalID, Frame{-1000, 0, 1000, 800}}});
  });
  LayoutObservationMonitor::Keys original{std::string(kGonePhysicalID) + "|mac-a/gone"};
  for (const auto& key : *m.observationMonitor.topology) {
    if (LayoutObservationMonitor::physical(key) == kMain.physicalID) original.insert(key);
  }
  m.observationMonitor.original = original;
  tickUntil(m, "repair");
  ASSERT_EQ(chosen_, (std::vector<std::string>{"restoreSettings", "repair"}));
  EXPECT_EQ(m.error.get(), std::optional<std::string>("외장 위치의 기준을 확인할 수 없어 자동 복원을 보류했습니다."));
  EXPECT_TRUE(applied_.empty());
  EXPECT_FALSE(m.isRestoringLayout);
}

// A remembered monitor stands below the main display instead of beside it,
// a new external came and another remembered monitor stays away.
const Screen kMovedSide = makeScreen("mac-a", "A2", Frame{0, 1080, 1000, 800});
const Screen kNewExternal = makeScreen("mac-a", "E2", Frame{-1000, 0, 1000, 800});
const Frame kSideRemembered{1920, 0, 1000, 800};

class AutomaticRestoreOfAMovedMonitor : public AutomaticRestore {
 protected:
  // The desk above at the end of a change. For a repair the new external is
  // unknown and a remembered monitor stays away; for a restore every
  // monitor is remembered and back.
  QuorvaneModel& movedMonitorDesk(const std::string& action) {
    const bool repair = action == "repair";
    auto& m = deskWith({kMain, kMovedSide, kNewExternal}, [&](const QuorvaneModel& m) {
      auto profile = profileWith(m, {{kMain.physicalID, kMain.frame},
                                     {kMovedSide.physicalID, kSideRemembered},
                                     {kGonePhysicalID, Frame{2920, 0, 1000, 800}}});
      if (!repair) profile.positions[kNewExternal.physicalID] = kNewExternal.frame;
      return profile;
    });
    changeFromRemembered(m, repair);
    return m;
  }
};

TEST_F(AutomaticRestoreOfAMovedMonitor, ARepairPutsRememberedMonitorsBackAsATemporaryRepair) {
  auto& m = movedMonitorDesk("repair");
  tickUntil(m, "repair");
  ASSERT_EQ(chosen_, (std::vector<std::string>{"restoreSettings", "repair"}));
  ASSERT_EQ(applied_.size(), 1u);
  const auto& request = applied_.front();
  std::map<std::string, Frame> frames;
  for (const auto& screen : request.screens) frames[screen.id()] = screen.frame;
  EXPECT_EQ(frames, (std::map<std::string, Frame>{{kMain.id(), kMain.frame},
                                                  {kMovedSide.id(), kSideRemembered},
                                                  {kNewExternal.id(), kNewExternal.frame}}));
  EXPECT_FALSE(request.remember);
  EXPECT_EQ(request.expectedObservation, ExternalLayout::fingerprint(m.observedScreens));
  EXPECT_EQ(request.expectedProfileData, profileBytes(m));
  EXPECT_TRUE(request.deferredEdits.empty());
  EXPECT_TRUE(request.temporaryConnectionRepair);
  EXPECT_FALSE(request.preserveExactTarget);
  EXPECT_FALSE(request.attachmentReference);
  EXPECT_FALSE(request.preserveMatchingDiagnostic);
  EXPECT_FALSE(request.allowUnresolvedConnectionReturn);
  EXPECT_TRUE(restoringDuringApply_);
  ASSERT_TRUE(markerDuringApply_);
  EXPECT_EQ(markerDuringApply_->size(), 36u);
  EXPECT_FALSE(m.isRestoringLayout);
  EXPECT_FALSE(LayoutRestoreActivity::current(m.storage));
  EXPECT_TRUE(notedApplies_.empty());
}

// The new external was first seen far off earlier in the change; kept
// there it would split the desk, and nothing else may move it.
TEST_F(AutomaticRestore, ARepairThatFindsNoArrangementSaysSoAndAppliesNothing) {
  const Screen fresh = makeScreen("mac-a", "E2", Frame{1920, 0, 1000, 800});
  auto& m = deskWith({kMain, fresh}, [&](const QuorvaneModel& m) {
    return profileWith(m, {{kMain.physicalID, kMain.frame}, {kGonePhysicalID, Frame{-1000, 0, 1000, 800}}});
  });
  changeFromRemembered(m);
  m.observationMonitor.externalAnchors = ConnectionExternalAnchors{1, {{fresh.physicalID, Frame{5000, 0, 1000, 800}}}};
  tickUntil(m, "repair");
  ASSERT_EQ(chosen_, (std::vector<std::string>{"restoreSettings", "repair"}));
  EXPECT_TRUE(applied_.empty());
  EXPECT_EQ(m.error.get(), std::optional<std::string>("외장 모니터 위치를 유지할 수 없어 자동 복원을 보류했습니다."));
  EXPECT_EQ(m.status.get(), "저장한 외장 위치로 자동 복원하지 못했습니다.");
  EXPECT_FALSE(m.isRestoringLayout);
}

// ---- the stored profile ----

// The profile file changes behind the model while an action runs: its
// remembered positions are no longer the committed ones, so nothing applies.
TEST_F(AutomaticRestoreOfAMovedMonitor, AProfileFileChangedBehindTheModelIsNotRestored) {
  for (const std::string action : {"repair", "restore"}) {
    SCOPED_TRACE(action);
    startCase();
    auto& m = movedMonitorDesk(action);
    const bool repair = action == "repair";
    const auto changeFile = [this, &m] {
      auto profile = *m.committedProfile();
      profile.positions[kGonePhysicalID] = Frame{5000, 0, 1000, 800};
      commit(m, profile);
    };
    if (repair) {
      onActionChosen_ = [&](QuorvaneModel&) {
        if (chosen_.back() == "repair") changeFile();
      };
    } else {
      settings_->duringReconnect = changeFile;
    }
    tickUntil(m, action);
    ASSERT_EQ(chosen_.back(), action);
    EXPECT_TRUE(applied_.empty());
    EXPECT_FALSE(m.error.get());
    EXPECT_NE(m.status.get(), QuorvaneModel::recheckingStatus);
    EXPECT_FALSE(m.isRestoringLayout);
  }
  onActionChosen_ = nullptr;
}

// ---- restore ----

// A change whose original monitors are all back, held for a second: the
// monitor decides to restore the remembered arrangement.
TEST_F(AutomaticRestore, ARestoreAppliesTheRememberedArrangementUnlessTheSettingsFailed) {
  struct Case {
    const char* name;
    Outcome outcome;
    bool applySucceeds;
    size_t applies;
    size_t snapshotReads;
  };
  for (const auto& c : std::vector<Case>{{"settings failed", Outcome::failed, true, 0, 0},
                                         {"settings unchanged", Outcome::unchanged, true, 1, 0},
                                         {"settings applied", Outcome::applied, true, 1, 1},
                                         {"apply fails", Outcome::unchanged, false, 1, 0}}) {
    SCOPED_TRACE(c.name);
    startCase();
    applySucceeds_ = c.applySucceeds;
    auto& m = deskWith({kMain}, [&](const QuorvaneModel& m) {
      return profileWith(m, {{kMain.physicalID, kMain.frame}});
    });
    m.observationMonitor.original = m.observationMonitor.topology;
    settings_->reconnect = c.outcome;
    // A notice of the restore waiting, as the restore state may show it.
    settings_->duringReconnect = [&m] { m.pendingNotice = std::string("waiting"); };
    clock_.advance(milliseconds(1100));
    check(m, 1002);
    ASSERT_EQ(chosen_, std::vector<std::string>{"restore"});
    ASSERT_EQ(applied_.size(), c.applies);
    const auto sent = operations();
    EXPECT_EQ(static_cast<size_t>(std::count(sent.begin(), sent.end(), "snapshot")), c.snapshotReads + 1);
    EXPECT_FALSE(m.autoRestorePending);
    EXPECT_FALSE(m.isRestoringLayout);
    EXPECT_FALSE(LayoutRestoreActivity::current(m.storage));
    EXPECT_EQ(m.pendingNotice.get().has_value(), !(c.applies && c.applySucceeds));
    EXPECT_EQ(notedApplies_, c.applies && c.applySucceeds ? std::vector<bool>{false} : std::vector<bool>{});
    if (c.applies == 0) continue;
    const auto& request = applied_.front();
    EXPECT_FALSE(request.remember);
    EXPECT_EQ(request.expectedObservation, ExternalLayout::fingerprint(m.observedScreens));
    EXPECT_EQ(request.expectedProfileData, profileBytes(m));
    EXPECT_TRUE(request.deferredEdits.empty());
    EXPECT_FALSE(request.temporaryConnectionRepair);
    EXPECT_FALSE(request.preserveExactTarget);
    EXPECT_FALSE(request.attachmentReference);
    EXPECT_TRUE(request.preserveMatchingDiagnostic);
    EXPECT_FALSE(request.allowUnresolvedConnectionReturn);
    EXPECT_TRUE(restoringDuringApply_);
    ASSERT_TRUE(markerDuringApply_);
    EXPECT_EQ(markerDuringApply_->size(), 36u);
  }
  applySucceeds_ = true;
}

// The remembered place of the side monitor leaves a gap that only moving a
// monitor could close, so there is no remembered target. With the change
// still open the new external is remembered where it stands and the
// externals are tried by their anchors instead; here that finds nothing
// either, so the check rechecks.
TEST_F(AutomaticRestore, ARestoreWithoutATargetFallsBackToTheRepairOfExternals) {
  const Screen side = makeScreen("mac-a", "A2", Frame{1920, 0, 1000, 800});
  auto& m = deskWith({kMain, side, kNewExternal}, [&](const QuorvaneModel& m) {
    return profileWith(m, {{kMain.physicalID, kMain.frame}, {side.physicalID, Frame{5000, 0, 1000, 800}}});
  });
  changeFromRemembered(m, false);
  tickUntil(m, "restore");
  ASSERT_EQ(chosen_, std::vector<std::string>{"restore"});
  EXPECT_TRUE(applied_.empty());
  ASSERT_TRUE(m.observationMonitor.externalAnchors);
  EXPECT_EQ(*m.observationMonitor.externalAnchors->positions(),
            (std::map<std::string, Frame>{{kNewExternal.physicalID, kNewExternal.frame}}));
  EXPECT_EQ(m.status.get(), QuorvaneModel::recheckingStatus);
  EXPECT_FALSE(m.isRestoringLayout);
}

// The apply replaces the draft with the arrangement it applied; unsaved
// edits are carried onto it, names included.
TEST_F(AutomaticRestoreOfAMovedMonitor, UnsavedEditsSurviveARepairAndARestore) {
  for (const std::string action : {"repair", "restore"}) {
    SCOPED_TRACE(action);
    startCase();
    auto& m = movedMonitorDesk(action);
    // The user moved the new external 40 points down and named it.
    auto draft = m.screens.get();
    for (auto& screen : draft) {
      if (screen.id() == kNewExternal.id()) screen.frame.y += 40;
    }
    m.screens = draft;
    m.aliases = std::map<std::string, std::string>{{kNewExternal.physicalID, "Draft"}};
    m.updateDirty();
    ASSERT_TRUE(m.dirty);
    duringApply_ = [this](QuorvaneModel& m) {
      m.baseline = applied_.back().screens;
      m.screens = m.baseline;
      m.aliases = m.baselineAliases;
      m.dirty = false;
    };
    tickUntil(m, action);
    ASSERT_EQ(chosen_.back(), action);
    ASSERT_EQ(applied_.size(), 1u);
    EXPECT_TRUE(m.dirty);
    EXPECT_EQ(m.aliases.get(), (std::map<std::string, std::string>{{kNewExternal.physicalID, "Draft"}}));
    std::map<std::string, Frame> frames;
    for (const auto& screen : m.screens.get()) frames[screen.id()] = screen.frame;
    EXPECT_EQ(frames[kMovedSide.id()], kSideRemembered);
    EXPECT_EQ(frames[kNewExternal.id()], (Frame{-1000, 40, 1000, 800}));
  }
  duringApply_ = nullptr;
}

}  // namespace
}  // namespace tw::testing
