#include "controller/desk/coordinator_draft.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "model/testing_screens.hpp"

namespace tw::testing {
namespace {

constexpr char kPositionConflict[] = "다른 Mac에서 같은 화면 위치가 변경되었습니다. 편집을 확인해 주세요.";

Screen draftScreenAt(const std::string& uuid, double x, double y) { return makeScreen("A", uuid, {x, y, 1920, 1080}); }

TEST(CoordinatorDraftPositions, OnlyScreensMovedHereKeepTheirPlaceAndAMoveElsewhereByTheJobConflicts) {
  const auto base = std::vector<Screen>{draftScreenAt("L", 0, 0), draftScreenAt("R", 1920, 0)};
  const struct {
    const char* name;
    std::vector<Screen> draft;
    std::vector<Screen> newBase;  // also the job's screens
    double expectedRX, expectedRY;
    bool conflict;
  } cases[] = {
      {"moved here, left alone by the job", {base[0], draftScreenAt("R", 1920, 300)}, base, 1920, 300, false},
      {"moved here and elsewhere by the job", {base[0], draftScreenAt("R", 1920, 300)},
       {base[0], draftScreenAt("R", 1920, -400)}, 1920, 300, true},
      {"moved by both to the same place", {base[0], draftScreenAt("R", 1920, 300)},
       {base[0], draftScreenAt("R", 1920, 300)}, 1920, 300, false},
      {"not moved here: the job's move stands", base, {base[0], draftScreenAt("R", -1920, 0)}, -1920, 0, false},
      {"gone from the job's result: nothing to carry", {base[0], draftScreenAt("R", 1920, 300)}, {base[0]}, 0, 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = CoordinatorDraft::overlaidPositions(c.draft, base, c.newBase, c.newBase);
    EXPECT_EQ(result.conflict, c.conflict);
    ASSERT_EQ(result.screens.size(), c.newBase.size());
    EXPECT_EQ(result.screens[0].frame, base[0].frame);
    if (result.screens.size() > 1) {
      EXPECT_EQ(result.screens[1].frame.x, c.expectedRX);
      EXPECT_EQ(result.screens[1].frame.y, c.expectedRY);
    }
  }
  // Without the old base there is nothing to compare with.
  EXPECT_FALSE(CoordinatorDraft::overlaidPositions({draftScreenAt("R", 1920, 300)}, {}, base, base).conflict);
  EXPECT_EQ(CoordinatorDraft::overlaidPositions({draftScreenAt("R", 1920, 300)}, {}, base, base).screens, base);
}

class CoordinatorDraftOnModel : public ModelTest {
 protected:
  // A coordinator whose person dragged R down and renamed L, unsaved.
  QuorvaneModel& editing() {
    auto& model = make();
    model.baseline = base_;
    model.baselineAliases = {{base_[0].physicalID, "Left"}, {base_[1].physicalID, "Right"}};
    model.screens = std::vector<Screen>{base_[0], draftScreenAt("R", 1920, 300)};
    model.aliases = std::map<std::string, std::string>{{base_[0].physicalID, "Mine"}, {base_[1].physicalID, "Right"}};
    model.updateDirty();
    return model;
  }

  // What a job carried out on the model leaves: a new baseline on the
  // canvas and the names it published.
  static void jobLeaves(QuorvaneModel& model, std::vector<Screen> arrangement,
                        std::map<std::string, std::string> names) {
    model.baseline = arrangement;
    model.screens = arrangement;
    model.baselineAliases = names;
    model.aliases = names;
  }

  const std::vector<Screen> base_{draftScreenAt("L", 0, 0), draftScreenAt("R", 1920, 0)};
};

TEST_F(CoordinatorDraftOnModel, AFailedJobPutsBackTheDraftsScreensAndNamesEvenNamesTheJobPublished) {
  auto& model = editing();
  const auto draftScreens = model.screens.get();
  const auto draftNames = model.aliases.get();
  const auto draft = CoordinatorDraft::of(model);
  jobLeaves(model, {base_[0], draftScreenAt("R", 1920, -400)}, {{base_[0].physicalID, "Job"}});
  draft.restore(model);
  EXPECT_EQ(model.screens.get(), draftScreens);
  EXPECT_EQ(model.aliases.get(), draftNames);
  EXPECT_TRUE(model.dirty.get());
  EXPECT_FALSE(model.sharedEditConflict);
}

TEST_F(CoordinatorDraftOnModel, WithoutLocalEditsTheJobsResultStandsExactly) {
  auto& model = make();
  model.baseline = base_;
  model.screens = base_;
  model.updateDirty();
  const auto draft = CoordinatorDraft::of(model);
  const std::vector<Screen> result{base_[0], draftScreenAt("R", 1920, -400)};
  jobLeaves(model, result, {{base_[0].physicalID, "Job"}});
  draft.merge(model);
  EXPECT_EQ(model.screens.get(), result);
  EXPECT_EQ(model.aliases.get(), (std::map<std::string, std::string>{{base_[0].physicalID, "Job"}}));
  EXPECT_FALSE(model.sharedEditConflict);
  EXPECT_FALSE(model.error.get());
}

TEST_F(CoordinatorDraftOnModel, ADraftGoesOverTheJobsResultAndConflictsAreFlagged) {
  auto& model = editing();
  const auto draft = CoordinatorDraft::of(model);
  // The job moved R elsewhere and renamed L differently.
  jobLeaves(model, {base_[0], draftScreenAt("R", 1920, -400)},
            {{base_[0].physicalID, "Theirs"}, {base_[1].physicalID, "Right"}});
  model.error = std::nullopt;
  draft.merge(model);
  ASSERT_EQ(model.screens->size(), 2u);
  EXPECT_EQ(model.screens.get()[1].frame.y, 300);
  EXPECT_EQ(model.aliases.get().at(base_[0].physicalID), "Mine");
  EXPECT_TRUE(model.sharedEditConflict);
  EXPECT_EQ(model.error.get(), std::optional<std::string>(kPositionConflict));
  EXPECT_TRUE(model.dirty.get());
}

TEST_F(CoordinatorDraftOnModel, ANameConflictAloneRaisesTheFlagWithoutAMessage) {
  auto& model = editing();
  model.screens = base_;  // only the name is edited
  model.updateDirty();
  const auto draft = CoordinatorDraft::of(model);
  jobLeaves(model, base_, {{base_[0].physicalID, "Theirs"}, {base_[1].physicalID, "Wide"}});
  draft.merge(model);
  EXPECT_EQ(model.aliases.get(),
            (std::map<std::string, std::string>{{base_[0].physicalID, "Mine"}, {base_[1].physicalID, "Wide"}}));
  EXPECT_TRUE(model.sharedEditConflict);
  EXPECT_FALSE(model.error.get());
  EXPECT_EQ(model.screens.get(), base_);
}

}  // namespace
}  // namespace tw::testing
