#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "controller/editing/testing_editing.hpp"

namespace tw::testing {
namespace {

class DraftRevert : public EditingTest {
 protected:
  // A saved desk of two Macs whose draft moved B's screen and renamed it.
  QuorvaneModel& edited() {
    const std::vector<Screen> saved{makePrimaryScreen("A", "U1", {0, 0, 100, 100}),
                                    makePrimaryScreen("B", "V1", {100, 0, 100, 100})};
    auto& model = editing(saved);
    model.animationEnabled = true;
    model.baselineAliases = {{"edid:B:V1", "Left"}};
    model.aliases = std::map<std::string, std::string>{{"edid:B:V1", "Right"}};
    model.screens.modify([](std::vector<Screen>& draft) { draft[1].frame.y = 100; });
    model.deferredDisplayEdits["edid:C:W1"] = {};
    model.sharedEditConflict = true;
    model.showInspector = true;
    model.error = "old";
    model.selection = std::string("B/V1");
    model.updateDirty();
    return model;
  }
};

TEST_F(DraftRevert, TheSavedArrangementAndNamesGlideBack) {
  auto& model = edited();
  ASSERT_TRUE(model.dirty.get());
  const int64_t before = model.revision;
  model.resetDraft({});

  EXPECT_EQ(model.screens.get(), model.baseline);
  EXPECT_EQ(model.layoutAnimationDuration.get(), std::optional(QuorvaneModel::undoDuration));
  EXPECT_EQ(model.aliases.get(), model.baselineAliases);
  EXPECT_FALSE(model.sharedEditConflict);
  EXPECT_TRUE(model.deferredDisplayEdits.empty());
  EXPECT_FALSE(model.dirty.get());
  EXPECT_EQ(model.error.get(), std::nullopt);
  EXPECT_FALSE(model.showInspector.get());
  EXPECT_EQ(model.revision, before + 1);
  EXPECT_EQ(model.selection.get(), std::optional<std::string>("B/V1"));
}

TEST_F(DraftRevert, WhileAnApplyPresentsItsTargetOnlyTheRecoveryStops) {
  auto& model = edited();
  model.applyPreviewScreens = model.baseline;
  model.contactRecoveryTask = ModelTask{};
  const ModelTask recovery = *model.contactRecoveryTask;
  const auto draft = model.screens.get();
  const int64_t before = model.revision;
  model.resetDraft({});

  EXPECT_TRUE(recovery.isCancelled());
  EXPECT_FALSE(model.contactRecoveryTask);
  EXPECT_EQ(model.screens.get(), draft);
  EXPECT_EQ(model.revision, before);
  EXPECT_TRUE(model.sharedEditConflict);
  EXPECT_TRUE(model.dirty.get());
}

}  // namespace
}  // namespace tw::testing
