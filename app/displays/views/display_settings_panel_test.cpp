#include "app/displays/views/display_settings_panel.hpp"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/displays/views/display_layout_actions.hpp"
#include "app/displays/views/display_settings_panel_state.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/testing_view_model.hpp"
#include "bundle/app_text.hpp"
#include "contracts/testing_modes.hpp"
#include "controller/settings/display_settings_model.hpp"

namespace tw {
namespace {

using std::chrono::milliseconds;

// A display settings model that notes when its draft is reset.
class ResetNotingSettings : public DisplaySettingsModel {
 public:
  ResetNotingSettings(QuorvaneModel* owner, std::vector<std::string>& calls)
      : DisplaySettingsModel(owner), calls_(calls) {}
  void resetDraft() override {
    calls_.push_back("reset");
    DisplaySettingsModel::resetDraft();
  }

 private:
  std::vector<std::string>& calls_;
};

DisplaySettingsInventory inventoryOf(std::string screenID, std::string uuid, DisplayHardware hardware,
                                     DisplayModeOption current) {
  DisplaySettingsInventory display;
  display.screenID = std::move(screenID);
  display.displayUUID = std::move(uuid);
  display.physicalID = "edid:" + display.displayUUID;
  display.hardware = hardware;
  current.isCurrent = true;
  display.modes = {current};
  return display;
}

DisplayHardware panelOf(double widthMM, double heightMM, int64_t pixelWidth, int64_t pixelHeight,
                        std::optional<std::string> source = std::string("edid")) {
  DisplayHardware hardware;
  hardware.widthMM = widthMM;
  hardware.heightMM = heightMM;
  hardware.pixelWidth = pixelWidth;
  hardware.pixelHeight = pixelHeight;
  hardware.physicalSizeSource = std::move(source);
  return hardware;
}

// This Mac's built-in panel A1 (which shows the window) and a monitor A2,
// on the canvas and in the settings model, with A2 selected. The panel's
// applies, name saves and links are recorded in `calls_`, with the
// settings model's draft resets.
class DisplaySettingsPanelTest : public testing::ViewModelTest {
 protected:
  void SetUp() override {
    ViewModelTest::SetUp();
    if (IsSkipped()) return;
    auto given = environment();
    given.makeSettingsModel = [this](QuorvaneModel& owner) {
      return std::make_unique<ResetNotingSettings>(&owner, calls_);
    };
    auto& model = make(false, std::nullopt, std::move(given));
    model.screens = {testing::makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1440, 900}),
                     testing::makeScreen("mac-a", "A2", Frame{1440, 0, 2560, 1440})};
    model.selection = std::string("mac-a/A2");
    settings().routes = {{"mac-a/A1", ""}, {"mac-a/A2", ""}};
    settings().setInventories(
        {inventoryOf("mac-a/A1", "A1", panelOf(302, 189, 2880, 1800), testing::makeMode(1440, 900, 2880, 1800)),
         inventoryOf("mac-a/A2", "A2", panelOf(597, 336, 2560, 1440), testing::makeMode(2560, 1440, 2560, 1440))});
  }
  void TearDown() override {
    item_.reset();
    testing::closeWindow(window_);
    ViewModelTest::TearDown();
  }

  DisplaySettingsModel& settings() { return model_->displaySettings(); }

  // The panel in a shown window; every apply ends at once after `onApply`.
  DisplaySettingsPanelState& show() {
    DisplaySettingsPanel::Tasks tasks;
    tasks.applyImmediately = [this](bool includeSizeChanges) {
      calls_.push_back(includeSizeChanges ? "apply" : "apply without sizes");
      appliedAt_.push_back(clock_.uptime());
      if (onApply) onApply();
      return done();
    };
    tasks.saveNames = [this](std::optional<DisplaySettingsPanel::Names> base) {
      calls_.push_back(base ? "save names" : "save current names");
      return done();
    };
    tasks.pairRememberedDisplay = [this](Screen remembered, Screen other) {
      calls_.push_back("pair " + remembered.id() + " with " + other.id());
      if (onApply) onApply();
      return done();
    };
    auto made = DisplaySettingsPanel{*model_, settings(), std::nullopt, nullptr, std::move(tasks)}.make(*loader_, true);
    EXPECT_TRUE(made) << made.error();
    item_ = std::move(*made);
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(540, 400);
    item_->setParentItem(window_->contentItem());
    item_->setWidth(540);
    window_->show();
    testing::drainEvents();
    calls_.clear();
    return *item_->findChild<DisplaySettingsPanelState*>();
  }

  static QCoro::Task<> done() { co_return; }

  // The settings view's callbacks, as the last evaluation wired them.
  const DisplaySettingsView& view() { return item_->findChild<DisplaySettingsPanelState*>()->view(); }
  void keyboardStep(double stop) {
    view().onSlider(stop);
    view().onSliderDiscreteCommit();
  }

  QObject& popup(const char* name) {
    auto* found = item_->findChild<QObject*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found ? *found : *item_;
  }
  // An item of a popup's content, by its name.
  static QQuickItem* inPopup(QObject& popup, const QString& name) {
    std::vector<QQuickItem*> open{popup.property("contentItem").value<QQuickItem*>()};
    while (!open.empty()) {
      QQuickItem* item = open.back();
      open.pop_back();
      if (!item) continue;
      if (item->objectName() == name) return item;
      for (QQuickItem* child : item->childItems()) open.push_back(child);
    }
    return nullptr;
  }
  bool alertShown() { return popup("settingsErrorAlert").property("visible").toBool(); }
  QString alertMessage() { return popup("settingsErrorAlert").property("message").toString(); }

  std::vector<std::string> calls_;
  std::vector<platform::Clock::Nanoseconds> appliedAt_;
  std::function<void()> onApply;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> item_;
};

TEST(DisplaySettingsPanelHost, SizesAgreeWithinAMillimetreAlsoTurned) {
  const DisplayHardware hardware = panelOf(597.7, 336.2, 2560, 1440);
  const struct {
    double width, height;
    bool agree;
  } cases[] = {{597.7, 336.2, true}, {336.5, 597.4, true}, {596.6, 336.2, false},
               {598.7, 336.2, false}, {NAN, 336.2, false}, {336.2, NAN, false}};
  for (const auto& c : cases) {
    const DisplayPreviewHost host{"A1", {}, c.width, c.height};
    EXPECT_EQ(DisplaySettingsPanel::sizesAgree(hardware, host), c.agree) << c.width << " × " << c.height;
  }

  // A size the display system estimated counts only when the probe confirms it.
  const DisplayPreviewHost narrower{"A1", {}, 596.6, 336.2};
  const DisplayPreviewHost turned{"A1", {}, 336.5, 597.4};
  EXPECT_FALSE(DisplaySettingsPanel::hostMetadataIsCurrent(panelOf(597.7, 336.2, 1, 1, "coreGraphics"), narrower));
  EXPECT_TRUE(DisplaySettingsPanel::hostMetadataIsCurrent(panelOf(597.7, 336.2, 1, 1, "coreGraphics"), turned));
  EXPECT_TRUE(DisplaySettingsPanel::hostMetadataIsCurrent(panelOf(597.7, 336.2, 1, 1, "edid"), narrower));
  EXPECT_FALSE(DisplaySettingsPanel::hostMetadataIsCurrent(panelOf(597.7, 336.2, 1, 1, std::nullopt), narrower));
  EXPECT_FALSE(DisplaySettingsPanel::hostMetadataIsCurrent(std::nullopt, turned));
}

TEST_F(DisplaySettingsPanelTest, TheSampleIsSizedForTheHostOnlyWithOneHostInventory) {
  DisplayModeOption hostMode = testing::makeMode(1440, 900, 2880, 1800);
  hostMode.isCurrent = true;
  const DisplayPreviewHost host{"a1", hostMode, 302, 189};
  const double sized = DisplaySettingsPanel::samplePointSize(settings(), "mac-a/A2", host);
  EXPECT_GT(std::fabs(sized - 13), 0.5) << sized;
  EXPECT_EQ(DisplaySettingsPanel::samplePointSize(settings(), "mac-a/A2", std::nullopt), 13);

  // The host's display not among this Mac's, or found twice.
  EXPECT_EQ(DisplaySettingsPanel::samplePointSize(settings(), "mac-a/A2", DisplayPreviewHost{"C9", hostMode, 302, 189}),
            13);
  auto twice = settings().inventories();
  twice.push_back(twice.front());
  twice.back().screenID = "mac-a/A3";
  settings().routes["mac-a/A3"] = "";
  settings().setInventories(twice);
  EXPECT_EQ(DisplaySettingsPanel::samplePointSize(settings(), "mac-a/A2", host), 13);

  // The probe's report reaches the settings view; all else stays as built.
  settings().setInventories({twice[0], twice[1]});
  auto& panel = show();
  panel.setHost(host);
  testing::drainEvents();
  EXPECT_DOUBLE_EQ(view().presentation.sampleFontSize, sized);
  auto expected = presentation(settings(), model_.get(), std::string("mac-a/A2"), clock_);
  expected.sampleFontSize = sized;
  EXPECT_EQ(view().presentation, expected);
}

TEST_F(DisplaySettingsPanelTest, KeyboardStepsApplyOnceTheyPause) {
  auto& panel = show();
  const auto start = clock_.uptime();
  for (int step = 0; step < 3; ++step) {
    keyboardStep(step + 1);
    advance(milliseconds(100));
  }
  EXPECT_TRUE(calls_.empty());
  advance(milliseconds(79));
  EXPECT_TRUE(calls_.empty());
  advance(milliseconds(1));
  ASSERT_EQ(calls_, std::vector<std::string>{"apply"});
  EXPECT_EQ(appliedAt_[0] - start, milliseconds(380));
  EXPECT_FALSE(panel.keyboardCommitPending());

  // A step after a longer pause is a commit of its own.
  advance(milliseconds(20));
  keyboardStep(2);
  advance(milliseconds(180));
  EXPECT_EQ(calls_, (std::vector<std::string>{"apply", "apply"}));
}

TEST_F(DisplaySettingsPanelTest, OtherChangesTakeOverAPendingKeyboardStep) {
  auto& panel = show();
  // A role choice drops the step with the draft, then applies the role alone.
  keyboardStep(1);
  view().onRole("main");
  EXPECT_EQ(calls_, (std::vector<std::string>{"reset", "apply without sizes"}));
  EXPECT_EQ(settings().roleDrafts().at("mac-a/A2").role, "main");
  advance(milliseconds(500));
  EXPECT_EQ(calls_.size(), 2u);

  // A drag takes the step over: nothing is reset and its end applies with sizes.
  calls_.clear();
  keyboardStep(1);
  view().onSliderBegin();
  view().onSlider(2);
  EXPECT_FALSE(panel.keyboardCommitPending());
  view().onSliderCommit();
  advance(milliseconds(500));
  EXPECT_EQ(calls_, std::vector<std::string>{"apply"});

  // The separate-size switch: on keeps the shared sizes, off applies them.
  calls_.clear();
  view().onIndividual(true);
  view().onIndividual(false);
  EXPECT_EQ(calls_, (std::vector<std::string>{"apply without sizes", "apply"}));
}

TEST_F(DisplaySettingsPanelTest, LeavingTheEditorDropsAPendingStepWithTheDraft) {
  auto& panel = show();
  keyboardStep(1);
  ASSERT_TRUE(panel.keyboardCommitPending());
  item_->setParentItem(nullptr);
  EXPECT_EQ(calls_, std::vector<std::string>{"reset"});
  advance(milliseconds(500));
  EXPECT_EQ(calls_, std::vector<std::string>{"reset"});
}

TEST_F(DisplaySettingsPanelTest, ErrorsReachTheOneAlertAsTheirFirstLine) {
  model_->nameSaveError = std::string("이미 있던 오류");
  auto& panel = show();
  // A name-save error already there when the panel came is not shown.
  EXPECT_FALSE(alertShown());
  EXPECT_EQ(popup("settingsErrorAlert").property("title").toString(), QString("Couldn’t change settings."));

  const std::string threeLines = "첫 줄\n둘째 줄\n셋째 줄";
  onApply = [&] { settings().setError(threeLines); };
  view().onSliderCommit();
  ASSERT_TRUE(alertShown());
  EXPECT_EQ(alertMessage().toStdString(), DisplayLayoutActions::errorLine(threeLines));
  EXPECT_EQ(alertMessage(), QString("첫 줄"));
  auto* message = inPopup(popup("settingsErrorAlert"), "settingsErrorAlertMessage");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->property("textFormat").toInt(), Qt::PlainText);

  // An apply that succeeds leaves the alert as it is; "OK" clears it.
  onApply = [&] { settings().setError(std::nullopt); };
  view().onSliderCommit();
  EXPECT_TRUE(alertShown());
  panel.setErrorShown(false);
  EXPECT_FALSE(alertShown());

  const std::string longLine(300, 'x');
  onApply = [&] { settings().setError(longLine + "\nmore"); };
  view().onSliderCommit();
  EXPECT_EQ(alertMessage().toStdString(), std::string(240, 'x'));
  panel.setErrorShown(false);

  // The recovery starting without an error shows nothing; a new name-save error does.
  settings().setError(std::nullopt);
  settings().setRecovering(true);
  EXPECT_FALSE(alertShown());
  model_->nameSaveError = std::string("이름을 저장하지 못했습니다.\n자세히");
  EXPECT_EQ(alertMessage().toStdString(), DisplayLayoutActions::errorLine("이름을 저장하지 못했습니다.\n자세히"));
  panel.setErrorShown(false);

  // A failed link shows the whole message.
  model_->screens = {model_->screens->at(0), model_->screens->at(1),
                     testing::makeScreen("mac-a", "R1", Frame{0, 0, 1920, 1080})};
  testing::drainEvents();
  onApply = [&] { model_->error = std::string("연결하지 못했습니다.\n둘째 줄"); };
  view().onPairIdentity("mac-a/R1");
  panel.linkDisplays();
  EXPECT_EQ(calls_.back(), "pair mac-a/R1 with mac-a/A2");
  EXPECT_EQ(alertMessage().toStdString(), AppText::message("연결하지 못했습니다.\n둘째 줄"));
}

TEST_F(DisplaySettingsPanelTest, TheLinkConfirmationNamesBothScreensWhileTheSelectedOneIsThere) {
  model_->screens = {model_->screens->at(0), model_->screens->at(1),
                     testing::makeScreen("mac-a", "R1", Frame{0, 0, 1920, 1080})};
  auto& panel = show();
  QObject& confirmation = popup("linkConfirmation");
  view().onPairIdentity("mac-a/nowhere");
  EXPECT_FALSE(confirmation.property("visible").toBool());

  view().onPairIdentity("mac-a/R1");
  ASSERT_TRUE(confirmation.property("visible").toBool());
  EXPECT_EQ(confirmation.property("title").toString(), QString("Link as the same monitor?"));
  EXPECT_FALSE(confirmation.property("message").toString().isEmpty());
  for (const auto& [name, title] : {std::pair{"linkCancel", "Cancel"}, std::pair{"linkConfirm", "Link Displays"}}) {
    QQuickItem* button = inPopup(confirmation, name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_EQ(button->property("text").toString(), QString(title));
  }
  panel.setConfirming(false);
  EXPECT_FALSE(confirmation.property("visible").toBool());

  // The selected screen went away meanwhile: no message, and linking does nothing.
  view().onPairIdentity("mac-a/R1");
  model_->screens = {model_->screens->at(0), model_->screens->at(2)};
  testing::drainEvents();
  EXPECT_TRUE(confirmation.property("message").toString().isEmpty());
  panel.linkDisplays();
  testing::drainEvents();
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(panel.pairingCandidate());
}

TEST_F(DisplaySettingsPanelTest, CallbacksActOnTheSelectionTheirEvaluationRead) {
  show();
  QQuickItem* first = item_->findChild<DisplaySettingsPanelState*>()->viewItem();
  const DisplaySettingsView before = view();
  std::vector<std::string> order;
  QObject::connect(model_.get(), &QuorvaneModel::showInspectorChanged, [&] { order.push_back("inspector"); });
  QObject::connect(model_.get(), &QuorvaneModel::selectionChanged, [&] { order.push_back("selection"); });
  model_->showInspector = true;
  order.clear();
  before.onSelectDisplay("mac-a/A1");
  EXPECT_EQ(order, (std::vector<std::string>{"inspector", "selection"}));
  EXPECT_FALSE(model_->showInspector);

  // The callbacks built for A2 still rename A2.
  before.onRename("Desk");
  EXPECT_EQ(model_->aliases->at("edid:mac-a:A2"), "Desk");
  EXPECT_EQ(calls_, std::vector<std::string>{"save names"});

  // The new selection gets a settings view of its own.
  testing::drainEvents();
  EXPECT_NE(item_->findChild<DisplaySettingsPanelState*>()->viewItem(), first);
}

}  // namespace
}  // namespace tw
