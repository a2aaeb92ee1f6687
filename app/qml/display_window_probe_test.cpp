#include "app/qml/display_window_probe.hpp"

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/displays/sim_displays.hpp"

namespace tw {
namespace {

using Reports = std::vector<std::optional<DisplayPreviewHost>>;

// A probe in a window over a simulated Mac with its built-in panel
// (display 1, 1512 × 982 points at the origin) and a monitor to its right
// (display 2, 2560 × 1440); the screen-parameters notification is the
// test's to post.
class DisplayWindowProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    ASSERT_EQ(sim({"mac", "init"}), 0);
    window_ = std::make_unique<QQuickWindow>();
    // Never shown: its moves take effect at once, before the queued sample.
    window_->setGeometry(100, 100, 400, 300);
  }
  void TearDown() override {
    probe_.reset();
    testing::closeWindow(window_);
  }

  int sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", dir_.path().toStdString(), "--quiet"});
    return platform::sim::runCommand(words).exit;
  }
  DisplayWindowProbe::Sources sources() {
    return {&displays_, [this](std::function<void()> handler) {
              screenParameters_ = std::move(handler);
              return std::make_shared<int>(0);
            }};
  }
  DisplayWindowProbe::OnChange recordInto(Reports& reports) {
    return [&reports](const std::optional<DisplayPreviewHost>& host) { reports.push_back(host); };
  }
  void makeProbe(bool inWindow = true) {
    probe_ = std::make_unique<DisplayWindowProbe>(recordInto(reports_), sources());
    if (inWindow) probe_->setParentItem(window_->contentItem());
  }
  std::string uuidOf(uint32_t number) const { return displays_.facts(number)->uuid.value(); }

  QTemporaryDir dir_;
  platform::sim::SimDisplays displays_{platform::sim::SimHome(dir_.path().toStdString())};
  std::function<void()> screenParameters_;
  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<DisplayWindowProbe> probe_;
  Reports reports_;
};

TEST_F(DisplayWindowProbeTest, ReportsTheHostingDisplayAsTheDisplaySystemDescribesIt) {
  makeProbe();
  testing::drainEvents();
  ASSERT_EQ(reports_.size(), 1u);
  ASSERT_TRUE(reports_[0]);
  const auto& host = *reports_[0];
  const auto facts = displays_.facts(1).value();
  const auto current = displays_.currentMode(1).value();
  EXPECT_EQ(host.displayUUID, uuidOf(1));
  EXPECT_EQ(host.widthMM, facts.widthMM);
  EXPECT_EQ(host.heightMM, facts.heightMM);
  const DisplayModeOption mode{current.id, current.width, current.height, current.pixelWidth, current.pixelHeight,
                               current.hz, /*isCurrent=*/true, /*isDefault=*/false, current.usable,
                               /*ioFlags=*/std::nullopt};
  EXPECT_EQ(host.mode, mode) << "current, not default, without flags";
  EXPECT_FALSE(probe_->probeView().pending());
}

TEST_F(DisplayWindowProbeTest, TheFirstSampleIsReportedEvenWithoutAHostThenOnlyChanges) {
  makeProbe(/*inWindow=*/false);
  testing::drainEvents();
  EXPECT_EQ(reports_, (Reports{std::nullopt})) << "no window yet";
  screenParameters_();
  testing::drainEvents();
  EXPECT_EQ(reports_.size(), 1u) << "absent again is no change";

  probe_->setParentItem(window_->contentItem());
  testing::drainEvents();
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1]->displayUUID, uuidOf(1));

  // Moves within the display, the notification and another window's move
  // sample again and find nothing new.
  window_->setPosition(300, 200);
  testing::drainEvents();
  window_->setPosition(320, 240);
  screenParameters_();
  QQuickWindow other;
  other.setGeometry(0, 0, 100, 100);
  other.show();
  other.setPosition(50, 50);
  testing::drainEvents();
  EXPECT_EQ(reports_.size(), 2u);
  other.hide();
  testing::drainEvents();
}

TEST_F(DisplayWindowProbeTest, MovingToAnotherDisplayOrChangingItsModeReportsOnce) {
  makeProbe();
  testing::drainEvents();
  ASSERT_EQ(reports_.size(), 1u);

  // Most of the window on the monitor: the monitor hosts it.
  window_->setPosition(1400, 100);
  testing::drainEvents();
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1]->displayUUID, uuidOf(2));

  const auto modes = displays_.modes(2, false);
  const auto other = std::find_if(modes.begin(), modes.end(), [&](const platform::DisplayMode& mode) {
    return mode.id != displays_.currentMode(2)->id;
  });
  ASSERT_NE(other, modes.end());
  ASSERT_EQ(sim({"display", "mode", "2", std::to_string(other->id)}), 0);
  screenParameters_();
  testing::drainEvents();
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[2]->mode.id, other->id);
  EXPECT_EQ(reports_[2]->mode.height, other->height);

  // Entirely off every display: no host.
  window_->setPosition(-5000, -5000);
  testing::drainEvents();
  ASSERT_EQ(reports_.size(), 4u);
  EXPECT_FALSE(reports_[3]);
}

TEST_F(DisplayWindowProbeTest, EventsBeforeTheQueuedSampleRunsCollapseIntoOne) {
  makeProbe();
  testing::drainEvents();
  window_->setPosition(1400, 100);
  ASSERT_TRUE(probe_->probeView().pending());
  window_->setPosition(100, 100);
  screenParameters_();
  window_->setPosition(1500, 200);
  testing::drainEvents();
  ASSERT_EQ(reports_.size(), 2u) << "one sample, on the monitor";
  EXPECT_EQ(reports_[1]->displayUUID, uuidOf(2));
}

TEST_F(DisplayWindowProbeTest, AfterDismantlingAQueuedSampleDoesNothing) {
  makeProbe();
  testing::drainEvents();

  // A new callback hears only later changes.
  Reports later;
  probe_->update(recordInto(later));
  testing::drainEvents();
  EXPECT_TRUE(later.empty());
  window_->setPosition(1400, 100);
  testing::drainEvents();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(reports_.size(), 1u) << "the old callback is never called again";

  window_->setPosition(100, 100);
  ASSERT_TRUE(probe_->probeView().pending());
  probe_->dismantle();
  EXPECT_FALSE(probe_->probeView().pending());
  EXPECT_FALSE(probe_->probeView().observing());
  screenParameters_();
  testing::drainEvents();
  EXPECT_EQ(later.size(), 1u);
  EXPECT_FALSE(probe_->probeView().previous());

  // Observing again reports its first sample again.
  probe_->update(recordInto(later));
  probe_->probeView().startObserving();
  testing::drainEvents();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[1]->displayUUID, uuidOf(1));
}

}  // namespace
}  // namespace tw
