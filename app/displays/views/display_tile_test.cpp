#include "app/displays/views/display_tile.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/displays/views/desktop_preview.hpp"
#include "app/displays/views/display_tile_model.hpp"
#include "app/qml/editor_palette.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/tile_interaction.hpp"
#include "controller/editing/testing_editing.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"

namespace tw {
namespace {

// How far apart two colours are, channel by channel.
int colourDistance(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QImage solid(QColor colour, QSize size = {32, 18}) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// The tiles of Mac "A": its main display and a second one beside it, on a
// canvas at a tenth of their size.
class DisplayTileTest : public testing::EditingTest {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    EditingTest::SetUp();
    loader_ = std::make_unique<QmlViewLoader>();
    desk_ = &editing({main_, second_});
  }
  void TearDown() override {
    items_.clear();
    container_.reset();
    testing::closeWindow(window_);
    EditingTest::TearDown();
  }

  DisplayTile tile(const Screen& screen, Size size = {192, 108}) {
    return DisplayTile{*desk_, desk_->displaySettings(), screen, size, 0.1, false, picture_};
  }

  // Makes `tile` at `position` in the container.
  QQuickItem& place(const DisplayTile& tile, QPointF position = {10, 10}, bool dark = true) {
    if (!container_) container_ = std::make_unique<QQuickItem>();
    auto made = tile.make(*loader_, dark);
    EXPECT_TRUE(made) << made.error();
    items_.push_back(std::move(*made));
    QQuickItem& item = *items_.back();
    item.setParentItem(container_.get());
    item.setPosition(position);
    return item;
  }

  // Shows the container in a window of 600 by 400 points.
  void show() {
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(600, 400);
    container_->setParentItem(window_->contentItem());
    container_->setSize({600, 400});
    window_->show();
    window_->requestActivate();
    testing::drainEvents();
  }

  // The picture of `tile` alone, drawn 10 points inside a canvas of its colour.
  QImage picture(const DisplayTile& tile, bool dark, const std::function<void(QQuickItem&)>& change = {}) {
    QQuickItem& item = place(tile, {10, 10}, dark);
    if (change) change(item);
    auto image = OffscreenRendering::grab(*container_, QSize(int(tile.size.width) + 20, int(tile.size.height) + 20),
                                          canvasColour(dark));
    EXPECT_TRUE(image) << image.error();
    items_.pop_back();
    return image ? image->convertToFormat(QImage::Format_RGB32) : QImage();
  }
  static QColor canvasColour(bool dark) { return dark ? QColor(0x2b, 0x2b, 0x2e) : QColor(0xdc, 0xdc, 0xe0); }

  QPointF centreOf(const QQuickItem& item) const { return item.mapToScene({item.width() / 2, item.height() / 2}); }
  static DisplayTileModel& tileModel(QQuickItem& item) { return *item.findChild<DisplayTileModel*>(); }
  static QQuickItem* child(QQuickItem& item, const char* name) { return item.findChild<QQuickItem*>(name); }
  static bool popoverShown(QQuickItem& item) {
    return item.findChild<QObject*>("popover")->property("visible").toBool();
  }

  Screen main_ = testing::makePrimaryScreen("A", "U1", {0, 0, 1920, 1080});
  Screen second_ = testing::makeScreen("A", "U2", {1920, 0, 1920, 1080});
  QImage picture_ = solid(QColor(40, 60, 200));

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  QuorvaneModel* desk_ = nullptr;
  std::unique_ptr<QQuickWindow> window_;
  std::vector<std::unique_ptr<QQuickItem>> items_;
  std::unique_ptr<QQuickItem> container_;
};

TEST_F(DisplayTileTest, SmallTilesHaveSmallerTextOneTitleLineTighterPaddingAndAThinnerBand) {
  const struct {
    Size size;
    bool small;
    int text, lines, band;
    double horizontal, bottom, spacing;
  } cases[] = {
      {{110, 72}, false, 10, 2, 9, 7, 8, 2},
      {{109.9, 72}, true, 9, 1, 6, 4, 4, 1},
      {{110, 71.9}, true, 9, 1, 6, 4, 4, 1},
  };
  for (const auto& c : cases) {
    const DisplayTile shown = tile(main_, c.size);
    EXPECT_EQ(shown.small(), c.small) << c.size.width << "×" << c.size.height;
    QQuickItem& item = place(shown);
    QQuickItem* title = child(item, "title");
    QQuickItem* stack = child(item, "captionStack");
    EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), c.text);
    EXPECT_EQ(child(item, "macName")->property("font").value<QFont>().pixelSize(), c.text);
    EXPECT_EQ(title->property("maximumLineCount").toInt(), c.lines);
    EXPECT_EQ(stack->property("leftPadding").toDouble(), c.horizontal);
    EXPECT_EQ(stack->property("rightPadding").toDouble(), c.horizontal);
    EXPECT_EQ(stack->property("bottomPadding").toDouble(), c.bottom);
    EXPECT_EQ(stack->property("spacing").toDouble(), c.spacing);
    items_.pop_back();

    // The band, counted in rows of the picture down the tile's middle.
    const QImage image = picture(shown, true);
    int rows = 0;
    while (rows < 20 && image.pixelColor(10 + int(c.size.width / 2), 10 + rows).red() > 150) ++rows;
    EXPECT_EQ(rows, c.band) << c.size.width << "×" << c.size.height;
  }
}

TEST_F(DisplayTileTest, ThePictureShowsTheBandSelectionCornersDragAndConnection) {
  const Size size{192, 108};
  const int middleY = 10 + 54;
  for (const bool dark : {false, true}) {
    const QColor canvas = canvasColour(dark);
    const QColor accent = loader_->palette(dark).accent();
    const QColor pictured(40, 60, 200);

    const QImage mainImage = picture(tile(main_, size), dark);
    const QImage secondImage = picture(tile(second_, size), dark);
    // The main display has the white band at its top, the others none.
    EXPECT_GT(mainImage.pixelColor(106, 14).red(), 180) << dark;
    EXPECT_LT(colourDistance(secondImage.pixelColor(106, 14), pictured), 12) << dark;

    // Unselected: a thin dark line; selected: the accent colour, 2 points wide.
    EXPECT_LT(secondImage.pixelColor(10, middleY).lightness(), secondImage.pixelColor(14, middleY).lightness()) << dark;
    EXPECT_GT(colourDistance(secondImage.pixelColor(10, middleY), accent), 60) << dark;
    desk_->selection = second_.id();
    const QImage selected = picture(tile(second_, size), dark);
    EXPECT_LT(colourDistance(selected.pixelColor(10, middleY), accent), 8) << dark;
    EXPECT_LT(colourDistance(selected.pixelColor(11, middleY), accent), 8) << dark;
    EXPECT_LT(colourDistance(selected.pixelColor(13, middleY), secondImage.pixelColor(13, middleY)), 4) << dark;
    desk_->selection = std::nullopt;

    // The rounded corners show the canvas, not the picture (the shadow
    // darkens the lower ones a little).
    for (const QPoint corner : {QPoint(10, 10), QPoint(201, 10)}) {
      EXPECT_LT(colourDistance(secondImage.pixelColor(corner), canvas), 4) << dark;
    }
    for (const QPoint corner : {QPoint(10, 117), QPoint(201, 117)}) {
      EXPECT_LT(colourDistance(secondImage.pixelColor(corner), canvas), 20) << dark;
    }

    // Dragging dims the caption only: everything above it stays as it was.
    DisplayTile dragged = tile(main_, size);
    dragged.dragging = true;
    const QImage draggedImage = picture(dragged, dark);
    EXPECT_EQ(draggedImage.copy(0, 0, 212, 10 + 70), mainImage.copy(0, 0, 212, 10 + 70)) << dark;
    EXPECT_NE(draggedImage, mainImage) << dark;

    // A remembered display is grey even with a picture; with no picture at
    // all a connected one shows the blue gradient.
    Screen remembered = second_;
    remembered.connected = false;
    const QColor grey = picture(tile(remembered, size), dark).pixelColor(106, 40);
    EXPECT_LT(std::abs(grey.red() - grey.blue()), 6) << dark;
    EXPECT_GT(grey.red(), 60) << dark;
    const QColor blue = picture(tile(second_, size), dark, [](QQuickItem& item) {
                          item.findChild<QObject*>("backdrop")->setProperty("picture", QImage());
                        }).pixelColor(106, 40);
    EXPECT_GT(blue.blue() - blue.red(), 30) << dark;
    EXPECT_GT(colourDistance(blue, pictured), 60) << dark;
  }
}

TEST_F(DisplayTileTest, PressesDragsAndKeysOnTheTileReachTheModel) {
  QQuickItem& item = place(tile(second_), {300, 100});
  show();
  desk_->selection = main_.id();
  desk_->showInspector = true;
  testing::click(*window_, centreOf(item));
  EXPECT_EQ(desk_->selection.get(), std::optional(second_.id()));
  EXPECT_FALSE(desk_->showInspector.get());

  // An arrow key nudges the selection.
  const auto revision = desk_->revision;
  EXPECT_TRUE(testing::keyTaken(*window_, Qt::Key_Down));
  EXPECT_EQ(desk_->revision, revision + 1);
  const Frame before = frameOf(*desk_, second_.id());

  // A drag moves the screen; a rebuild of the tile in the middle of it
  // keeps the press, and the release ends it.
  const QPointF start = centreOf(item);
  testing::sendMouse(*window_, QEvent::MouseButtonPress, start);
  testing::sendMouse(*window_, QEvent::MouseMove, start + QPointF(20, 0));
  EXPECT_FALSE(desk_->dragStart.empty());
  const Frame moved = frameOf(*desk_, second_.id());
  EXPECT_GT(moved.x, before.x);
  DisplayTile rebuilt = tile(second_);
  rebuilt.dragging = true;
  DisplayTile::update(item, rebuilt);
  EXPECT_EQ(child(item, "caption")->opacity(), 0.35);
  testing::sendMouse(*window_, QEvent::MouseMove, start + QPointF(40, 0));
  EXPECT_GT(frameOf(*desk_, second_.id()).x, moved.x);
  testing::sendMouse(*window_, QEvent::MouseButtonRelease, start + QPointF(40, 0));
  EXPECT_TRUE(desk_->dragStart.empty());
  EXPECT_TRUE(desk_->draggingScreenIDs->empty());

  // With the details open an arrow key is not the tile's: no nudge.
  desk_->showInspector = true;
  const auto opened = desk_->revision;
  EXPECT_FALSE(tile(second_).interaction().onNudge(0, 10));
  EXPECT_EQ(desk_->revision, opened);
}

TEST_F(DisplayTileTest, TheDragPointerKeepsTheGrabOffsetFromTheFrameTheDragBeganAt) {
  DisplayTile shown = tile(second_, {200, 100});
  desk_->dragStart[second_.id()] = Frame{100, 50, 1920, 1080};
  EXPECT_EQ(shown.dragPointer({150, 50}), (Point{1560, 590}));
  desk_->dragStart.clear();

  // Without a drag's start the model's frame counts, else the tile's own.
  shown.screen.frame = Frame{0, 0, 10, 10};
  EXPECT_EQ(shown.dragReference(), second_.frame);
  Screen elsewhere = testing::makeScreen("C", "W1", {5, 6, 100, 100});
  EXPECT_EQ(tile(elsewhere).dragReference(), elsewhere.frame);
}

TEST_F(DisplayTileTest, TheAccessibleElementAndItsActionsAndAPresentationOnlyTile) {
  const DisplayTile connected = tile(second_);
  EXPECT_EQ(connected.accessibilityLabel(), "U2");
  EXPECT_EQ(connected.accessibilityValue(), "A");
  Screen remembered = second_;
  remembered.connected = false;
  EXPECT_EQ(tile(remembered).accessibilityLabel(), "Previous display: U2");

  connected.rename();
  EXPECT_EQ(desk_->selection.get(), std::optional(second_.id()));
  EXPECT_TRUE(desk_->showInspector.get());
  connected.activate();
  EXPECT_EQ(desk_->selection.get(), std::optional(second_.id()));
  EXPECT_FALSE(desk_->showInspector.get());

  // Only presented: no interaction layer, no popover and no actions.
  DisplayTile presented = tile(second_);
  presented.presentationOnly = true;
  QQuickItem& item = place(presented, {300, 100});
  show();
  EXPECT_FALSE(item.findChild<InteractionView*>());
  desk_->selection = second_.id();
  desk_->showInspector = true;
  testing::drainEvents();
  EXPECT_FALSE(popoverShown(item));
  EXPECT_FALSE(tileModel(item).inspectorPresented());
  desk_->selection = main_.id();
  presented.rename();
  presented.activate();
  testing::click(*window_, centreOf(item));
  EXPECT_EQ(desk_->selection.get(), std::optional(main_.id()));
  EXPECT_TRUE(desk_->showInspector.get());

  // A tile that takes input has the layer.
  QQuickItem& active = place(connected, {10, 100});
  EXPECT_TRUE(active.findChild<InteractionView*>());
}

TEST_F(DisplayTileTest, TheDetailsOpenOnOneTileAtATimeAndEveryDismissalClosesThem) {
  Screen desk = main_;
  desk.name = "<b>Desk</b>";
  desk_->screens = {desk, second_};
  QQuickItem& first = place(tile(desk), {20, 100});
  QQuickItem& other = place(tile(second_), {300, 100});
  show();
  // Names are shown as they are.
  EXPECT_EQ(child(first, "title")->property("text").toString(), "<b>Desk</b>");
  EXPECT_EQ(child(first, "title")->property("textFormat").toInt(), 0);  // Text.PlainText

  testing::doubleClick(*window_, centreOf(first));
  testing::drainEvents();
  EXPECT_TRUE(desk_->showInspector.get());
  EXPECT_TRUE(popoverShown(first));
  EXPECT_TRUE(tileModel(first).details());
  EXPECT_FALSE(popoverShown(other));

  testing::doubleClick(*window_, centreOf(other));
  testing::drainEvents();
  EXPECT_EQ(desk_->selection.get(), std::optional(second_.id()));
  EXPECT_FALSE(popoverShown(first));
  EXPECT_FALSE(tileModel(first).details());
  EXPECT_TRUE(popoverShown(other));

  testing::pressKey(*window_, Qt::Key_Escape);
  testing::drainEvents();
  EXPECT_FALSE(desk_->showInspector.get());
  EXPECT_FALSE(popoverShown(other));

  // A click outside closes them too.
  testing::doubleClick(*window_, centreOf(other));
  testing::drainEvents();
  ASSERT_TRUE(popoverShown(other));
  testing::click(*window_, {590, 390});
  testing::drainEvents();
  EXPECT_FALSE(desk_->showInspector.get());
  EXPECT_FALSE(popoverShown(other));
}

class DesktopPreviewTest : public testing::SimMacTest {};

TEST_F(DesktopPreviewTest, TheDesktopPictureElseTheSystemDefaultReadByContent) {
  const auto gui = testing::guiApplicationForTest();
  const auto fallback = platform::macPath(DesktopPreview::fallbackPath, home());
  ASSERT_TRUE(fallback);
  // The simulated Mac's default: a warm sky over dark hills.
  const QImage standard = DesktopPreview::read({}, *fallback);
  ASSERT_EQ(standard.size(), QSize(160, 100));
  EXPECT_GT(standard.pixelColor(80, 2).red(), standard.pixelColor(80, 2).blue());
  EXPECT_LT(standard.pixelColor(80, 98).lightness(), 60);

  // The user's picture comes first, whatever its name says.
  const std::string chosen = home() + "/chosen.heic";
  ASSERT_TRUE(solid(QColor(200, 40, 160)).save(QString::fromStdString(chosen), "PNG"));
  platform::AppearanceSettings settings;
  settings.desktopPicture = chosen;
  EXPECT_EQ(DesktopPreview::read(settings, *fallback).pixelColor(1, 1), QColor(200, 40, 160));

  settings.desktopPicture = home() + "/missing.heic";
  EXPECT_EQ(DesktopPreview::read(settings, *fallback).size(), QSize(160, 100));
  EXPECT_TRUE(DesktopPreview::read(settings, home() + "/none.heic").isNull());

  // Read once for the process.
  EXPECT_EQ(&DesktopPreview::image(), &DesktopPreview::image());
}

}  // namespace
}  // namespace tw
