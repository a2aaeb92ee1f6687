#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include "app/displays/views/display_layout_actions.hpp"
#include "app/displays/views/editor_view.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/testing_view_model.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_text.hpp"
#include "connection_menu/display_connection_activity.hpp"
#include "platform/mac/services/appearance.hpp"

namespace tw {
namespace {

class EditorViewTest : public testing::ViewModelTest {
 protected:
  void TearDown() override {
    item_.reset();
    testing::closeWindow(window_);
    ViewModelTest::TearDown();
  }

  QuorvaneModel& modelOfOneScreen(std::optional<ModelEnvironment> environment = std::nullopt) {
    auto& model = make(false, std::nullopt, std::move(environment));
    model.screens = {testing::makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080})};
    model.selection = model.screens->front().id();
    model.fit();
    return model;
  }

  // The editor in a shown window of `width` × 600, as wide as the window.
  QQuickItem& show(EditorView view, int width) {
    auto made = view.make(*loader_, /*dark=*/true);
    EXPECT_TRUE(made) << made.error();
    item_ = std::move(*made);
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(width, 600);
    item_->setParentItem(window_->contentItem());
    if (view.embedded) item_->setWidth(width);
    item_->setHeight(600);
    window_->show();
    testing::drainEvents();
    return *item_;
  }

  QQuickItem& part(const char* name) {
    auto* found = item_->findChild<QQuickItem*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found ? *found : *item_;
  }
  QRectF placed(const char* name) {
    QQuickItem& slot = part(name);
    return slot.mapRectToItem(item_.get(), QRectF(0, 0, slot.width(), slot.height()));
  }

  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> item_;
};

TEST_F(EditorViewTest, TheColumnIsLaidOutStandaloneAndEmbedded) {
  auto& model = modelOfOneScreen();
  QQuickItem& standalone = show(EditorView{model}, 580);
  EXPECT_EQ(standalone.width(), 580);
  EXPECT_GE(standalone.implicitHeight(), 600);
  EXPECT_EQ(placed("canvasSlot"), QRectF(20, 38, 540, 304));
  EXPECT_EQ(placed("canvasFrame"), QRectF(12, 30, 556, 320));
  // The actions stand inside the canvas's lower right corner, 16 in.
  const QRectF actions = placed("actionsSlot");
  EXPECT_EQ(actions.right(), 560 - 16);
  EXPECT_EQ(actions.bottom(), 342 - 16);
  EXPECT_EQ(placed("panelSlot").top(), 342 + 14 + 12);

  item_.reset();
  testing::closeWindow(window_);
  show(EditorView{model, false, /*embedded=*/true}, 900);
  EXPECT_EQ(placed("canvasSlot"), QRectF(150, 38, 600, 304));
  // Embedded, the editor puts no chrome behind itself.
  EXPECT_EQ(item_->findChild<QQuickItem*>("windowChrome"), nullptr);
}

TEST_F(EditorViewTest, InputIsHeldByPreviewAndConnectionMenu) {
  auto& model = modelOfOneScreen();
  show(EditorView{model, /*previewOnly=*/true}, 580);
  EXPECT_TRUE(part("canvasSlot").isEnabled());
  EXPECT_FALSE(part("panelSlot").isEnabled());

  item_.reset();
  testing::closeWindow(window_);
  show(EditorView{model}, 580);
  model.applyPreviewScreens = model.screens.get();
  for (const char* name : {"canvasSlot", "actionsSlot", "panelSlot"}) EXPECT_FALSE(part(name).isEnabled()) << name;
  model.applyPreviewScreens = std::nullopt;
  for (const char* name : {"canvasSlot", "actionsSlot", "panelSlot"}) EXPECT_TRUE(part(name).isEnabled()) << name;

  auto& activity = DisplayConnectionActivity::shared();
  ASSERT_TRUE(activity.begin());
  EXPECT_FALSE(part("canvasSlot").isEnabled());
  EXPECT_FALSE(part("panelSlot").isEnabled());
  EXPECT_TRUE(part("actionsSlot").isEnabled());
  activity.finish();
  EXPECT_TRUE(part("canvasSlot").isEnabled());
}

TEST_F(EditorViewTest, AFailedApplyShowsTheFirstLineUntilOK) {
  auto environment = this->environment();
  environment.services.apply = [](QuorvaneModel& model, LayoutApplyRequest, ControlContext) -> QCoro::Task<bool> {
    model.error = std::string("첫 줄\n둘째 줄\n셋째 줄");
    co_return false;
  };
  auto& model = modelOfOneScreen(std::move(environment));
  model.dirty = true;
  show(EditorView{model}, 580);
  QQuickItem& alert = part("applyErrorAlert");
  EXPECT_FALSE(alert.isVisible());

  auto* actions = item_->findChild<DisplayLayoutActionsModel*>();
  ASSERT_NE(actions, nullptr);
  actions->apply();
  for (int round = 0; round < 50 && !alert.isVisible(); ++round) testing::drainEvents();
  ASSERT_TRUE(alert.isVisible());
  EXPECT_EQ(part("applyErrorTitle").property("text").toString(), QString("Couldn’t apply the arrangement."));
  EXPECT_EQ(part("applyErrorMessage").property("text").toString(),
            QString::fromStdString(DisplayLayoutActions::errorLine(AppText::message("첫 줄\n둘째 줄\n셋째 줄"))));
  EXPECT_EQ(part("applyErrorMessage").property("textFormat").toInt(), Qt::PlainText);

  QQuickItem& ok = part("applyErrorOK");
  testing::click(*window_, ok.mapToScene(QPointF(ok.width() / 2, ok.height() / 2)));
  testing::drainEvents();
  EXPECT_FALSE(alert.isVisible());
  EXPECT_EQ(item_->property("presentedError").toString(), QString());
}

// A read that failed says why under the canvas, in the user's language, for
// as long as the model's error stands, in the gap above the display settings,
// which stay where they are; the placeholder of a canvas with no display
// stays too, so the failure does not pass for a read under way.
TEST_F(EditorViewTest, TheModelsErrorLineStandsUnderTheCanvasWhileThereIsOne) {
  auto& model = make(false);
  show(EditorView{model}, 580);
  QQuickItem& line = part("modelErrorLine");
  EXPECT_FALSE(line.isVisible());

  const std::string message = "유니버설 컨트롤 배치가 없습니다. 시스템 설정에서 먼저 Mac들을 연결해 주세요.";
  model.error = message;
  testing::drainEvents();
  ASSERT_TRUE(line.isVisible());
  EXPECT_EQ(line.property("text").toString(), QString::fromStdString(AppText::message(message)));
  EXPECT_EQ(line.property("textFormat").toInt(), Qt::PlainText);
  const QRectF shown = placed("modelErrorLine");
  EXPECT_GT(shown.height(), 0);
  EXPECT_GE(shown.top(), 342) << "under the canvas";
  EXPECT_LE(shown.bottom(), placed("panelSlot").top()) << "above the display settings";
  EXPECT_EQ(placed("panelSlot").top(), 342 + 14 + 12);
  EXPECT_TRUE(part("placeholder").isVisible());

  model.error = std::nullopt;
  testing::drainEvents();
  EXPECT_FALSE(line.isVisible());
}

TEST_F(EditorViewTest, TheModelAnimatesOnceTheEditorIsShown) {
  auto& model = modelOfOneScreen();
  auto made = EditorView{model}.make(*loader_, true);
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(model.animationEnabled);
  item_ = std::move(*made);
  window_ = std::make_unique<QQuickWindow>();
  item_->setParentItem(window_->contentItem());
  EXPECT_TRUE(model.animationEnabled);
  EXPECT_EQ(model.reduceMotion, platform::Appearance::system().current().reduceMotion);
  // Nothing is undone when the editor goes.
  item_.reset();
  EXPECT_TRUE(model.animationEnabled);
}

TEST_F(EditorViewTest, TheCanvasHasRoundedCornersInTheWindowBackground) {
  auto& model = modelOfOneScreen();
  for (const bool dark : {true, false}) {
    auto made = EditorView{model}.make(*loader_, dark);
    ASSERT_TRUE(made) << made.error();
    const auto image = OffscreenRendering::grab(**made, QSize(580, 600), Qt::black);
    ASSERT_TRUE(image) << image.error();
    const QRgb background = image->pixel(5, 5);
    // The very corner of the canvas is the window's; its edge's middle is the canvas's.
    EXPECT_EQ(image->pixel(21, 39), background) << dark;
    EXPECT_NE(image->pixel(290, 40), background) << dark;
    EXPECT_NE(image->pixel(22, 190), background) << dark;
  }
  // Drawn without a window of the user's, the chrome set nothing up.
  EXPECT_FALSE(AppBuildScope::standardDefaults().object("compactWindowLayoutVersion"));
}

}  // namespace
}  // namespace tw
