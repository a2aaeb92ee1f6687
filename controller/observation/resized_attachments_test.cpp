#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "controller/observation/testing_connection_check.hpp"
#include "desk/layout_restore_activity.hpp"
#include "geometry/external_layout.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::testing {
namespace {

using std::chrono::milliseconds;

// The main display with a monitor attached to its right edge, flush with
// its bottom, adopted as the remembered arrangement.
class ResizedAttachments : public ConnectionCheck {
 protected:
  QuorvaneModel& adoptedDesk() {
    local_ = makeSnapshot("mac-a", {mainBefore_, sideBefore_});
    auto& m = model();
    Profile profile;
    profile.name = m.profileName;
    profile.positions = {{mainBefore_.physicalID, mainBefore_.frame}, {sideBefore_.physicalID, sideBefore_.frame}};
    commit(m, profile);
    check(m);
    clock_.advance(milliseconds(300));
    check(m, 1001);
    EXPECT_EQ(chosen_, std::vector<std::string>{"adopt"});
    EXPECT_TRUE(m.attachmentBaseline);
    return m;
  }

  // The desk shows `main` and `side` now, long enough to be adopted.
  void changeTo(QuorvaneModel& m, const Frame& main, const Frame& side) {
    Screen mainAfter = mainBefore_;
    mainAfter.frame = mainAfter.localFrame = main;
    Screen sideAfter = sideBefore_;
    sideAfter.frame = sideAfter.localFrame = side;
    local_ = makeSnapshot("mac-a", {mainAfter, sideAfter});
    for (int tick = 0; tick < 3 && chosen_.size() < 2; ++tick) {
      clock_.advance(milliseconds(300));
      check(m, 1002 + tick);
    }
    EXPECT_EQ(chosen_, (std::vector<std::string>{"adopt", "adopt"}));
  }

  const Screen mainBefore_ = makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080});
  const Screen sideBefore_ = makeScreen("mac-a", "A2", Frame{1920, 280, 1000, 800});
};

TEST_F(ResizedAttachments, AResizedDisplayKeepsItsNeighboursAttached) {
  struct Case {
    const char* name;
    Frame main;
    Frame side;
    bool applySucceeds;
    bool applies;
    bool adopted;
    const char* status;
  };
  const Frame larger{0, 0, 2560, 1440};
  const Frame pushedAside{2560, 280, 1000, 800};
  const std::vector<Case> cases{
      {"resized", larger, pushedAside, true, true, false, "before"},
      {"apply fails", larger, pushedAside, false, true, false,
       "해상도는 반영됐지만 기존 변 위치를 복원하지 못했습니다."},
      {"moved, not resized", mainBefore_.frame, Frame{1920, 0, 1000, 800}, true, false, true, "before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startCase();
    applySucceeds_ = c.applySucceeds;
    auto& m = adoptedDesk();
    m.status = std::string("before");
    const auto before = profileBytes(m);
    changeTo(m, c.main, c.side);
    EXPECT_EQ(m.status.get(), c.status);
    EXPECT_FALSE(m.isRestoringLayout);
    EXPECT_FALSE(LayoutRestoreActivity::current(m.storage));
    EXPECT_EQ(profileBytes(m) != before, c.adopted);
    ASSERT_EQ(applied_.size(), c.applies ? 1u : 0u);
    if (!c.applies) continue;
    const auto& request = applied_.front();
    ASSERT_EQ(request.screens.size(), 2u);
    EXPECT_EQ(request.screens[0].frame, c.main);
    EXPECT_EQ(request.screens[1].frame, (Frame{2560, 640, 1000, 800}));
    EXPECT_TRUE(request.remember);
    EXPECT_EQ(request.expectedObservation, ExternalLayout::fingerprint(m.observedScreens));
    EXPECT_EQ(request.expectedProfileData, profileBytes(m));
    EXPECT_TRUE(request.preserveExactTarget);
    EXPECT_EQ(request.attachmentReference, m.attachmentBasis);
    EXPECT_FALSE(request.temporaryConnectionRepair);
    EXPECT_FALSE(request.preserveMatchingDiagnostic);
    EXPECT_FALSE(request.allowUnresolvedConnectionReturn);
    EXPECT_TRUE(request.deferredEdits.empty());
    EXPECT_TRUE(restoringDuringApply_);
  }
}

}  // namespace
}  // namespace tw::testing
