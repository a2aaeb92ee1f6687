#include <gtest/gtest.h>

#include <QDir>
#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include "controller/editor/editor_window_layout.hpp"
#include "app/displays/views/editor_view.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/displays/views/quorvane_canvas.hpp"
#include "app/displays/views/screen_details.hpp"
#include "app/displays/views/screen_details_model.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/testing_view_model.hpp"

namespace tw {
namespace {

class QmlViewsTest : public testing::ViewModelTest {
 protected:

  // Two displays of one Mac side by side, the first one selected.
  QuorvaneModel& modelOfTwoScreens() {
    auto& model = make();
    model.screens = {testing::makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080}),
                     testing::makeScreen("mac-a", "A2", Frame{1920, 0, 1920, 1080})};
    model.selection = model.screens->front().id();
    return model;
  }

};

TEST_F(QmlViewsTest, EveryViewOfTheProgramCompiles) {
  const auto files = QDir(":/tarnwick/qml/Tarnwick").entryList({"*.qml"}, QDir::Files);
  for (const char* name : {"EditorView.qml", "ScreenDetails.qml"}) EXPECT_TRUE(files.contains(name));
  for (const auto& file : files) {
    QQmlComponent component(&loader_->engine(), QmlViewLoader::url(file.chopped(4)));
    EXPECT_TRUE(component.isReady()) << file.toStdString() << ": " << component.errorString().toStdString();
  }
  const auto missing = loader_->make("NoSuchView");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("NoSuchView.qml"), std::string::npos) << missing.error();
}

TEST_F(QmlViewsTest, TheEditorShowsTheCanvasOfTheModelAndFollowsIt) {
  auto& model = modelOfTwoScreens();
  model.fit();
  auto item = EditorView{model}.make(*loader_, /*dark=*/true);
  ASSERT_TRUE(item) << item.error();
  const QSize size(EditorWindowLayout::size.width, EditorWindowLayout::size.height);
  auto image = OffscreenRendering::grab(**item, size, Qt::black);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->size(), size);
  EXPECT_GT(testing::distinctColours(*image), 2);
  // The canvas holds one tile per screen, and the layout actions stand over it.
  auto* canvas = (*item)->findChild<QuorvaneCanvasView*>("canvasView");
  ASSERT_NE(canvas, nullptr);
  QQuickItem* first = canvas->slotItem("edid:mac-a:A1");
  QQuickItem* second = canvas->slotItem("edid:mac-a:A2");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->objectName(), "canvas-mac-a/A1");
  EXPECT_NE((*item)->findChild<QQuickItem*>("apply"), nullptr);
  // The two tiles lie left and right of the canvas's centre.
  const auto centreX = [&](QQuickItem* tile) { return tile->mapToItem(item->get(), {tile->width() / 2, 0}).x(); };
  EXPECT_LT(centreX(first), 290);
  EXPECT_GT(centreX(second), 290);

  model.screens = {model.screens->front()};
  testing::drainEvents();
  EXPECT_EQ(canvas->slotItem("edid:mac-a:A2"), nullptr);
  EXPECT_NE(canvas->slotItem("edid:mac-a:A1"), nullptr);
}

TEST_F(QmlViewsTest, TheLightAndDarkAppearancesDiffer) {
  auto& model = modelOfTwoScreens();
  auto dark = EditorView{model}.make(*loader_, true);
  auto light = EditorView{model}.make(*loader_, false);
  ASSERT_TRUE(dark && light);
  const QSize size(EditorWindowLayout::size.width, EditorWindowLayout::size.height);
  const auto darkImage = OffscreenRendering::grab(**dark, size, Qt::black);
  const auto lightImage = OffscreenRendering::grab(**light, size, Qt::black);
  ASSERT_TRUE(darkImage && lightImage);
  EXPECT_LT(qGray(darkImage->pixel(4, 4)), 64);
  EXPECT_GT(qGray(lightImage->pixel(4, 4)), 192);
}

TEST_F(QmlViewsTest, TheDetailsPanelNamesItsDisplayAndFollowsRenames) {
  auto& model = modelOfTwoScreens();
  auto screen = model.screens->back();
  screen.hardware = DisplayHardware{.widthMM = 597, .heightMM = 336, .pixelWidth = 3840, .pixelHeight = 2160};
  auto item = ScreenDetails{model, screen}.make(*loader_, true);
  ASSERT_TRUE(item) << item.error();
  auto* details = (*item)->findChild<ScreenDetailsModel*>();
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->macName(), "mac-a");
  const auto image = OffscreenRendering::grab(**item, QSize(ScreenDetails::width, ScreenDetails::height), Qt::black);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QSize(290, 175));
  EXPECT_GT(testing::distinctColours(*image), 2);

  // Names are often Korean: the drawing needs a font with Hangul.
  EXPECT_FALSE(QFontDatabase::families(QFontDatabase::Korean).isEmpty());
  model.aliases = {{screen.physicalID, "작업 화면"}};
  EXPECT_EQ(details->title(), QString("작업 화면"));
}

}  // namespace
}  // namespace tw
