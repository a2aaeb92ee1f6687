#include <gtest/gtest.h>

#include <QDir>
#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include "controller/editor/editor_window_layout.hpp"
#include "app/qml/editor_view.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/screen_details.hpp"
#include "app/qml/screen_details_model.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/window_chrome.hpp"
#include "controller/model/testing_model.hpp"

namespace tw {
namespace {

class QmlViewsTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    ModelTest::SetUp();
    loader_ = std::make_unique<QmlViewLoader>();
  }

  // Two displays of one Mac side by side, the first one selected.
  QuorvaneModel& modelOfTwoScreens() {
    auto& model = make();
    model.screens = {testing::makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080}),
                     testing::makeScreen("mac-a", "A2", Frame{1920, 0, 1920, 1080})};
    model.selection = model.screens->front().id();
    return model;
  }


  // A tile's blue gradient, told apart from the grey canvas and window.
  static bool bluish(QRgb pixel) { return qBlue(pixel) - qRed(pixel) > 50; }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
};

TEST_F(QmlViewsTest, EveryViewOfTheProgramCompiles) {
  const auto files = QDir(":/tarnwick/qml").entryList({"*.qml"}, QDir::Files);
  for (const char* name : {"EditorView.qml", "ScreenDetails.qml", "WindowChrome.qml"}) EXPECT_TRUE(files.contains(name));
  for (const auto& file : files) {
    QQmlComponent component(&loader_->engine(), QmlViewLoader::url(file.chopped(4)));
    EXPECT_TRUE(component.isReady()) << file.toStdString() << ": " << component.errorString().toStdString();
  }
  const auto missing = loader_->make("NoSuchView");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("NoSuchView.qml"), std::string::npos) << missing.error();
}

TEST_F(QmlViewsTest, TheEditorDrawsTheScreensOfTheModelAndFollowsThem) {
  auto& model = modelOfTwoScreens();
  auto item = EditorView{model}.make(*loader_, /*dark=*/true);
  ASSERT_TRUE(item) << item.error();
  const QSize size(EditorWindowLayout::size.width, EditorWindowLayout::size.height);
  auto image = OffscreenRendering::grab(**item, size, Qt::black);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->size(), size);
  EXPECT_GT(testing::distinctColours(*image), 2);
  // The two tiles fill the middle band of the canvas, left and right of its centre.
  EXPECT_TRUE(bluish(image->pixel(165, 150)));
  EXPECT_TRUE(bluish(image->pixel(415, 150)));
  EXPECT_FALSE(bluish(image->pixel(26, 26)));

  model.screens = {model.screens->front()};
  EXPECT_EQ((*item)->property("screens").toList().size(), 1);
  image = OffscreenRendering::grab(**item, size, Qt::black);
  ASSERT_TRUE(image);
  // One display alone is fitted to the canvas's height, around its centre.
  EXPECT_TRUE(bluish(image->pixel(290, 150)));
  EXPECT_FALSE(bluish(image->pixel(40, 150)));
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

TEST_F(QmlViewsTest, TheChromeDrawsNothing) {
  auto& model = make();
  auto item = WindowChrome{model, false, true}.make(*loader_);
  ASSERT_TRUE(item) << item.error();
  EXPECT_TRUE((*item)->property("combined").toBool());
  EXPECT_TRUE((*item)->childItems().isEmpty());
}

}  // namespace
}  // namespace tw
