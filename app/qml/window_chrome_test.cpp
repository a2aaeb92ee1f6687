#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/testing_view_model.hpp"
#include "app/qml/window_chrome.hpp"
#include "bundle/app_build_scope.hpp"
#include "controller/editor/editor_window_layout.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

using std::chrono::seconds;

class WindowChromeTest : public testing::ViewModelTest {
 protected:
  void TearDown() override {
    for (auto& window : windows_) testing::closeWindow(window);
    chromes_.clear();
    ViewModelTest::TearDown();
  }

  // A shown window at (100, 200) with content of `content`, and the chrome
  // put into it.
  QQuickWindow& windowWithChrome(QuorvaneModel& model, QSize content, bool combined) {
    auto& window = *windows_.emplace_back(std::make_unique<QQuickWindow>());
    window.resize(content);
    window.setPosition(100, 200);
    window.show();
    testing::drainEvents();
    top_ = window.frameGeometry().top();
    auto chrome = WindowChrome{model, /*allowsWidthResizing=*/false, combined}.make(*loader_);
    EXPECT_TRUE(chrome) << chrome.error();
    (*chrome)->setParentItem(window.contentItem());
    chromes_.push_back(std::move(*chrome));
    return window;
  }

  static std::optional<int> storedVersion() {
    const auto value = AppBuildScope::standardDefaults().object("compactWindowLayoutVersion");
    if (!value) return std::nullopt;
    return (*value)["int"].get<int>();
  }

  std::vector<std::unique_ptr<QQuickWindow>> windows_;
  std::vector<std::unique_ptr<QQuickItem>> chromes_;
  int top_ = 0;
};

TEST_F(WindowChromeTest, TheWindowSizeIsResetOncePerLayoutVersion) {
  auto& model = make();
  EXPECT_FALSE(storedVersion());
  auto& editor = windowWithChrome(model, QSize(500, 400), /*combined=*/false);
  EXPECT_EQ(editor.size(), QSize(580, 600));
  EXPECT_EQ(editor.frameGeometry().top(), top_);
  EXPECT_EQ(storedVersion(), 7);
  EXPECT_FALSE(editor.property("titleVisible").toBool());
  EXPECT_FALSE(editor.property("fullScreenAllowed").toBool());

  // The next editor window keeps the height it has.
  auto& again = windowWithChrome(model, QSize(580, 650), false);
  EXPECT_EQ(again.size(), QSize(580, 650));
  EXPECT_EQ(storedVersion(), 7);

  // A combined window after an editor window resets once more, to its own size.
  auto& combined = windowWithChrome(model, QSize(580, 640), true);
  EXPECT_EQ(combined.size(), QSize(580, 700));
  EXPECT_EQ(combined.frameGeometry().top(), top_);
  EXPECT_EQ(combined.minimumSize(), QSize(580, 700));
  EXPECT_TRUE(combined.property("titleVisible").toBool());
  EXPECT_EQ(storedVersion(), 8);

  // An editor window after a combined one is not reset.
  auto& later = windowWithChrome(model, QSize(580, 620), false);
  EXPECT_EQ(later.size(), QSize(580, 620));
  EXPECT_EQ(storedVersion(), 8);
}

TEST_F(WindowChromeTest, WithoutWidthResizingTheWidthIsFixedAndTheHeightAtLeast600) {
  const struct {
    QSize content;
    QSize expected;
  } cases[] = {{{700, 700}, {580, 700}}, {{400, 500}, {580, 600}}};
  for (const auto& c : cases) {
    QQuickWindow window;
    window.resize(c.content);
    window.setPosition(50, 80);
    const int top = window.frameGeometry().top();
    EditorWindowLayout::configure(window, /*allowsWidthResizing=*/false);
    EXPECT_EQ(window.size(), c.expected);
    EXPECT_EQ(window.frameGeometry().top(), top);
    EXPECT_EQ(window.minimumSize(), QSize(580, 600));
    EXPECT_EQ(window.maximumWidth(), 580);
    EXPECT_GT(window.maximumHeight(), 100000);
  }
  QQuickWindow free;
  free.resize(900, 900);
  EditorWindowLayout::configure(free, /*allowsWidthResizing=*/true);
  EXPECT_EQ(free.size(), QSize(900, 900));
  EXPECT_GT(free.maximumWidth(), 100000);
  EXPECT_TRUE(free.property("fullScreenAllowed").toBool());
}

TEST_F(WindowChromeTest, TheCloseGuardPreparesOnceAndClosesOnlyOnYes) {
  int preparations = 0;
  bool answer = false;
  auto environment = this->environment();
  environment.services.prepareForClose = [&](QuorvaneModel&, ControlContext) -> QCoro::Task<bool> {
    ++preparations;
    const bool slept = co_await platform::ClockSleep::forDuration(clock_, seconds(1));
    co_return slept && answer;
  };
  auto& model = make(false, std::nullopt, std::move(environment));
  auto& window = windowWithChrome(model, QSize(580, 600), false);
  auto& guard = static_cast<ChromeView*>(chromes_.back().get())->closeDelegate();

  window.close();
  window.close();
  testing::drainEvents();
  EXPECT_EQ(preparations, 1);
  EXPECT_TRUE(guard.closing);
  EXPECT_TRUE(window.isVisible());

  advance(seconds(1));
  EXPECT_EQ(preparations, 1);
  EXPECT_FALSE(guard.closing);
  EXPECT_TRUE(window.isVisible());

  answer = true;
  window.close();
  EXPECT_EQ(preparations, 2);
  EXPECT_TRUE(window.isVisible());
  advance(seconds(1));
  EXPECT_FALSE(guard.closing);
  EXPECT_FALSE(window.isVisible());
}

// A preparation with nothing to wait for answers before the request that
// started it returns: that request closes the window.
TEST_F(WindowChromeTest, APreparationThatAgreesAtOnceClosesTheWindow) {
  int preparations = 0;
  auto environment = this->environment();
  environment.services.prepareForClose = [&](QuorvaneModel&, ControlContext) -> QCoro::Task<bool> {
    ++preparations;
    co_return true;
  };
  auto& model = make(false, std::nullopt, std::move(environment));
  auto& window = windowWithChrome(model, QSize(580, 600), false);
  auto& guard = static_cast<ChromeView*>(chromes_.back().get())->closeDelegate();
  EXPECT_TRUE(window.close());
  EXPECT_EQ(preparations, 1);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(guard.closing);
}

TEST_F(WindowChromeTest, WithTheModelGoneTheCloseGoesOn) {
  make();
  auto& window = windowWithChrome(*model_, QSize(580, 600), false);
  model_.reset();
  window.close();
  testing::drainEvents();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace tw
