#include "app/displays/views/display_connection_menu_button.hpp"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <chrono>

#include "app/displays/views/display_connection_menu_rows.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "base/json_coding.hpp"
#include "base/scope_exit.hpp"
#include "bundle/app_text.hpp"
#include "connection_menu/display_connection_activity.hpp"
#include "links/controller_transport.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/next_signal.hpp"

namespace tw {
namespace {

using Button = DisplayConnectionMenuButton;
using Rows = DisplayConnectionMenuRows;
using Row = Rows::Row;
using Kind = Rows::Kind;
using Mark = Rows::Mark;
using Phase = DisplayConnectionActivity::Phase;
using Entries = Button::Entries;
using ReadResult = Expected<Entries, DisplayConnectionFailure>;
using ToggleResult = Expected<void, DisplayConnectionFailure>;

const std::string kAlertMessage = "Couldn’t connect to the device.";

TEST(DisplayConnectionMenuRows, SectionsGetHeadersAndSeparators) {
  const TextTables tables;
  const Entries entries = {{"A", "iPad", false, true},
                           {"A", "<b>Pad</b>", true, true},
                           {"B", "TV", std::nullopt, true},
                           {"B", "Old TV", false, false}};
  const std::vector<Row> expected = {
      {Kind::header, "A"},
      {Kind::item, "iPad", Mark::off, true, "", 0},
      {Kind::item, "<b>Pad</b>", Mark::on, true, "", 1},
      {Kind::separator},
      {Kind::header, "B"},
      {Kind::item, "TV", Mark::mixed, true, "Connection status unknown", 2},
      {Kind::item, "Old TV", Mark::off, false, "", 3},
  };
  EXPECT_EQ(Rows::rows(entries, tables), expected);

  // Entries without a section at the start stand under no header.
  const std::vector<Row> leading = {
      {Kind::item, "Mac", Mark::off, true, "", 0},
      {Kind::header, "B"},
      {Kind::item, "TV", Mark::on, true, "", 1},
  };
  EXPECT_EQ(Rows::rows({{"", "Mac", false, true}, {"B", "TV", true, true}}, tables), leading);

  const std::vector<Row> empty = {{Kind::placeholder, "No devices available", Mark::off, false, "", -1}};
  EXPECT_EQ(Rows::rows({}, tables), empty);

  TextTables korean;
  korean.interface = {{"No devices available", "사용 가능한 기기 없음"}};
  EXPECT_EQ(Rows::rows({}, korean)[0].title, "사용 가능한 기기 없음");
}

// One button over a fake driver and an activity of its own, shown in a
// window. The driver's read and press wait for the test to release them.
class DisplayConnectionMenuButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    loader_ = std::make_unique<QmlViewLoader>();
    readGate_.setSingleShot(true);
    toggleGate_.setSingleShot(true);
  }
  void TearDown() override {
    item_.reset();
    testing::closeWindow(window_);
  }

  Button::Environment environment() {
    Button::Environment environment;
    environment.activity = &activity_;
    environment.source.read = [this] { return fakeRead(); };
    environment.source.toggle = [this](DisplayConnectionEntry entry, std::function<void()>) {
      return fakeToggle(std::move(entry));
    };
    environment.settingsClient = settingsClient_;
    environment.showPermissions = [this] { ++permissionWindows_; };
    environment.tables = &tables_;
    return environment;
  }

  QCoro::Task<ReadResult> fakeRead() {
    ++reads_;
    if (holdRead_) {
      platform::NextSignal opened{&readGate_, &QTimer::timeout};
      co_await opened;
    }
    // A copy: this QCoro moves from what `co_return` names.
    ReadResult result = readResult_;
    co_return result;
  }
  QCoro::Task<ToggleResult> fakeToggle(DisplayConnectionEntry entry) {
    toggled_.push_back(std::move(entry));
    if (holdToggle_) {
      platform::NextSignal opened{&toggleGate_, &QTimer::timeout};
      co_await opened;
    }
    ToggleResult result = toggleResult_;
    co_return result;
  }

  void show(bool enabled = true, QSize size = {400, 400}, QPointF at = {20, 20}) {
    auto made = Button{enabled, [this] { ++changes_; }}.make(*loader_, environment());
    ASSERT_TRUE(made) << made.error();
    item_ = std::move(*made);
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(size);
    holder_ = new QQuickItem(window_->contentItem());
    holder_->setSize(QSizeF(size));
    item_->setParentItem(holder_);
    item_->setPosition(at);
    window_->show();
    testing::drainEvents();
  }

  Button::Coordinator& coordinator() const { return *Button::coordinator(*item_); }
  QQuickItem* child(const char* name) const { return item_->findChild<QQuickItem*>(name); }
  QObject* menu() const { return item_->findChild<QObject*>("connection-menu"); }
  QObject* alert() const { return item_->findChild<QObject*>("connection-menu-alert"); }
  bool menuShown() const { return menu()->property("visible").toBool(); }
  bool alertShown() const { return alert()->property("visible").toBool(); }
  QQuickItem* menuItem(int index) const {
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(menu(), "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    return item;
  }
  void clickAt(QQuickItem* target) {
    testing::click(*window_, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)));
    testing::drainEvents();
  }
  void press() { clickAt(child("connection-menu-button")); }
  bool waitFor(const std::function<bool()>& done) { return testing::spinUntil(done, 5'000); }
  // Waits for the menu, and for its list to lay out its rows on the next frame.
  void awaitMenu() {
    ASSERT_TRUE(waitFor([this] { return menuShown(); }));
    ASSERT_TRUE(waitFor([this] {
      const int rows = menu()->property("count").toInt();
      return rows < 2 || menuItem(rows - 1)->y() > 0;
    }));
  }
  // Presses the button and waits for the menu.
  void openMenu() {
    press();
    awaitMenu();
  }
  // The pass ended as every pass must.
  void expectIdle() {
    EXPECT_TRUE(waitFor([this] { return !coordinator().busy(); }));
    EXPECT_EQ(activity_.phase(), Phase::idle);
    EXPECT_EQ(coordinator().menu(), nullptr);
  }

  const Entries entries_ = {{"Mirror or extend to", "iPad", false, true},
                            {"Mirror or extend to", "<b>Pad</b>", std::nullopt, true},
                            {"Link keyboard and mouse to", "Old Mac", true, false}};

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<QQuickWindow> window_;
  QQuickItem* holder_ = nullptr;
  std::unique_ptr<QQuickItem> item_;
  platform::ManualClock clock_{std::chrono::seconds(1'700'000'000)};
  DisplayConnectionActivity activity_{clock_};
  TextTables tables_;
  bool settingsClient_ = false;
  bool holdRead_ = false;
  bool holdToggle_ = false;
  QTimer readGate_;
  QTimer toggleGate_;
  ReadResult readResult_ = entries_;
  ToggleResult toggleResult_ = {};
  int reads_ = 0;
  std::vector<DisplayConnectionEntry> toggled_;
  int changes_ = 0;
  int permissionWindows_ = 0;
};

TEST_F(DisplayConnectionMenuButtonTest, NamesItselfAndIsDisabledWhileNotAllowedOrBusy) {
  show();
  QQuickItem* button = child("connection-menu-button");
  EXPECT_EQ(button->property("accessibleName").toString(), "Add Display");
  EXPECT_EQ(button->property("help").toString(), "Connect a Device");
  EXPECT_TRUE(button->isEnabled());

  item_->setProperty("allowed", false);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(coordinator().enabled());
  item_->setProperty("allowed", true);
  holder_->setEnabled(false);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(coordinator().enabled());
  holder_->setEnabled(true);
  EXPECT_TRUE(coordinator().enabled());

  // The activity's phase disables the button but not the anchor.
  ASSERT_TRUE(activity_.begin());
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(coordinator().enabled());
  activity_.finish();
  EXPECT_TRUE(button->isEnabled());
}

TEST_F(DisplayConnectionMenuButtonTest, TheSpinnerShowsWhileReadingAndConfirming) {
  show();
  const struct {
    void (DisplayConnectionActivity::*step)();
    bool spinner;
  } steps[] = {{&DisplayConnectionActivity::finish, false},
               {nullptr, true},
               {&DisplayConnectionActivity::menuReady, false},
               {&DisplayConnectionActivity::beginSelection, true},
               {&DisplayConnectionActivity::finish, false}};
  for (const auto& step : steps) {
    if (step.step) {
      (activity_.*step.step)();
    } else {
      ASSERT_TRUE(activity_.begin());
    }
    EXPECT_EQ(child("connection-menu-spinner")->isVisible(), step.spinner) << int(activity_.phase());
    EXPECT_EQ(child("connection-menu-plus")->isVisible(), !step.spinner);
  }
}

TEST_F(DisplayConnectionMenuButtonTest, DrawsItsSymbols) {
  auto made = Button{true, {}}.make(*loader_, environment());
  ASSERT_TRUE(made) << made.error();
  const auto image = OffscreenRendering::grab(**made, QSize(80, 40), Qt::white);
  ASSERT_TRUE(image) << image.error();
  EXPECT_GT(testing::distinctColours(*image), 2);
}

TEST_F(DisplayConnectionMenuButtonTest, AChoiceIsCarriedOutAndItsRequestStays) {
  show();
  holdRead_ = true;
  press();
  EXPECT_EQ(reads_, 1);
  EXPECT_TRUE(coordinator().busy());
  EXPECT_EQ(activity_.phase(), Phase::reading);
  EXPECT_FALSE(child("connection-menu-button")->isEnabled());
  readGate_.start(0);
  awaitMenu();
  EXPECT_EQ(activity_.phase(), Phase::choosing);
  EXPECT_EQ(coordinator().entries(), entries_);

  // The menu hangs from the anchor's left edge, 4 points below it.
  QQuickItem* anchor = child("connection-menu-anchor");
  EXPECT_EQ(menu()->property("parent").value<QQuickItem*>(), anchor);
  EXPECT_DOUBLE_EQ(menu()->property("x").toDouble(), 0);
  EXPECT_DOUBLE_EQ(menu()->property("y").toDouble(), anchor->height() + 4);

  // What the menu shows: the header, the two entries of its section, a
  // separator, the second header and its disabled entry.
  const struct {
    const char* kind;
    const char* title;
    bool enabled;
  } shown[] = {{"header", "Mirror or extend to", false},     {"item", "iPad", true},
               {"item", "<b>Pad</b>", true},                 {"separator", "", false},
               {"header", "Link keyboard and mouse to", false}, {"item", "Old Mac", false}};
  ASSERT_EQ(menu()->property("count").toInt(), int(std::size(shown)));
  for (int i = 0; i < int(std::size(shown)); ++i) {
    QQuickItem* item = menuItem(i);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->objectName(), QString("connection-menu-") + shown[i].kind);
    EXPECT_EQ(item->property("text").toString(), QString::fromUtf8(shown[i].title));
    EXPECT_EQ(item->isEnabled(), shown[i].enabled) << i;
  }
  QQuickItem* title = menuItem(2)->findChild<QQuickItem*>("connection-menu-title");
  EXPECT_EQ(title->property("textFormat").toInt(), int(Qt::PlainText));
  EXPECT_EQ(title->property("text").toString(), "<b>Pad</b>");
  EXPECT_EQ(menuItem(2)->findChild<QQuickItem*>("connection-menu-mark")->property("text").toString(), "–");
  EXPECT_EQ(menuItem(2)->property("tip").toString(), "Connection status unknown");

  // The disabled entry cannot be chosen, nor can a tag beyond the entries.
  clickAt(menuItem(5));
  coordinator().select(3);
  coordinator().select(-1);
  EXPECT_TRUE(menuShown());
  EXPECT_FALSE(coordinator().selected());

  holdToggle_ = true;
  clickAt(menuItem(1));
  ASSERT_TRUE(waitFor([this] { return !toggled_.empty(); }));
  EXPECT_FALSE(menuShown());
  EXPECT_EQ(toggled_, Entries{entries_[0]});
  EXPECT_EQ(activity_.phase(), Phase::confirming);
  EXPECT_TRUE(child("connection-menu-spinner")->isVisible());
  ASSERT_TRUE(activity_.request());
  EXPECT_EQ(activity_.request()->title, "iPad");
  EXPECT_TRUE(activity_.request()->connecting);
  EXPECT_EQ(changes_, 0);

  toggleGate_.start(0);
  expectIdle();
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(activity_.request());
  EXPECT_FALSE(alertShown());
  EXPECT_TRUE(child("connection-menu-button")->isEnabled());
}

// The menu is drawn inside the window. From the button's place in the
// settings window, near its trailing edge, it would reach past that edge:
// it moves in, with its border whole and clear of the scroll bar there.
TEST_F(DisplayConnectionMenuButtonTest, TheMenuStaysInsideTheWindowNearItsEdge) {
  show(true, {580, 700}, {465, 320});
  openMenu();
  auto* frame = menu()->property("background").value<QQuickItem*>();
  ASSERT_NE(frame, nullptr);
  const QRectF place = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
  EXPECT_GE(place.left(), 8);
  EXPECT_LE(place.right(), 580 - 12) << "clear of the edge and its scroll bar";
  QQuickItem* button = child("connection-menu-button");
  EXPECT_GE(place.top(), button->mapToScene(QPointF(0, button->height())).y() - 4 - 0.5) << "under the button";
  menu()->setProperty("visible", false);
  expectIdle();
}

TEST_F(DisplayConnectionMenuButtonTest, AnEmptyListOffersNothing) {
  readResult_ = Entries{};
  show();
  openMenu();
  ASSERT_EQ(menu()->property("count").toInt(), 1);
  EXPECT_EQ(menuItem(0)->property("text").toString(), "No devices available");
  EXPECT_FALSE(menuItem(0)->isEnabled());
  clickAt(menuItem(0));
  EXPECT_TRUE(menuShown());
}

TEST_F(DisplayConnectionMenuButtonTest, DismissingTheMenuChangesNothing) {
  show();
  openMenu();
  testing::click(*window_, QPointF(390, 390));
  testing::drainEvents();
  EXPECT_FALSE(menuShown());
  expectIdle();
  EXPECT_TRUE(toggled_.empty());
  EXPECT_EQ(changes_, 0);
  EXPECT_FALSE(activity_.request());
  EXPECT_FALSE(alertShown());

  // The next press starts afresh.
  openMenu();
  EXPECT_EQ(reads_, 2);
}

TEST_F(DisplayConnectionMenuButtonTest, AFailedReadShowsTheAlertOrThePermissionsWindow) {
  const struct {
    DisplayConnectionFailure failure;
    bool permission;
  } cases[] = {{DisplayConnectionError::unavailable, false},
               {DisplayConnectionFailure::workspace("The application could not be opened."), false},
               {DisplayConnectionError::permission, true}};
  for (const auto& c : cases) {
    readResult_ = Unexpected{c.failure};
    permissionWindows_ = 0;
    show();
    press();
    expectIdle();
    EXPECT_EQ(coordinator().entries(), Entries{});
    EXPECT_FALSE(menuShown());
    EXPECT_EQ(changes_, 0);
    EXPECT_EQ(permissionWindows_, c.permission ? 1 : 0);
    EXPECT_EQ(coordinator().alertShown(), !c.permission);
    EXPECT_EQ(alertShown(), !c.permission);
    if (!c.permission) {
      EXPECT_EQ(coordinator().alertMessage().toStdString(), kAlertMessage);
      EXPECT_EQ(coordinator().alertInformativeText().toStdString(), AppText::message(c.failure.message(), tables_));
      EXPECT_EQ(coordinator().alertButton(), "OK");
      auto* text = alert()->findChild<QQuickItem*>("connection-menu-alert-text");
      ASSERT_TRUE(text);
      EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText));
      clickAt(alert()->findChild<QQuickItem*>("connection-menu-alert-ok"));
      EXPECT_TRUE(waitFor([this] { return !alertShown(); }));
      EXPECT_FALSE(coordinator().alertShown());
    }
    item_.reset();
    testing::closeWindow(window_);
  }
}

TEST_F(DisplayConnectionMenuButtonTest, AFailedPressWithdrawsTheRequestAfterTellingTheEditor) {
  const struct {
    DisplayConnectionError error;
    bool permission;
  } cases[] = {{DisplayConnectionError::unconfirmed, false}, {DisplayConnectionError::permission, true}};
  for (const auto& c : cases) {
    toggleResult_ = Unexpected{DisplayConnectionFailure(c.error)};
    changes_ = 0;
    permissionWindows_ = 0;
    show();
    openMenu();
    clickAt(menuItem(2));
    expectIdle();
    ASSERT_FALSE(toggled_.empty());
    EXPECT_EQ(toggled_.back(), entries_[1]);
    EXPECT_EQ(changes_, 1);
    EXPECT_FALSE(activity_.request());
    EXPECT_EQ(permissionWindows_, c.permission ? 1 : 0);
    EXPECT_EQ(coordinator().alertShown(), !c.permission);
    if (!c.permission) {
      EXPECT_EQ(coordinator().alertInformativeText().toStdString(), std::string(description(c.error)));
    }
    item_.reset();
    testing::closeWindow(window_);
  }
}

// Ways the button's menu ends from outside: the editor disables the button,
// an enclosing view is disabled, or the button leaves the screen.
TEST_F(DisplayConnectionMenuButtonTest, AnOpenMenuClosesWhenTheButtonIsDisabledOrGone) {
  enum class Way { notAllowed, enclosingDisabled, destroyed };
  for (const Way way : {Way::notAllowed, Way::enclosingDisabled, Way::destroyed}) {
    show();
    openMenu();
    QQuickItem* chosen = menuItem(1);
    switch (way) {
      case Way::notAllowed: item_->setProperty("allowed", false); break;
      case Way::enclosingDisabled: holder_->setEnabled(false); break;
      case Way::destroyed: item_.reset(); break;
    }
    if (item_) {
      EXPECT_FALSE(menuShown());
      // A click where the item was acts on nothing.
      testing::click(*window_, chosen->mapToScene(QPointF(10, 5)));
      coordinator().select(0);
      expectIdle();
      EXPECT_FALSE(coordinator().alertShown());
    } else {
      EXPECT_TRUE(waitFor([this] { return activity_.phase() == Phase::idle; }));
    }
    EXPECT_TRUE(toggled_.empty());
    EXPECT_EQ(changes_, 0);
    EXPECT_FALSE(activity_.request());
    item_.reset();
    testing::closeWindow(window_);
  }
}

TEST_F(DisplayConnectionMenuButtonTest, DisabledWhileReadingNoMenuAndNoAlertFollow) {
  readResult_ = Unexpected{DisplayConnectionFailure(DisplayConnectionError::unavailable)};
  for (const bool fails : {false, true}) {
    if (!fails) readResult_ = entries_;
    show();
    holdRead_ = true;
    press();
    item_->setProperty("allowed", false);
    readGate_.start(0);
    expectIdle();
    EXPECT_FALSE(menuShown());
    EXPECT_FALSE(coordinator().alertShown());
    item_.reset();
    testing::closeWindow(window_);
  }
}

TEST_F(DisplayConnectionMenuButtonTest, OnePassRunsAtATimeInTheProcess) {
  show();
  ASSERT_TRUE(activity_.begin());
  // The button is disabled; its press does nothing, whoever asks.
  coordinator().press();
  testing::drainEvents();
  EXPECT_EQ(reads_, 0);
  EXPECT_FALSE(coordinator().busy());
  activity_.finish();

  // A second button on the same activity waits for the first one's pass.
  auto other = Button{true, {}}.make(*loader_, environment());
  ASSERT_TRUE(other) << other.error();
  (*other)->setParentItem(holder_);
  (*other)->setPosition(QPointF(200, 20));
  holdRead_ = true;
  press();
  ASSERT_EQ(reads_, 1);
  Button::coordinator(**other)->press();
  EXPECT_EQ(reads_, 1);
  EXPECT_FALSE(Button::coordinator(**other)->busy());
  readGate_.start(0);
  ASSERT_TRUE(waitFor([this] { return menuShown(); }));
  // A second press while the menu is open does nothing either.
  coordinator().press();
  EXPECT_EQ(reads_, 1);
  QMetaObject::invokeMethod(menu(), "dismiss");
  expectIdle();
  other->reset();
}

class DisplayConnectionMenuSettingsClientTest : public DisplayConnectionMenuButtonTest {
 protected:
  void SetUp() override {
    DisplayConnectionMenuButtonTest::SetUp();
    settingsClient_ = true;
    savedRead_ = ControllerTransport::connectionsRead;
    savedToggle_ = ControllerTransport::connectionToggle;
    ControllerTransport::connectionsRead = nullptr;
    ControllerTransport::connectionToggle = nullptr;
  }
  void TearDown() override {
    DisplayConnectionMenuButtonTest::TearDown();
    ControllerTransport::connectionsRead = savedRead_;
    ControllerTransport::connectionToggle = savedToggle_;
  }

  // The agent answers every read with `data`, or fails with `error`.
  void agentReads(std::string data, std::optional<ControllerTransportError> error = std::nullopt) {
    ControllerTransport::connectionsRead = [this, data, error](bool prepare) -> ControllerTransport::Result<std::string> {
      prepared_.push_back(prepare);
      if (error) co_return Unexpected{*error};
      std::string answer = data;
      co_return answer;
    };
  }

  ControllerTransport::ConnectionsRead savedRead_;
  ControllerTransport::ConnectionToggle savedToggle_;
  std::vector<bool> prepared_;
};

TEST_F(DisplayConnectionMenuSettingsClientTest, ReadFailuresOfTheAgentAreShown) {
  const std::string unavailable(description(DisplayConnectionError::unavailable));
  const struct {
    const char* data;  // nullptr: no hook
    std::optional<ControllerTransportError> error;
    std::string shown;  // empty: the permissions window
  } cases[] = {
      {nullptr, std::nullopt, unavailable},
      {"not json", std::nullopt, unavailable},
      {R"({"section":"","title":"iPad","enabled":true})", std::nullopt, unavailable},
      {R"([{"section":"","title":1,"enabled":true}])", std::nullopt, unavailable},
      {"", ControllerTransportError(QuorvaneError{"controller gone"}), "controller gone"},
      {"", ControllerTransportError(DisplayConnectionError::permission), ""},
  };
  for (const auto& c : cases) {
    ControllerTransport::connectionsRead = nullptr;
    if (c.data) agentReads(c.data, c.error);
    permissionWindows_ = 0;
    show();
    press();
    expectIdle();
    EXPECT_EQ(reads_, 0);
    EXPECT_FALSE(menuShown());
    EXPECT_EQ(permissionWindows_, c.shown.empty() ? 1 : 0);
    EXPECT_EQ(coordinator().alertInformativeText().toStdString(), c.shown) << (c.data ? c.data : "no hook");
    item_.reset();
    testing::closeWindow(window_);
  }
}

TEST_F(DisplayConnectionMenuSettingsClientTest, TheAgentPressesTheChosenEntry) {
  agentReads(R"([{"section":"A","title":"TV","enabled":true},{"section":"A","title":"iPad","checked":true,"enabled":true}])");
  std::vector<std::string> pressed;
  ControllerTransport::connectionToggle = [&pressed](std::string entry) -> ControllerTransport::Result<void> {
    pressed.push_back(std::move(entry));
    co_return {};
  };
  show();
  openMenu();
  EXPECT_EQ(prepared_, std::vector<bool>{true});
  clickAt(menuItem(1));
  expectIdle();
  ASSERT_EQ(pressed.size(), 1u);
  // No "checked" key for a state that is not known.
  EXPECT_EQ(json::Json::parse(pressed[0]), json::Json::parse(R"({"section":"A","title":"TV","enabled":true})"));
  EXPECT_EQ(changes_, 1);
  ASSERT_TRUE(activity_.request());
  EXPECT_FALSE(activity_.request()->connecting);
  EXPECT_TRUE(toggled_.empty());

  // Without the press hook the choice fails as unavailable.
  ControllerTransport::connectionToggle = nullptr;
  openMenu();
  clickAt(menuItem(2));
  expectIdle();
  EXPECT_EQ(changes_, 2);
  EXPECT_FALSE(activity_.request());
  EXPECT_EQ(coordinator().alertInformativeText().toStdString(),
            std::string(description(DisplayConnectionError::unavailable)));
}

}  // namespace
}  // namespace tw
