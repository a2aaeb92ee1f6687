#include <gtest/gtest.h>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"

namespace tw::testing {
namespace {

Screen draftDisplayAt(const std::string& device, const std::string& uuid, double x, double y, bool primary = false) {
  Screen screen;
  screen.device = device;
  screen.uuid = uuid;
  screen.physicalID = "phys-" + uuid;
  screen.name = uuid;
  screen.frame = Frame{x, y, 1920, 1080};
  screen.localFrame = screen.frame;
  screen.primary = primary;
  return screen;
}

class DraftRebase : public ModelTest {
 protected:
  const Screen a = draftDisplayAt("mac-a", "A", 0, 0, true);
  const Screen b = draftDisplayAt("mac-a", "B", 1920, 0);
  // B as the user moved it.
  const Screen bMoved = draftDisplayAt("mac-a", "B", 1920, 300);
};

TEST_F(DraftRebase, ADraftEqualToItsBaselineStaysClean) {
  auto& model = make();
  model.rebaseEditor({a, b}, {a, b}, {a, b});
  model.updateDirty();
  EXPECT_TRUE(model.deferredDisplayEdits.empty());
  EXPECT_FALSE(model.dirty.get());
  EXPECT_EQ(model.screens.get(), (std::vector<Screen>{a, b}));

  model.aliases = std::map<std::string, std::string>{{"phys-A", "Left"}};
  model.updateDirty();
  EXPECT_TRUE(model.dirty.get());
}

TEST_F(DraftRebase, AMovedDisplayThatLeftIsDeferredOrShownAsRemembered) {
  auto& model = make();
  model.rebaseEditor({a, bMoved}, {a, b}, {a});
  model.updateDirty();
  EXPECT_EQ(model.screens.get(), (std::vector<Screen>{a}));
  ASSERT_EQ(model.deferredDisplayEdits.count("phys-B"), 1u);
  EXPECT_EQ(model.deferredDisplayEdits.at("phys-B").draft.frame, bMoved.frame);
  EXPECT_EQ(model.deferredDisplayEdits.at("phys-B").baseline.frame, b.frame);
  EXPECT_FALSE(model.deferredDisplayEdits.at("phys-B").draft.isConnected());
  EXPECT_TRUE(model.dirty.get());
  EXPECT_EQ(model.deferredEdits().size(), 1u);
  EXPECT_EQ(model.deferredBaseline().front().frame, b.frame);

  auto& remembering = make();
  remembering.showsRememberedDisplays = true;
  remembering.rebaseEditor({a, bMoved}, {a, b}, {a});
  ASSERT_EQ(remembering.screens->size(), 2u);
  EXPECT_EQ(remembering.screens->at(1).physicalID, "phys-B");
  EXPECT_FALSE(remembering.screens->at(1).isConnected());
  EXPECT_TRUE(remembering.deferredDisplayEdits.empty());
}

TEST_F(DraftRebase, OnlyMovedDisconnectedDisplaysAreDeferred) {
  auto& model = make();
  Screen away = b;
  away.connected = false;
  Screen awayMoved = bMoved;
  awayMoved.connected = false;
  model.retainDeferredEdits({away, a}, {a, b});
  EXPECT_TRUE(model.deferredDisplayEdits.empty());
  model.retainDeferredEdits({awayMoved, draftDisplayAt("mac-a", "Z", 9, 9)}, {a, b});
  EXPECT_EQ(model.deferredDisplayEdits.size(), 1u);
}

TEST_F(DraftRebase, TheRebasedDraftIsPublishedEvenWhenUnchanged) {
  auto& model = make();
  model.screens = std::vector<Screen>{a, b};
  int published = 0;
  QObject::connect(&model, &QuorvaneModel::screensChanged, [&] { ++published; });
  model.rebaseEditor({a, b}, {a, b}, {a, b});
  EXPECT_EQ(published, 1);
}

TEST_F(DraftRebase, TheCanvasSelectsThisMacsMainDisplayFirst) {
  auto& model = make();
  model.addresses = {{"mac-a", ""}, {"mac-b", "twsim-b@mac-b.sim"}};
  const Screen other = draftDisplayAt("mac-b", "C", -1920, 0, true);
  Screen aAway = a;
  aAway.connected = false;
  const struct {
    std::vector<Screen> list;
    std::optional<std::string> selected;
  } cases[] = {
      {{other, b, a}, "mac-a/A"},
      {{other, aAway, b}, "mac-a/B"},
      {{other, draftDisplayAt("mac-x", "X", 0, 0)}, "mac-b/C"},
      {{}, std::nullopt},
  };
  for (const auto& row : cases) EXPECT_EQ(model.preferredCanvasSelection(row.list), row.selected);
}

}  // namespace
}  // namespace tw::testing
