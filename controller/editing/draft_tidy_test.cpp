#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/editing/testing_editing.hpp"

namespace tw::testing {
namespace {

class DraftTidy : public EditingTest {};

TEST_F(DraftTidy, AGapClosesTowardsThisMacAndTheCanvasIsFramed) {
  auto& model = editing({makePrimaryScreen("A", "U1", {0, 0, 100, 100}), makePrimaryScreen("B", "V1", {300, 0, 100, 100})});
  model.addresses = {{"A", ""}, {"B", "b.local"}};
  model.error = "old";
  model.snapDraftToEdges({});
  EXPECT_EQ(frameOf(model, "A/U1"), (Frame{0, 0, 100, 100}));
  EXPECT_EQ(frameOf(model, "B/V1").x, 100);
  EXPECT_EQ(model.revision, 1);
  EXPECT_EQ(model.error.get(), std::nullopt);
  EXPECT_EQ(model.canvasBounds.get(), *QuorvaneModel::fittedBounds(model.screens));

  // Now tidy and framed: another click changes nothing.
  model.snapDraftToEdges({});
  EXPECT_EQ(model.revision, 1);
}

TEST_F(DraftTidy, ADraftThatCannotBeTidiedOnlyShowsWhy) {
  const std::vector<Screen> overlapping{makePrimaryScreen("A", "U1", {0, 0, 100, 100}),
                                        makePrimaryScreen("B", "V1", {50, 50, 100, 100})};
  auto& model = editing(overlapping);
  const Frame bounds = model.canvasBounds;
  model.snapDraftToEdges({});
  EXPECT_EQ(model.error.get(), std::optional<std::string>("화면이 겹칩니다."));
  EXPECT_EQ(model.screens.get(), overlapping);
  EXPECT_EQ(model.canvasBounds.get(), bounds);
  EXPECT_EQ(model.revision, 0);
}

}  // namespace
}  // namespace tw::testing
