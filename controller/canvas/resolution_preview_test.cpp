#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "controller/canvas/display_size_animation.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

Screen previewDisplay(const std::string& device, const std::string& uuid, double x, bool primary = false) {
  Screen screen;
  screen.device = device;
  screen.uuid = uuid;
  screen.physicalID = "phys-" + uuid;
  screen.frame = Frame{x, 0, 1920, 1080};
  screen.localFrame = Frame{0, 0, 1920, 1080};
  screen.primary = primary;
  screen.helperAvailable = true;
  return screen;
}

DisplayModeOption previewMode(int64_t width, int64_t height) {
  DisplayModeOption mode;
  mode.width = width;
  mode.height = height;
  return mode;
}

class ResolutionPreview : public ModelTest {
 protected:
  // A primary display with a second one attached to its right edge.
  const Screen primary = previewDisplay("mac-a", "P", 0, true);
  const Screen right = previewDisplay("mac-a", "R", 1920);
  const std::vector<QuorvaneModel::ResolutionModes> stops{
      {{primary.id(), previewMode(1920, 1080)}},
      {{primary.id(), previewMode(2560, 1440)}},
      {{primary.id(), previewMode(3200, 1800)}},
  };

  QuorvaneModel& prepared() {
    auto& model = make();
    model.screens = std::vector<Screen>{primary, right};
    model.addresses = {{"mac-a", ""}};
    model.prepareResolutionSlider(stops);
    return model;
  }

  static const Screen& shown(const QuorvaneModel& model, size_t index) {
    return model.resolutionPreviewScreens->value().at(index);
  }
};

TEST_F(ResolutionPreview, EachStopResizesItsDisplayAndKeepsTheAttachedOneOnItsEdge) {
  auto& model = prepared();
  ASSERT_EQ(model.resolutionSliderLayouts.size(), 3u);
  const auto& grown = model.resolutionSliderLayouts[1];
  EXPECT_EQ(grown[0].frame, (Frame{0, 0, 2560, 1440}));
  EXPECT_EQ(grown[0].localFrame, (Frame{0, 0, 2560, 1440}));
  EXPECT_EQ(grown[1].frame.x, 2560);
  EXPECT_EQ(grown[1].frame.width, 1920);
  EXPECT_EQ(grown[1].id(), right.id());
  EXPECT_FALSE(model.resolutionPreviewScreens.get());

  // A mode without a size, or a display whose Mac has no helper, keeps its size.
  Screen helperless = primary;
  helperless.helperAvailable = false;
  for (const auto& [list, modes] : std::vector<std::pair<std::vector<Screen>, QuorvaneModel::ResolutionModes>>{
           {{primary, right}, {{primary.id(), previewMode(0, 1440)}}},
           {{helperless, right}, {{primary.id(), previewMode(2560, 1440)}}}}) {
    model.screens = list;
    EXPECT_EQ(model.resolutionLayout(modes), list);
  }
}

TEST_F(ResolutionPreview, TheSliderBlendsNeighbouringStopsAndClampsToTheEnds) {
  auto& model = prepared();
  model.previewSliderPosition(1.5);
  EXPECT_EQ(shown(model, 0).frame, (Frame{0, 0, 2880, 1620}));
  EXPECT_EQ(shown(model, 1).frame.x, 2880);
  EXPECT_EQ(model.resolutionPreviewScreens.hint(), AnimationHint::disabled());
  const Frame bounds = *model.resolutionPreviewBounds.get();
  EXPECT_LE(bounds.x, model.canvasBounds->x);
  EXPECT_GE(bounds.maxX(), 2880 + 1920 + 400);

  model.previewSliderPosition(9);
  EXPECT_EQ(shown(model, 0).frame.width, 3200);
  model.previewSliderPosition(-3);
  EXPECT_EQ(shown(model, 0).frame.width, 1920);
  model.previewSliderPosition(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(shown(model, 0).frame.width, 1920);

  int writes = 0;
  QObject::connect(&model, &QuorvaneModel::willChange, [&] { ++writes; });
  model.previewSliderPosition(-3);
  EXPECT_EQ(writes, 0);
}

TEST_F(ResolutionPreview, AnUnpluggedDisplayClearsThePreviewAtTheNextPosition) {
  auto& model = prepared();
  model.previewSliderPosition(1);
  Screen unplugged = right;
  unplugged.connected = false;
  model.screens = std::vector<Screen>{primary, unplugged};
  model.previewSliderPosition(2);
  EXPECT_FALSE(model.resolutionPreviewScreens.get());
  EXPECT_FALSE(model.resolutionPreviewBounds.get());
  EXPECT_TRUE(model.resolutionSliderLayouts.empty());
}

TEST_F(ResolutionPreview, AnAppliedPreviewWaitsForTheObservationOrItsDeadline) {
  auto& model = prepared();
  model.animationEnabled = true;
  model.previewResolution(stops[1]);
  ASSERT_TRUE(model.resolutionPreviewScreens.get());
  EXPECT_EQ(model.resolutionPreviewScreens.hint(), DisplaySizeAnimation::animation());
  const auto previewed = *model.resolutionPreviewScreens.get();
  std::vector<Screen> differing = previewed;
  differing[0].frame.width = 1920;

  // Still following: nothing but another topology takes it down.
  model.reconcileResolutionPreview(differing, false);
  EXPECT_TRUE(model.resolutionPreviewScreens.get());

  model.finishResolutionPreview(true);
  model.reconcileResolutionPreview(differing, false);
  EXPECT_TRUE(model.resolutionPreviewScreens.get());
  std::vector<Screen> close = previewed;
  close[1].frame.x += 1;
  model.reconcileResolutionPreview(close, false);
  EXPECT_FALSE(model.resolutionPreviewScreens.get());
  EXPECT_EQ(model.resolutionPreviewScreens.hint(), DisplaySizeAnimation::animation());

  // Settled, or past the deadline.
  for (const bool settled : {true, false}) {
    SCOPED_TRACE(settled);
    model.previewResolution(stops[1]);
    model.finishResolutionPreview(true);
    if (!settled) {
      advance(9s);
      model.reconcileResolutionPreview(differing, false);
      ASSERT_TRUE(model.resolutionPreviewScreens.get());
      advance(1s);
    }
    model.reconcileResolutionPreview(differing, settled);
    EXPECT_FALSE(model.resolutionPreviewScreens.get());
  }
}

TEST_F(ResolutionPreview, AnotherTopologyOrAFailedChangeClearsThePreviewAtOnce) {
  auto& model = prepared();
  Screen noHelper = right;
  noHelper.helperAvailable = false;
  Screen otherPrimary = right;
  otherPrimary.primary = true;
  for (const auto& observed : std::vector<std::vector<Screen>>{{primary}, {primary, noHelper}, {primary, otherPrimary}}) {
    model.previewResolution(stops[1]);
    model.reconcileResolutionPreview(observed, false);
    EXPECT_FALSE(model.resolutionPreviewScreens.get());
  }
  model.previewResolution(stops[1]);
  model.finishResolutionPreview(false);
  EXPECT_FALSE(model.resolutionPreviewScreens.get());
}

}  // namespace
}  // namespace tw::testing
