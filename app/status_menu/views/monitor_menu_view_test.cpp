#include <gtest/gtest.h>

#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/permissions/permission_text.hpp"
#include "app/status_menu/views/monitor_menu.hpp"
#include "app/status_menu/views/monitor_menu_rows.hpp"
#include "app/status_menu/views/monitor_menu_windows.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/testing_korean_texts.hpp"
#include "bundle/app_text.hpp"
#include "monitors/monitor_controls.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

constexpr const char* kStudio = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
constexpr const char* kBuiltIn = "0C1D2E3F-0000-1111-2222-333344445555";

MonitorControlState monitorRow(std::string id, double brightness,
                               MonitorBrightnessMethod method = MonitorBrightnessMethod::ddc,
                               std::optional<std::string> title = std::nullopt, std::string name = "Studio Display") {
  MonitorControlState row;
  row.id = std::move(id);
  row.displayID = 2;
  row.name = std::move(name);
  row.brightness = brightness;
  row.method = method;
  row.title = std::move(title);
  return row;
}

std::string text(const char* key) { return AppText::string(key); }

class MonitorMenuViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    loader_ = std::make_unique<QmlViewLoader>();
    controls_ = std::make_unique<MonitorControls>(clock_);
    controls_->rotateScreen = [this](DisplayRotationAction action, std::optional<int64_t> degrees) {
      rotations_.push_back({action, degrees});
    };
    controls_->sleepDisplays = [this](bool all) -> MonitorControls::Result<void> {
      sleeps_.push_back(all);
      co_return Expected<void, MonitorError>();
    };
    controls_->showSettings = [this] { calls_.push_back("settings"); };
    controls_->showPermissions = [this] { calls_.push_back("permissions"); };
    controls_->quit = [this] { calls_.push_back("quit"); };
  }
  void TearDown() override {
    item_.reset();
    testing::closeWindow(window_);
  }

  QQuickItem& make(bool standalone = false) {
    item_.reset();
    auto made = MonitorMenuContent::make(*loader_, *controls_, MonitorMenuContent::ColorScheme::dark, standalone);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    item_ = std::move(*made);
    return *item_;
  }
  // The view shown in a window, as the popover holds it.
  void show() {
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(340, 800);
    item_->setParentItem(window_->contentItem());
    window_->show();
    testing::drainEvents();
  }

  std::vector<QQuickItem*> findAll(const QString& name) const {
    std::vector<QQuickItem*> found;
    std::function<void(QQuickItem*)> down = [&](QQuickItem* item) {
      if (item->objectName() == name) found.push_back(item);
      for (QQuickItem* child : item->childItems()) down(child);
    };
    down(item_.get());
    return found;
  }
  QQuickItem* find(const QString& name) const {
    auto found = findAll(name);
    return found.empty() ? nullptr : found.front();
  }
  // Lays out what changed now, as the next frame would: positioners and
  // layouts arrange their children when they are polished.
  void layOut() const {
    testing::drainEvents();
    std::function<void(QQuickItem*)> down = [&](QQuickItem* item) {
      item->ensurePolished();
      for (QQuickItem* child : item->childItems()) down(child);
    };
    down(item_.get());
  }
  // Items shown: visible and with room.
  bool shown(const char* name) const {
    QQuickItem* item = find(name);
    return item && item->isVisible();
  }
  std::string textOf(QQuickItem* item) const { return item->property("text").toString().toStdString(); }
  std::string accessible(QQuickItem* item, const char* property) const {
    return QQmlProperty(item, QString("Accessible.") + property, qmlContext(item)).read().toString().toStdString();
  }
  std::string toolTip(QQuickItem* item) const {
    return QQmlProperty(item, "ToolTip.text", qmlContext(item)).read().toString().toStdString();
  }
  // The rotation menu's items, in order.
  std::vector<QObject*> menuItems() const {
    QObject* menu = item_->findChild<QObject*>("rotationItems");
    EXPECT_TRUE(menu);
    std::vector<QObject*> items;
    const int count = menu->property("count").toInt();
    for (int index = 0; index < count; ++index) {
      QQuickItem* entry = nullptr;
      QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, index));
      items.push_back(entry);
    }
    return items;
  }
  void clickOn(QQuickItem* target) {
    testing::click(*window_, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)));
    testing::drainEvents();
  }
  QPointF sliderPoint(QQuickItem* slider, double fraction) const {
    return slider->mapToScene(QPointF(slider->width() * fraction, slider->height() / 2));
  }
  bool editing(const char* id) const { return controls_->editing.contains(MonitorControls::brightnessKey(id)); }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  platform::ManualClock clock_;
  std::unique_ptr<MonitorControls> controls_;
  std::unique_ptr<QQuickItem> item_;
  std::unique_ptr<QQuickWindow> window_;
  std::vector<std::pair<DisplayRotationAction, std::optional<int64_t>>> rotations_;
  std::vector<bool> sleeps_;
  std::vector<std::string> calls_;
};

TEST_F(MonitorMenuViewTest, TheEmptyLineTellsLoadingFromNoDisplays) {
  make();
  struct Case {
    bool refreshing;
    std::vector<MonitorControlState> rows;
    std::optional<std::string> line;
  };
  for (const auto& c : std::vector<Case>{{true, {}, text("Loading displays…")},
                                         {false, {}, text("No displays connected")},
                                         {true, {monitorRow(kStudio, 0.5)}, std::nullopt},
                                         {false, {monitorRow(kStudio, 0.5)}, std::nullopt}}) {
    controls_->refreshing = c.refreshing;
    controls_->monitors = c.rows;
    EXPECT_EQ(shown("emptyLine"), c.line.has_value()) << c.refreshing << c.rows.size();
    if (c.line) {
      EXPECT_EQ(textOf(find("emptyLine")), *c.line);
    }
    EXPECT_EQ(findAll("monitorRow").size(), c.rows.size());
  }
}

TEST_F(MonitorMenuViewTest, TheContentIsThreeHundredFortyWideAndTheListScrollsPastThreeHundredEighty) {
  make();
  show();
  EXPECT_EQ(item_->position(), QPointF(0, 0));
  EXPECT_EQ(item_->width(), MonitorMenuContent::width);
  const double emptyHeight = item_->height();
  EXPECT_GT(emptyHeight, 0);
  QQuickItem* list = find("list");
  for (QQuickItem* line : findAll("dividerLine")) {
    EXPECT_EQ(line->mapToItem(item_.get(), QPointF(0, 0)).x(), 18);
    EXPECT_EQ(line->width(), 340 - 36);
  }

  std::vector<MonitorControlState> rows;
  double last = list->height();
  bool capped = false;
  for (int index = 0; index < 12; ++index) {
    rows.push_back(monitorRow("ROW-" + std::to_string(index), 0.5));
    controls_->monitors = rows;
    layOut();
    EXPECT_EQ(item_->implicitWidth(), 340);
    EXPECT_LE(list->height(), MonitorMenuContent::listHeightLimit);
    EXPECT_GE(list->height(), last);
    last = list->height();
    if (list->property("contentHeight").toDouble() > MonitorMenuContent::listHeightLimit) capped = true;
  }
  ASSERT_TRUE(capped);
  EXPECT_EQ(list->height(), MonitorMenuContent::listHeightLimit);
  EXPECT_TRUE(list->property("interactive").toBool());
  // The root follows its fitting height.
  EXPECT_EQ(item_->height(), item_->implicitHeight());
  EXPECT_GT(item_->height(), emptyHeight);

  // The standalone form is a glass tile of the same size with corners of 22.
  QQuickItem& glass = make(true);
  glass.setParentItem(window_->contentItem());
  layOut();
  EXPECT_EQ(glass.width(), 340);
  EXPECT_EQ(glass.height(), find("view")->height());
  EXPECT_EQ(find("glass")->property("radius").toDouble(), 22);
}

TEST_F(MonitorMenuViewTest, ThePopoverWindowFollowsItsContentAsRowsAndTheErrorLineArrive) {
  // Opened before the first read, as a failure shown at the agent's start
  // opens it: the window is first sized without rows.
  MonitorMenuWindows windows(*controls_, {}, loader_.get());
  windows.showPopover({600, 0, 30, 22});
  QQuickWindow* popover = windows.popover();
  QQuickItem* content = windows.popoverContent();
  ASSERT_NE(content, nullptr);
  const int empty = popover->height();

  // Nothing tells the windows of these changes; they see them in their
  // content once it is laid out, as it is for the next frame.
  controls_->monitors = {monitorRow(kStudio, 0.5), monitorRow(kBuiltIn, 0.3, MonitorBrightnessMethod::native)};
  controls_->setError("power", std::string("화면을 끄지 못했습니다."));
  (void)popover->grabWindow();
  testing::drainEvents();
  EXPECT_GT(popover->height(), empty);
  EXPECT_EQ(popover->height(), static_cast<int>(std::ceil(content->implicitHeight())));
  EXPECT_EQ(popover->width(), MonitorMenuContent::width);
  EXPECT_EQ(content->height(), popover->height());
  // The footer lies whole inside the window, under the error line.
  for (const char* name : {"errorLine", "footer"}) {
    SCOPED_TRACE(name);
    auto* item = content->findChild<QQuickItem*>(name);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());
    EXPECT_LE(item->mapToItem(content, QPointF(0, item->height())).y(), popover->height());
  }
  windows.closePopover();
}

TEST_F(MonitorMenuViewTest, ARowShowsItsTitleOrNameAndItsMethodAndLevel) {
  make();
  struct Case {
    MonitorControlState row;
    std::string title;
    std::string tip;
    bool enabled;
  };
  const std::string longTitle(400, 'W');
  for (const auto& c : std::vector<Case>{
           {monitorRow(kStudio, 0.5, MonitorBrightnessMethod::native, std::nullopt, "Built-in"), "Built-in",
            text("Brightness"), true},
           {monitorRow(kStudio, 0.5, MonitorBrightnessMethod::ddc, std::string("Desk")), "Desk",
            text("Monitor brightness"), true},
           {monitorRow(kStudio, 0.5, MonitorBrightnessMethod::software), "Studio Display",
            text("Software dimming. Backlight stays on."), true},
           {monitorRow(kStudio, 0.5, MonitorBrightnessMethod::unavailable, std::string("<b>x</b>")), "<b>x</b>",
            text("Brightness control unavailable."), false},
           {monitorRow(kStudio, 0.5, MonitorBrightnessMethod::ddc, longTitle), longTitle, text("Monitor brightness"),
            true}}) {
    controls_->monitors = {c.row};
    QQuickItem* title = find("rowTitle");
    EXPECT_EQ(textOf(title), c.title);
    EXPECT_EQ(title->property("textFormat").toInt(), 0 /* Text.PlainText */);
    EXPECT_LE(title->property("lineCount").toInt(), 2);
    EXPECT_EQ(find("brightnessLine")->property("toolTip").toString().toStdString(), c.tip);
    EXPECT_EQ(toolTip(find("brightnessLine")), c.tip);
    QQuickItem* slider = find("slider");
    EXPECT_EQ(slider->isEnabled(), c.enabled) << c.tip;
    EXPECT_EQ(accessible(slider, "name"), AppText::format("Brightness for %@", {c.title}));
  }
  EXPECT_EQ(find("rowTitle")->property("lineCount").toInt(), 2);  // the long title wraps and is cut

  for (const auto& [level, percent] : {std::pair{0.125, 13u}, {0.5, 50u}, {0.0, 0u}, {1.0, 100u}}) {
    controls_->monitors = {monitorRow(kStudio, level)};
    QQuickItem* slider = find("slider");
    EXPECT_EQ(slider->property("value").toDouble(), level);
    EXPECT_EQ(accessible(slider, "description"), AppText::format("%ld percent", {percent})) << level;
  }
}

// In Korean the popover shows its buttons, captions and footer from the
// Korean tables and the monitors under their own names.
TEST_F(MonitorMenuViewTest, ShownInKoreanThePopoverHoldsNoEnglishKey) {
  ASSERT_TRUE(testing::showsKorean()) << "for the Korean copy of the tests (KoreanWindows.*)";
  controls_->monitors = {monitorRow(kStudio, 0.5, MonitorBrightnessMethod::ddc, std::nullopt, "Studio Display"),
                         monitorRow(kBuiltIn, 0.8, MonitorBrightnessMethod::native, std::nullopt, "내장 Retina 디스플레이")};
  controls_->rotationAvailable = true;
  controls_->powerEnabled = true;
  make();
  show();
  layOut();
  const auto texts = testing::visibleTexts(*item_);
  EXPECT_GT(texts.size(), 4u);
  EXPECT_EQ(testing::textsNotInKorean(texts, {"Studio Display"}), std::vector<std::string>{});
  window_->setColor(QColor("#1e1e1e"));  // the dark glass the popover lies on
  testing::saveKoreanPicture(window_->grabWindow(), "status-menu-popover");
}

TEST_F(MonitorMenuViewTest, ShownInEnglishThePopoverHoldsNoKorean) {
  ASSERT_TRUE(testing::showsEnglish()) << "for the English copy of the tests (KoreanWindows.*)";
  controls_->monitors = {monitorRow(kStudio, 0.5, MonitorBrightnessMethod::ddc, std::nullopt, "Studio Display"),
                         monitorRow(kBuiltIn, 0.8, MonitorBrightnessMethod::native, std::nullopt,
                                    "Built-in Retina Display")};
  controls_->rotationAvailable = true;
  controls_->powerEnabled = true;
  make();
  show();
  layOut();
  const auto texts = testing::visibleTexts(*item_);
  EXPECT_GT(texts.size(), 4u);
  EXPECT_EQ(testing::textsNotInEnglish(texts), std::vector<std::string>{});
  // A failure the status menu presents reads English as well.
  controls_->setError("power", std::string("화면 끄기 요청이 진행 중입니다."));
  layOut();
  ASSERT_TRUE(shown("errorArea"));
  EXPECT_EQ(testing::textsNotInEnglish(testing::visibleTexts(*item_)), std::vector<std::string>{});
  window_->setColor(QColor("#1e1e1e"));
  testing::saveKoreanPicture(window_->grabWindow(), "status-menu-popover");
}

TEST_F(MonitorMenuViewTest, PowerButtonsAndTheRotationMenuFollowTheModelsFlags) {
  make();
  struct Case {
    bool sleeping;
    bool powerEnabled;
    bool rotationAvailable;
    bool power;
    bool rotation;
  };
  for (const auto& c : std::vector<Case>{{false, true, true, true, true},
                                         {true, true, true, false, true},
                                         {false, false, true, false, false},
                                         {false, true, false, true, false}}) {
    controls_->sleeping = c.sleeping;
    controls_->powerEnabled = c.powerEnabled;
    controls_->rotationAvailable = c.rotationAvailable;
    EXPECT_EQ(find("powerHere")->isEnabled(), c.power) << c.sleeping << c.powerEnabled << c.rotationAvailable;
    EXPECT_EQ(find("powerAll")->isEnabled(), c.power);
    EXPECT_EQ(find("rotationMenu")->isEnabled(), c.rotation);
  }

  struct Button {
    const char* name;
    const char* title;
    const char* caption;
  };
  for (const auto& b : {Button{"powerHere", "Turn off this Mac’s displays", "Turn off displays here"},
                        Button{"powerAll", "Turn off all Mac displays", "Turn off all displays"}}) {
    QQuickItem* button = find(b.name);
    EXPECT_EQ(textOf(button), text(b.title));
    EXPECT_EQ(toolTip(button), text(b.title));
    EXPECT_EQ(accessible(button, "name"), text(b.title));
    bool captioned = false;
    for (QQuickItem* caption : findAll("caption")) captioned = captioned || textOf(caption) == text(b.caption);
    EXPECT_TRUE(captioned) << b.caption;
  }
  // The two share the row equally.
  EXPECT_EQ(find("powerHere")->width(), find("powerAll")->width());

  show();
  clickOn(find("powerHere"));
  clickOn(find("powerAll"));
  EXPECT_EQ(sleeps_, (std::vector<bool>{false, true}));
}

TEST_F(MonitorMenuViewTest, TheRotationMenuListsTheAnglesAndCallsTheModel) {
  controls_->rotationAvailable = true;
  controls_->rotationDegrees = 90;
  controls_->rotationDisplayName = std::string("Rotate “Desk”");
  make();
  EXPECT_EQ(textOf(find("rotationMenu")), "Rotate “Desk”");
  auto items = menuItems();
  ASSERT_EQ(items.size(), 7u);
  const std::vector<std::string> labels = {"0°", "90°", "180°", "270°"};
  for (size_t index = 0; index < 4; ++index) {
    EXPECT_EQ(items[index]->property("text").toString().toStdString(), labels[index]);
    EXPECT_EQ(items[index]->property("marked").toBool(), index == 1);
  }
  EXPECT_EQ(items[4]->objectName(), "rotationSeparator");
  EXPECT_EQ(items[5]->property("text").toString().toStdString(), text("Reset Rotation on This Mac"));
  EXPECT_EQ(items[6]->property("text").toString().toStdString(), text("Save as Rotation Reference"));

  for (size_t index : {0u, 3u, 5u, 6u}) QMetaObject::invokeMethod(items[index], "triggered");
  using Call = std::pair<DisplayRotationAction, std::optional<int64_t>>;
  EXPECT_EQ(rotations_, (std::vector<Call>{{DisplayRotationAction::rotate, 0},
                                           {DisplayRotationAction::rotate, 270},
                                           {DisplayRotationAction::resetAll, std::nullopt},
                                           {DisplayRotationAction::saveBaseline, std::nullopt}}));

  controls_->rotationDegrees = 45;
  for (size_t index = 0; index < 4; ++index) EXPECT_FALSE(items[index]->property("marked").toBool());
}

TEST_F(MonitorMenuViewTest, TheFooterAndTheErrorLine) {
  make();
  show();
  EXPECT_FALSE(shown("permissionsButton"));
  EXPECT_FALSE(shown("errorArea"));
  QQuickItem* settings = find("settingsButton");
  QQuickItem* spacer = find("footerSpacer");
  QQuickItem* quit = find("quitButton");
  EXPECT_EQ(textOf(settings), text("Display Settings…"));
  EXPECT_EQ(textOf(quit), text("Quit"));
  EXPECT_EQ(toolTip(quit), text("Quit Tarnwick"));
  EXPECT_EQ(accessible(quit, "name"), text("Quit Tarnwick"));
  // No gap without the permissions button: the spacer starts at the settings button's end.
  const double settingsEnd = settings->x() + settings->width();
  EXPECT_NEAR(spacer->x() - settingsEnd, find("footer")->property("spacing").toDouble(), 0.01);

  controls_->permissionSetupNeeded = true;
  layOut();
  QQuickItem* permissions = find("permissionsButton");
  ASSERT_TRUE(permissions->isVisible());
  EXPECT_EQ(toolTip(permissions), PermissionText::string("Permissions…"));
  EXPECT_EQ(accessible(permissions, "name"), PermissionText::string("Permissions…"));
  EXPECT_EQ(permissions->size(), QSizeF(24, 22));
  EXPECT_LT(permissions->x(), spacer->x());
  EXPECT_GT(permissions->x(), settings->x());

  controls_->setError("power", std::string("<i>x</i>"));
  ASSERT_TRUE(shown("errorArea"));
  QQuickItem* error = find("errorLine");
  EXPECT_EQ(textOf(error), AppText::message("<i>x</i>"));
  EXPECT_EQ(error->property("textFormat").toInt(), 0 /* Text.PlainText */);
  EXPECT_EQ(error->property("color").value<QColor>(), QColor("red"));
  controls_->setError("power", std::nullopt);
  EXPECT_FALSE(shown("errorArea"));

  clickOn(settings);
  clickOn(permissions);
  clickOn(quit);
  EXPECT_EQ(calls_, (std::vector<std::string>{"settings", "permissions", "quit"}));
}

TEST_F(MonitorMenuViewTest, ADragMarksItsDisplayUntilItEndsOrTheSliderLeavesTheScreen) {
  controls_->monitors = {monitorRow(kStudio, 0.2), monitorRow(kBuiltIn, 0.6, MonitorBrightnessMethod::native)};
  make();
  show();
  QQuickItem* slider = findAll("slider").front();
  QQuickItem* row = findAll("monitorRow").front();

  // Press, move, release.
  testing::sendMouse(*window_, QEvent::MouseButtonPress, sliderPoint(slider, 0.2));
  EXPECT_TRUE(editing(kStudio));
  EXPECT_FALSE(editing(kBuiltIn));
  for (const double at : {0.4, 0.6, 0.8}) testing::sendMouse(*window_, QEvent::MouseMove, sliderPoint(slider, at));
  EXPECT_GT(controls_->monitors->front().brightness, 0.6);
  EXPECT_EQ(controls_->intents.count(MonitorControls::brightnessKey(kStudio)), 1u);
  testing::sendMouse(*window_, QEvent::MouseButtonRelease, sliderPoint(slider, 0.8));
  EXPECT_FALSE(editing(kStudio));

  // A refresh that keeps the ids changes the row in place: the drag goes on.
  testing::sendMouse(*window_, QEvent::MouseButtonPress, sliderPoint(slider, 0.5));
  ASSERT_TRUE(editing(kStudio));
  controls_->monitors = {monitorRow(kStudio, 0.3, MonitorBrightnessMethod::ddc, std::string("Desk")),
                         monitorRow(kBuiltIn, 0.6, MonitorBrightnessMethod::native)};
  testing::drainEvents();
  EXPECT_TRUE(editing(kStudio));
  EXPECT_EQ(findAll("monitorRow").front(), row);
  EXPECT_EQ(textOf(findAll("rowTitle").front()), "Desk");

  // Hiding the window ends it.
  window_->hide();
  testing::drainEvents();
  EXPECT_FALSE(editing(kStudio));
  testing::sendMouse(*window_, QEvent::MouseButtonRelease, sliderPoint(slider, 0.5));

  // So does the row going away.
  window_->show();
  testing::drainEvents();
  testing::sendMouse(*window_, QEvent::MouseButtonPress, sliderPoint(slider, 0.5));
  ASSERT_TRUE(editing(kStudio));
  controls_->monitors = {monitorRow(kBuiltIn, 0.6, MonitorBrightnessMethod::native)};
  testing::drainEvents();
  EXPECT_FALSE(editing(kStudio));
  EXPECT_EQ(findAll("monitorRow").size(), 1u);
}

TEST(MonitorMenuRowsTest, UpdatesKeepRowsInPlaceWhereTheIdsAllow) {
  platform::ManualClock clock;
  MonitorControls controls(clock);
  MonitorMenuRows rows(controls);
  std::vector<std::string> log;
  QObject::connect(&rows, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int) {
    log.push_back("insert " + std::to_string(first));
  });
  QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int) {
    log.push_back("remove " + std::to_string(first));
  });
  QObject::connect(&rows, &QAbstractItemModel::rowsMoved, [&](const QModelIndex&, int from, int, const QModelIndex&, int to) {
    log.push_back("move " + std::to_string(from) + " " + std::to_string(to));
  });
  QObject::connect(&rows, &QAbstractItemModel::dataChanged, [&](const QModelIndex& first, const QModelIndex&) {
    log.push_back("change " + std::to_string(first.row()));
  });
  auto ids = [&] {
    std::string list;
    for (int index = 0; index < rows.rowCount(); ++index) {
      list += rows.data(rows.index(index), MonitorMenuRows::idRole).toString().toStdString();
    }
    return list;
  };

  struct Case {
    std::vector<MonitorControlState> publish;
    std::vector<std::string> events;
    std::string ids;
  };
  for (const auto& c : std::vector<Case>{
           {{monitorRow("A", 0.1), monitorRow("B", 0.2)}, {"insert 0", "insert 1"}, "AB"},
           {{monitorRow("A", 0.1), monitorRow("B", 0.7)}, {"change 1"}, "AB"},
           {{monitorRow("A", 0.1), monitorRow("B", 0.7)}, {}, "AB"},
           {{monitorRow("B", 0.7), monitorRow("C", 0.3), monitorRow("A", 0.1)}, {"move 1 0", "insert 1"}, "BCA"},
           {{monitorRow("C", 0.3)}, {"remove 2", "remove 0"}, "C"},
           {{}, {"remove 0"}, ""}}) {
    log.clear();
    controls.monitors = c.publish;
    EXPECT_EQ(log, c.events) << c.ids;
    EXPECT_EQ(ids(), c.ids);
    EXPECT_EQ(rows.count(), static_cast<int>(c.publish.size()));
  }
  controls.monitors = {monitorRow("A", 0.25, MonitorBrightnessMethod::software, std::string("Desk"))};
  EXPECT_EQ(rows.data(rows.index(0), MonitorMenuRows::titleRole).toString(), "Desk");
  EXPECT_EQ(rows.data(rows.index(0), MonitorMenuRows::brightnessRole).toDouble(), 0.25);
  EXPECT_EQ(rows.data(rows.index(0), MonitorMenuRows::methodRole).toString(), "software");
}

}  // namespace
}  // namespace tw
