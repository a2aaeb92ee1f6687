// The fixture window in this process, offscreen: the trial's outcome, the
// button and the ways it closes.
#include "lab/routing_fixture.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/qml/testing_gui_application.hpp"
#include "base/json_coding.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

class RoutingFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One GUI application for the rest of the process (see the other views' tests).
    static QGuiApplication* const gui = testing::guiApplicationForTest().release();
    (void)gui;
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    state_ = dir_.path().toStdString() + "/state.json";
  }

  json::Json state() const {
    const auto text = platform::readFileContents(state_);
    return text ? json::Json::parse(*text, nullptr, false) : json::Json();
  }
  void writeResult(const std::string& text) const { std::ofstream(state_ + ".result.json") << text; }
  static QString statusOf(const RoutingFixture& fixture) { return fixture.trialStatus()->property("text").toString(); }

  QTemporaryDir dir_;
  std::string state_;
  platform::ManualClock clock_;
};

TEST_F(RoutingFixtureTest, ShowsReadyAndTheTrialsOutcome) {
  RoutingFixture fixture(state_, clock_);
  ASSERT_TRUE(fixture.show());
  const json::Json ready = state();
  EXPECT_EQ(ready["state"], "ready");
  EXPECT_EQ(ready["title"], "Tarnwick 이동 시험");
  EXPECT_EQ(ready["frame"]["width"], 360);
  EXPECT_EQ(ready["frame"]["height"], 232);
  EXPECT_EQ(fixture.window()->objectName(), "QuorvaneRoutingFixture");
  EXPECT_EQ(fixture.window()->geometry().size(), QSize(360, 200));
  EXPECT_EQ(statusOf(fixture), "");

  const struct {
    const char* result;
    const char* shown;
  } cases[] = {
      {"not json", ""},
      {R"({"ok": true})", "왕복 시험 통과"},
      {R"([1])", "왕복 시험 통과"},  // no object: unchanged
      {R"({"ok": false})", "시험 결과 확인 필요"},
      {R"({"ok": true, "x": 1})", "왕복 시험 통과"},
      {R"({"reason": "none"})", "시험 결과 확인 필요"},
      {R"({"ok": "yes"})", "시험 결과 확인 필요"},
  };
  for (const auto& c : cases) {
    writeResult(c.result);
    fixture.poll();
    EXPECT_EQ(statusOf(fixture), QString::fromUtf8(c.shown)) << c.result;
  }
}

TEST_F(RoutingFixtureTest, TheButtonRequestsTheTrialOnce) {
  RoutingFixture fixture(state_, clock_);
  ASSERT_TRUE(fixture.show());
  { std::ofstream(state_ + ".run") << "old"; }
  ASSERT_TRUE(QMetaObject::invokeMethod(fixture.trialButton(), "clicked"));
  EXPECT_EQ(std::filesystem::file_size(state_ + ".run"), 0u);
  EXPECT_FALSE(fixture.trialButton()->property("enabled").toBool());
  EXPECT_EQ(statusOf(fixture), "시험 중…");
}

TEST_F(RoutingFixtureTest, TheStopFileAndTheLifetimeCloseTheWindow) {
  for (const bool stopFile : {true, false}) {
    std::filesystem::remove(state_ + ".stop");
    RoutingFixture fixture(state_, clock_);
    ASSERT_TRUE(fixture.show());
    clock_.advance(std::chrono::seconds(179));
    fixture.poll();
    EXPECT_EQ(state()["state"], "ready");
    if (stopFile) {
      std::ofstream(state_ + ".stop").flush();
    } else {
      clock_.advance(std::chrono::seconds(2));
    }
    fixture.poll();
    EXPECT_EQ(state()["state"], "closed") << stopFile;
    EXPECT_FALSE(fixture.window()->isVisible());
    // The quit it queued is taken here, so that it ends no later loop.
    QCoreApplication::removePostedEvents(QCoreApplication::instance());
  }
}

}  // namespace
}  // namespace tw
