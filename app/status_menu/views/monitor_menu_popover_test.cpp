// The popover's dismissal watchers and its fade, with synthetic input sent
// to offscreen windows and animations moved by a stepped driver.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>
#include <optional>
#include <vector>

#include "app/status_menu/views/monitor_menu_dismissal.hpp"
#include "app/status_menu/views/monitor_menu_fade.hpp"
#include "app/qml/testing_animation.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "platform/mac/input/event_taps.hpp"

namespace tw {
namespace {

using Event = MonitorMenuDismissal::Event;

// The global monitor the test delivers to by hand.
struct FakeGlobal {
  struct Token final : platform::GlobalEventMonitor {
    explicit Token(FakeGlobal& owner) : owner(owner) {}
    ~Token() override { owner.handler = nullptr; }
    FakeGlobal& owner;
  };
  MonitorMenuDismissal::RegisterGlobal installer() {
    return [this](uint64_t mask, platform::GlobalEventMonitors::Handler installed) {
      this->mask = mask;
      ++installs;
      handler = std::move(installed);
      return std::make_unique<Token>(*this);
    };
  }
  void click(double timestamp) {
    if (handler) handler({platform::tap_event::leftMouseDown, timestamp});
  }
  uint64_t mask = 0;
  int installs = 0;
  platform::GlobalEventMonitors::Handler handler;
};

// Records the key presses and mouse presses that get past the
// application's filters to a window.
class InputProbe final : public QObject {
 public:
  std::vector<int> keys;
  int presses = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) keys.push_back(static_cast<QKeyEvent*>(event)->key());
    if (event->type() == QEvent::MouseButtonPress) ++presses;
    return false;
  }
};

class MonitorMenuPopoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    for (auto* window : {&content_, &child_, &other_, &bar_}) {
      *window = std::make_unique<QQuickWindow>();
      (*window)->resize(200, 100);
    }
    child_->setTransientParent(content_.get());
    anchor_ = std::make_unique<QQuickItem>();
    anchor_->setParentItem(bar_->contentItem());
    anchor_->setPosition({10, 0});
    anchor_->setSize({30, 22});
  }
  void TearDown() override {
    anchor_.reset();
    for (auto* window : {&child_, &content_, &other_, &bar_}) testing::closeWindow(*window);
  }

  void start(MonitorMenuDismissal& dismissal) {
    dismissal.start([this](const Event& event) { return MonitorMenuDismissal::contains(event, content_.get(), anchor_.get()); },
                    [this](std::optional<Event> event) { dismissed_.push_back(std::move(event)); });
  }
  void press(QQuickWindow& window, QPointF point = {5, 5}, ulong timestamp = 0) {
    QMouseEvent event(QEvent::MouseButtonPress, point, window.mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    event.setTimestamp(timestamp);
    QCoreApplication::sendEvent(&window, &event);
  }
  void key(QQuickWindow& window, int code) {
    QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QQuickWindow> content_, child_, other_, bar_;
  std::unique_ptr<QQuickItem> anchor_;
  FakeGlobal global_;
  std::vector<std::optional<Event>> dismissed_;
};

TEST_F(MonitorMenuPopoverTest, EscapeDismissesAndIsSwallowedOtherKeysPassThrough) {
  MonitorMenuDismissal dismissal(global_.installer());
  start(dismissal);
  InputProbe probe;
  content_->installEventFilter(&probe);

  key(*content_, Qt::Key_A);
  EXPECT_TRUE(dismissed_.empty());
  EXPECT_EQ(probe.keys, std::vector<int>{Qt::Key_A});

  key(*content_, Qt::Key_Escape);
  ASSERT_EQ(dismissed_.size(), 1u);
  ASSERT_TRUE(dismissed_[0]);
  EXPECT_EQ(dismissed_[0]->kind, Event::Kind::keyDown);
  EXPECT_EQ(probe.keys, std::vector<int>{Qt::Key_A});  // Escape went no further
  EXPECT_FALSE(dismissal.started());

  // Fired once: nothing acts until the next start, Escape included.
  key(*content_, Qt::Key_Escape);
  EXPECT_EQ(probe.keys, (std::vector<int>{Qt::Key_A, Qt::Key_Escape}));
  EXPECT_EQ(dismissed_.size(), 1u);
}

TEST_F(MonitorMenuPopoverTest, APressOutsideDismissesOnceAndAPressInsideDoesNothing) {
  MonitorMenuDismissal dismissal(global_.installer());
  start(dismissal);
  struct Case {
    QQuickWindow* window;
    QPointF point;
  };
  // Inside: the content window, a window whose transient parent is it, the anchor.
  for (const auto& inside : {Case{content_.get(), {5, 5}}, Case{child_.get(), {5, 5}}, Case{bar_.get(), {20, 10}}}) {
    press(*inside.window, inside.point);
  }
  EXPECT_TRUE(dismissed_.empty());
  InputProbe probe;
  other_->installEventFilter(&probe);

  // Outside: another window, or the status bar's window beside the anchor.
  // The press is still delivered.
  for (const auto& outside : {Case{other_.get(), {5, 5}}, Case{bar_.get(), {100, 10}}}) {
    dismissed_.clear();
    start(dismissal);
    press(*outside.window, outside.point, 4250);
    ASSERT_EQ(dismissed_.size(), 1u);
    ASSERT_TRUE(dismissed_[0]);
    EXPECT_EQ(dismissed_[0]->window, outside.window);
    EXPECT_EQ(dismissed_[0]->timestamp, 4.25);
    press(*other_);
    EXPECT_EQ(dismissed_.size(), 1u);
  }
  EXPECT_EQ(probe.presses, 3);  // every press was still delivered
}

TEST_F(MonitorMenuPopoverTest, ContainsWalksTheTransientParentChain) {
  QQuickWindow grandchild;
  grandchild.setTransientParent(child_.get());
  auto at = [](QWindow* window, QPointF point) { return Event{Event::Kind::mouseDown, window, point, 0, 0}; };
  struct Case {
    Event event;
    const QWindow* content;
    const QQuickItem* anchor;
    bool inside;
  };
  for (const auto& c : std::vector<Case>{{at(nullptr, {5, 5}), content_.get(), anchor_.get(), false},
                                         {at(content_.get(), {5, 5}), content_.get(), nullptr, true},
                                         {at(&grandchild, {5, 5}), content_.get(), nullptr, true},
                                         {at(other_.get(), {5, 5}), content_.get(), nullptr, false},
                                         {at(bar_.get(), {39, 21}), nullptr, anchor_.get(), true},
                                         {at(bar_.get(), {41, 10}), nullptr, anchor_.get(), false},
                                         {at(content_.get(), {5, 5}), nullptr, anchor_.get(), false}}) {
    EXPECT_EQ(MonitorMenuDismissal::contains(c.event, c.content, c.anchor), c.inside)
        << c.event.position.x() << "," << c.event.position.y();
  }
  grandchild.setTransientParent(nullptr);
}

TEST_F(MonitorMenuPopoverTest, OtherApplicationsClicksAndResigningDismiss) {
  MonitorMenuDismissal dismissal(global_.installer());
  start(dismissal);
  EXPECT_EQ(global_.mask, (uint64_t{1} << 1) | (uint64_t{1} << 3) | (uint64_t{1} << 25));
  global_.click(12.5);
  ASSERT_EQ(dismissed_.size(), 1u);
  ASSERT_TRUE(dismissed_[0]);
  EXPECT_EQ(dismissed_[0]->window, nullptr);
  EXPECT_EQ(dismissed_[0]->timestamp, 12.5);
  EXPECT_FALSE(global_.handler);  // firing removed the monitor

  // Leaving the active state: no event. Entering it does nothing.
  start(dismissal);
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  testing::drainEvents();
  EXPECT_EQ(dismissed_.size(), 1u);
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  testing::drainEvents();
  ASSERT_EQ(dismissed_.size(), 2u);
  EXPECT_FALSE(dismissed_[1]);

  // A notice queued before a stop stays inert.
  start(dismissal);
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  dismissal.stop();
  testing::drainEvents();
  press(*other_);
  EXPECT_EQ(dismissed_.size(), 2u);
}

TEST_F(MonitorMenuPopoverTest, TearingDownCallsNoDismissAndRemovesTheWatchers) {
  {
    MonitorMenuDismissal dismissal(global_.installer());
    start(dismissal);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  }
  testing::drainEvents();
  EXPECT_FALSE(global_.handler);
  InputProbe probe;
  content_->installEventFilter(&probe);
  key(*content_, Qt::Key_Escape);
  EXPECT_EQ(probe.keys, std::vector<int>{Qt::Key_Escape});
  press(*other_);
  EXPECT_TRUE(dismissed_.empty());
  EXPECT_EQ(global_.installs, 1);
}

class MonitorMenuFadeTest : public MonitorMenuPopoverTest {
 protected:
  void SetUp() override {
    MonitorMenuPopoverTest::SetUp();
    if (IsSkipped()) return;
    driver_ = std::make_unique<testing::SteppedAnimationDriver>();
    driver_->install();
    content_->show();
    testing::drainEvents();
  }
  void TearDown() override {
    if (driver_) driver_->uninstall();
    MonitorMenuPopoverTest::TearDown();
  }
  // The animation timer starts on the next turn of the loop, then time moves.
  void step(qint64 milliseconds) {
    testing::drainEvents();
    driver_->step(milliseconds);
  }
  std::function<void()> counting(int& count) {
    return [&count] { ++count; };
  }

  testing::FixedAppearance appearance_;
  std::unique_ptr<testing::SteppedAnimationDriver> driver_;
};

TEST_F(MonitorMenuFadeTest, CloseFadesOutOverOneHundredFiftyMillisecondsThenCompletes) {
  MonitorMenuFade fade(appearance_);
  int completed = 0, second = 0;
  fade.close(content_.get(), false, 3.5, counting(completed));
  EXPECT_TRUE(fade.isClosing());
  EXPECT_EQ(fade.closingInputTimestamp(), 3.5);
  fade.close(content_.get(), false, 4.0, counting(second));  // ignored
  EXPECT_EQ(fade.closingInputTimestamp(), 3.5);
  step(75);
  EXPECT_EQ(completed, 0);
  EXPECT_GT(content_->opacity(), 0);
  EXPECT_LT(content_->opacity(), 0.5);  // ease-out: more than half gone at half time
  step(80);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(content_->opacity(), 0);
  EXPECT_FALSE(fade.isClosing());
  step(200);
  EXPECT_EQ(second, 0);

  // Closed: full opacity again for the next showing, the timestamp kept.
  fade.closed(content_.get());
  EXPECT_EQ(content_->opacity(), 1);
  EXPECT_EQ(fade.closingInputTimestamp(), 3.5);
}

TEST_F(MonitorMenuFadeTest, ShowingDuringTheFadeKeepsThePopoverAndDropsTheClose) {
  MonitorMenuFade fade(appearance_);
  int completed = 0;
  fade.close(content_.get(), false, 1.0, counting(completed));
  step(50);
  fade.show(content_.get());
  EXPECT_EQ(content_->opacity(), 1);
  EXPECT_FALSE(fade.isClosing());
  EXPECT_FALSE(fade.closingInputTimestamp());
  step(300);
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(content_->opacity(), 1);

  // Termination resets with no window: a pending completion does nothing.
  fade.close(content_.get(), false, std::nullopt, counting(completed));
  fade.show(nullptr);
  step(300);
  EXPECT_EQ(completed, 0);
}

TEST_F(MonitorMenuFadeTest, ReduceMotionImmediatelyOrNoWindowCompleteAtOnce) {
  struct Case {
    bool reduceMotion;
    bool immediately;
    bool window;
  };
  for (const auto& c : {Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
    appearance_.settings.reduceMotion = c.reduceMotion;
    MonitorMenuFade fade(appearance_);
    int completed = 0;
    fade.close(c.window ? content_.get() : nullptr, c.immediately, 2.0, counting(completed));
    EXPECT_EQ(completed, 1) << c.reduceMotion << c.immediately << c.window;
    EXPECT_FALSE(fade.isClosing());
    EXPECT_EQ(fade.closingInputTimestamp(), 2.0);
    EXPECT_EQ(content_->opacity(), 1);
  }
}

TEST_F(MonitorMenuFadeTest, AToggleWithTheClosingClicksTimestampDoesNothing) {
  MonitorMenuFade fade(appearance_);
  std::vector<std::string> calls;
  auto toggle = [&](bool shown, std::optional<double> timestamp) {
    fade.toggle(shown, timestamp, [&] { calls.push_back("open"); }, [&] { calls.push_back("close"); });
  };
  toggle(false, 7.0);
  toggle(true, std::nullopt);
  EXPECT_EQ(calls, (std::vector<std::string>{"open", "close"}));

  int completed = 0;
  fade.close(content_.get(), false, 7.5, counting(completed));
  calls.clear();
  toggle(true, 9.0);  // while closing: nothing
  toggle(false, 7.5);
  step(200);
  ASSERT_EQ(completed, 1);
  fade.closed(content_.get());
  toggle(false, 7.5);  // the click that closed it, arriving late
  EXPECT_TRUE(calls.empty());
  toggle(false, std::nullopt);
  toggle(false, 8.0);
  EXPECT_EQ(calls, (std::vector<std::string>{"open", "open"}));
}

TEST_F(MonitorMenuFadeTest, AWindowThatGoesAwayMidFadeCompletesTheClose) {
  MonitorMenuFade fade(appearance_);
  int completed = 0;
  fade.close(content_.get(), false, std::nullopt, counting(completed));
  step(50);
  testing::closeWindow(content_);
  EXPECT_EQ(completed, 1);
  EXPECT_FALSE(fade.isClosing());
  step(200);
  EXPECT_EQ(completed, 1);
}

}  // namespace
}  // namespace tw
