#include "app/qml/tile_interaction.hpp"

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <memory>
#include <string>
#include <vector>

#include "app/qml/empty_canvas_view.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "base/scope_exit.hpp"
#include "connection_menu/display_connection_activity.hpp"
#include "controller/editing/testing_editing.hpp"

namespace tw {
namespace {

// The process's connection menu is being driven until the guard ends.
[[nodiscard]] auto busyConnectionMenu() {
  EXPECT_TRUE(DisplayConnectionActivity::shared().begin());
  return ScopeExit([] { DisplayConnectionActivity::shared().finish(); });
}

// One interaction layer of 200 by 100 points at (50, 40) in a shown window,
// its callbacks written down as they come.
class TileInteractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(400, 300);
    view_ = new InteractionView(window_->contentItem());
    view_->setPosition({50, 40});
    view_->setSize({200, 100});
    view_->setCallbacks(recording());
    window_->show();
    window_->requestActivate();
    testing::drainEvents();
  }
  void TearDown() override { testing::closeWindow(window_); }

  TileInteraction recording() {
    return {[this] { log_.push_back("select"); }, [this] { log_.push_back("details"); },
            [this](Size translation, Point pointer) {
              log_.push_back("drag");
              drags_.push_back({translation, pointer});
            },
            [this] { log_.push_back("end"); },
            [this](double dx, double dy) {
              log_.push_back("nudge");
              nudges_.push_back({dx, dy});
              return nudgeHandled_;
            }};
  }

  // A point of the view, in its own coordinates, in the window.
  static QPointF at(double x, double y) { return {50 + x, 40 + y}; }
  void mouse(QEvent::Type type, double x, double y) { testing::sendMouse(*window_, type, at(x, y)); }

  struct Drag {
    Size translation;
    Point pointer;
    friend bool operator==(const Drag&, const Drag&) = default;
  };
  using Log = std::vector<std::string>;

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QQuickWindow> window_;
  InteractionView* view_ = nullptr;
  Log log_;
  std::vector<Drag> drags_;
  std::vector<Size> nudges_;
  bool nudgeHandled_ = true;
};

TEST_F(TileInteractionTest, ADragStartsAtThreeWindowPointsAndIsReportedToItsRelease) {
  mouse(QEvent::MouseButtonPress, 20, 30);
  EXPECT_EQ(log_, Log{"select"});
  EXPECT_TRUE(view_->hasActiveFocus());
  EXPECT_EQ(view_->origin(), std::optional(at(20, 30)));
  EXPECT_EQ(view_->grabPoint(), std::optional(QPointF(20, 30)));

  mouse(QEvent::MouseMove, 22.9, 30);
  EXPECT_EQ(log_, Log{"select"});
  EXPECT_FALSE(view_->dragging());
  // Exactly the threshold starts the drag with the whole translation; once
  // started, steps back within it are reported too.
  mouse(QEvent::MouseMove, 20, 33);
  mouse(QEvent::MouseMove, 21, 30);
  EXPECT_TRUE(view_->dragging());
  EXPECT_EQ(drags_, (std::vector<Drag>{{{0, 3}, {20, 33}}, {{1, 0}, {21, 30}}}));
  mouse(QEvent::MouseButtonRelease, 21, 30);
  EXPECT_EQ(log_, (Log{"select", "drag", "drag", "end"}));
  EXPECT_FALSE(view_->dragging());
  EXPECT_FALSE(view_->origin());

  // A release without a started drag calls nothing.
  log_.clear();
  testing::click(*window_, at(5, 5));
  EXPECT_EQ(log_, Log{"select"});

  // A callback may replace the callbacks while it runs: the tile is rebuilt
  // by what it changes.
  log_.clear();
  view_->setCallbacks(TileInteraction{.onSelect = [this, word = std::string(40, 'x')] {
    view_->setCallbacks(recording());
    log_.push_back(word);
  }});
  testing::click(*window_, at(5, 5));
  EXPECT_EQ(log_, Log{std::string(40, 'x')});

  // The tile's next update replaces every callback.
  log_.clear();
  view_->setCallbacks(TileInteraction{.onSelect = [this] { log_.push_back("new select"); }});
  mouse(QEvent::MouseButtonPress, 20, 30);
  mouse(QEvent::MouseMove, 30, 30);
  mouse(QEvent::MouseButtonRelease, 30, 30);
  EXPECT_EQ(log_, Log{"new select"});
}

TEST_F(TileInteractionTest, TheSecondPressOfADoubleClickOpensTheDetailsAndAThirdIsAPlainPress) {
  testing::doubleClick(*window_, at(20, 30));
  EXPECT_EQ(log_, (Log{"select", "select", "details"}));
  EXPECT_FALSE(view_->origin());
  // No press is tracked after the double click: moving drags nothing.
  mouse(QEvent::MouseMove, 40, 30);

  mouse(QEvent::MouseButtonPress, 20, 30);
  mouse(QEvent::MouseMove, 40, 30);
  mouse(QEvent::MouseButtonRelease, 40, 30);
  EXPECT_EQ(log_, (Log{"select", "select", "details", "select", "drag", "end"}));
}

TEST_F(TileInteractionTest, WhileTheConnectionMenuIsDrivenTheTileTakesNoInput) {
  {
    const auto busy = busyConnectionMenu();
    mouse(QEvent::MouseButtonPress, 20, 30);
    mouse(QEvent::MouseMove, 40, 30);
    mouse(QEvent::MouseButtonRelease, 40, 30);
    testing::doubleClick(*window_, at(20, 30));
    EXPECT_TRUE(log_.empty());
    EXPECT_FALSE(view_->hasActiveFocus());
  }

  // A drag under way when the menu becomes busy ends silently at the release.
  mouse(QEvent::MouseButtonPress, 20, 30);
  mouse(QEvent::MouseMove, 40, 30);
  {
    const auto busy = busyConnectionMenu();
    mouse(QEvent::MouseMove, 60, 30);
    // Keys are swallowed, not passed on.
    EXPECT_TRUE(testing::keyTaken(*window_, Qt::Key_Left));
    EXPECT_TRUE(testing::keyTaken(*window_, Qt::Key_A));
    mouse(QEvent::MouseButtonRelease, 60, 30);
  }
  EXPECT_EQ(log_, (Log{"select", "drag"}));
  EXPECT_FALSE(view_->dragging());
  EXPECT_FALSE(view_->origin());
}

TEST_F(TileInteractionTest, ArrowKeysNudgeUnlessCommandOptionOrControlIsHeld) {
  testing::click(*window_, at(20, 30));
  ASSERT_TRUE(view_->hasActiveFocus());
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool nudged;
    Size step;
  } cases[] = {
      {Qt::Key_Left, Qt::NoModifier, true, {-10, 0}},
      {Qt::Key_Right, Qt::NoModifier, true, {10, 0}},
      {Qt::Key_Down, Qt::NoModifier, true, {0, 10}},
      {Qt::Key_Up, Qt::NoModifier, true, {0, -10}},
      {Qt::Key_Left, Qt::ShiftModifier, true, {-10, 0}},
      {Qt::Key_Up, Qt::ShiftModifier | Qt::KeypadModifier, true, {0, -10}},
      // Command, Option and Control as Qt maps them.
      {Qt::Key_Left, Qt::ControlModifier, false, {}},
      {Qt::Key_Left, Qt::AltModifier, false, {}},
      {Qt::Key_Left, Qt::MetaModifier, false, {}},
      {Qt::Key_A, Qt::NoModifier, false, {}},
  };
  for (const auto& c : cases) {
    nudges_.clear();
    EXPECT_EQ(testing::keyTaken(*window_, c.key, c.modifiers), c.nudged) << c.key << " " << c.modifiers;
    EXPECT_EQ(nudges_, c.nudged ? std::vector<Size>{c.step} : std::vector<Size>{}) << c.key << " " << c.modifiers;
  }

  // A nudge the tile declines, or no callback, passes the key on.
  nudgeHandled_ = false;
  EXPECT_FALSE(testing::keyTaken(*window_, Qt::Key_Right));
  EXPECT_EQ(nudges_.size(), 1u);
  view_->setCallbacks({});
  EXPECT_FALSE(testing::keyTaken(*window_, Qt::Key_Right));
}

// The bottom layer of a canvas of 400 by 300 points over a model whose two
// Macs stand apart, so that a tidy moves one of them.
class EmptyCanvasTest : public testing::EditingTest {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    EditingTest::SetUp();
    loader_ = std::make_unique<QmlViewLoader>();
    desk_ = &editing({testing::makePrimaryScreen("A", "U1", {0, 0, 100, 100}),
                       testing::makePrimaryScreen("B", "V1", {0, 300, 100, 100})});
    desk_->selection = std::string("A/U1");
    auto made = loader_->make("EmptyCanvas", {{"model", QVariant::fromValue<QObject*>(desk_)}});
    ASSERT_TRUE(made) << made.error();
    item_ = std::move(*made);
    view_ = qobject_cast<EmptyCanvasView*>(item_.get());
    ASSERT_TRUE(view_);
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(400, 300);
    item_->setParentItem(window_->contentItem());
    item_->setSize({400, 300});
    window_->show();
    testing::drainEvents();
  }
  void TearDown() override {
    item_.reset();
    testing::closeWindow(window_);
    EditingTest::TearDown();
  }

  QObject* historyItem() const { return item_->findChild<QObject*>("historyItem"); }
  bool menuShown() const { return item_->findChild<QObject*>("historyMenu")->property("visible").toBool(); }
  void closeMenu() {
    QMetaObject::invokeMethod(item_->findChild<QObject*>("historyMenu"), "close");
    testing::drainEvents();
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> item_;
  EmptyCanvasView* view_ = nullptr;
  QuorvaneModel* desk_ = nullptr;
};

TEST_F(EmptyCanvasTest, OnlyAStillPlainClickInsideTidiesTheDraftAndTheSelectionStays) {
  using Type = QEvent::Type;
  const struct {
    const char* name;
    std::vector<std::pair<Type, QPointF>> events;
    Qt::KeyboardModifiers modifiers;
    bool tidies;
  } cases[] = {
      {"still click", {{Type::MouseButtonPress, {200, 150}}, {Type::MouseButtonRelease, {200, 150}}}, {}, true},
      {"moved under the tolerance",
       {{Type::MouseButtonPress, {200, 150}}, {Type::MouseMove, {202.9, 150}}, {Type::MouseButtonRelease, {202.9, 150}}},
       {}, true},
      {"moved away and back",
       {{Type::MouseButtonPress, {200, 150}}, {Type::MouseMove, {200, 153}}, {Type::MouseButtonRelease, {200, 150}}},
       {}, false},
      {"released at the tolerance", {{Type::MouseButtonPress, {200, 150}}, {Type::MouseButtonRelease, {203, 150}}}, {},
       false},
      {"control-click", {{Type::MouseButtonPress, {200, 150}}, {Type::MouseButtonRelease, {200, 150}}},
       Qt::MetaModifier, false},
  };
  for (const auto& c : cases) {
    const auto before = desk_->screens.get();
    const auto revision = desk_->revision;
    for (const auto& [type, point] : c.events) testing::sendMouse(*window_, type, point, Qt::LeftButton, c.modifiers);
    EXPECT_EQ(desk_->revision, revision + (c.tidies ? 1 : 0)) << c.name;
    EXPECT_EQ(desk_->screens.get() != before, c.tidies) << c.name;
    EXPECT_EQ(desk_->selection.get(), std::optional<std::string>("A/U1")) << c.name;
    EXPECT_FALSE(view_->origin()) << c.name;
    if (menuShown()) closeMenu();
    desk_->screens = before;
  }
}

TEST_F(EmptyCanvasTest, TheMenuItemShowsTheStateAndIsDisabledWhileTheArrangementCannotChange) {
  using Item = EmptyCanvasView::MenuItem;
  EXPECT_EQ(view_->menu(), (Item{false, true}));
  const struct {
    const char* name;
    std::function<void()> set;
    std::function<void()> undo;
    Item item;
  } cases[] = {
      {"shown", [this] { desk_->showsRememberedDisplays = true; },
       [this] { desk_->showsRememberedDisplays = false; }, {true, true}},
      {"dirty", [this] { desk_->dirty = true; }, [this] { desk_->dirty = false; }, {false, false}},
      {"editing locked", [this] { desk_->busy = true; }, [this] { desk_->busy = false; }, {false, false}},
      {"dragging", [this] { desk_->dragStart["A/U1"] = Frame{}; }, [this] { desk_->dragStart.clear(); },
       {false, false}},
  };
  for (const auto& c : cases) {
    c.set();
    EXPECT_EQ(view_->menu(), c.item) << c.name;
    // The view shows the item in that state, from a right click and from a
    // Control-click alike.
    for (const bool control : {false, true}) {
      testing::sendMouse(*window_, QEvent::MouseButtonPress, {100, 100}, control ? Qt::LeftButton : Qt::RightButton,
                         control ? Qt::MetaModifier : Qt::NoModifier);
      testing::sendMouse(*window_, QEvent::MouseButtonRelease, {100, 100}, control ? Qt::LeftButton : Qt::RightButton,
                         control ? Qt::MetaModifier : Qt::NoModifier);
      testing::drainEvents();
      ASSERT_TRUE(menuShown()) << c.name;
      EXPECT_EQ(historyItem()->property("checked").toBool(), c.item.checked) << c.name;
      EXPECT_EQ(historyItem()->property("enabled").toBool(), c.item.enabled) << c.name;
      EXPECT_EQ(historyItem()->property("text").toString(), "Show Previous Displays");
      closeMenu();
    }
    c.undo();
  }

  // Choosing the item shows the previous displays.
  testing::sendMouse(*window_, QEvent::MouseButtonPress, {100, 100}, Qt::RightButton);
  testing::drainEvents();
  QMetaObject::invokeMethod(historyItem(), "triggered");
  EXPECT_TRUE(desk_->showsRememberedDisplays.get());
}

TEST_F(EmptyCanvasTest, NoTidyAndNoMenuWhileBusyPresentingOrWithoutTheModel) {
  const auto untouched = [this](const char* name) {
    const auto revision = desk_ ? desk_->revision : 0;
    testing::click(*window_, {200, 150});
    testing::sendMouse(*window_, QEvent::MouseButtonPress, {200, 150}, Qt::RightButton);
    testing::drainEvents();
    EXPECT_FALSE(menuShown()) << name;
    EXPECT_FALSE(view_->menu()) << name;
    view_->toggleHistory();
    if (desk_) {
      EXPECT_EQ(desk_->revision, revision) << name;
      EXPECT_FALSE(desk_->showsRememberedDisplays.get()) << name;
    }
  };
  {
    const auto busy = busyConnectionMenu();
    untouched("busy");
  }
  desk_->connectionPreviewScreens = desk_->screens.get();
  untouched("presenting");
  desk_->connectionPreviewScreens = std::nullopt;

  // The view holds the model weakly.
  desk_ = nullptr;
  model_.reset();
  untouched("no model");
}

}  // namespace
}  // namespace tw
