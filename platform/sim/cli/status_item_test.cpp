#include "platform/mac/apps/status_item.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <vector>

#include "platform/mac/apps/workspace.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"

namespace tw::platform {
namespace {

// A simulated Mac in a temporary HOME, whose bus this process listens on.
class StatusItemTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    savedHome_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    ASSERT_TRUE(sim::initMac(mac_, {}));
  }
  void TearDown() override {
    qputenv("HOME", savedHome_);
    tw::testing::removeRunFolder(home_.path().toStdString());
  }

  void sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    const auto run = sim::runCommand(words);
    EXPECT_EQ(run.exit, 0) << run.err;
  }
  // Delivers until `done` holds; the datagrams are in the socket already.
  template <class Done>
  bool delivered(Done done) {
    for (int round = 0; round < 50 && !done(); ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }

  QTemporaryDir home_;
  QByteArray savedHome_;
  sim::SimHome mac_{home_.path().toStdString()};
};

TEST_F(StatusItemTest, TheUsersDragAndClickArriveFromTheMacAndEveryChangeIsTold) {
  auto item = StatusItem::install(true);
  std::vector<bool> told;
  std::vector<double> clicks;
  item->observeVisibility([&](bool visible) { told.push_back(visible); });
  item->setAction([&](double timestamp) { clicks.push_back(timestamp); });
  ASSERT_TRUE(item->buttonFrame());
  EXPECT_EQ(item->buttonFrame()->width, StatusItem::side);

  sim({"statusitem", "click"});
  ASSERT_TRUE(delivered([&] { return clicks.size() == 1; }));
  sim({"statusitem", "remove"});
  ASSERT_TRUE(delivered([&] { return !item->isVisible(); }));
  EXPECT_FALSE(item->buttonFrame());
  sim({"statusitem", "click"});  // a hidden item takes no click
  sim({"statusitem", "restore"});
  ASSERT_TRUE(delivered([&] { return item->isVisible(); }));
  item->setVisible(false);
  item->setVisible(false);  // no change, nothing told
  EXPECT_EQ(told, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(clicks.size(), 1u);

  StatusItem buttonless(true, false);
  buttonless.setAction([&](double timestamp) { clicks.push_back(timestamp); });
  buttonless.click(1);
  EXPECT_FALSE(buttonless.buttonFrame());
  EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(StatusItemTest, WorkspaceNoticesReachTheirObserversWhileTheTokenLives) {
  std::vector<std::string> heard;
  auto wake = Workspace::observe(WorkspaceNotice::didWake, [&] { heard.push_back("wake"); });
  auto screensSleep = Workspace::observe(WorkspaceNotice::screensDidSleep, [&] { heard.push_back("screens sleep"); });
  auto screensWake = Workspace::observe(WorkspaceNotice::screensDidWake, [&] { heard.push_back("screens wake"); });
  ASSERT_TRUE(wake && screensSleep && screensWake);

  sim({"power", "sleep"});  // nobody here observes the coming sleep
  sim({"power", "displays-sleep"});
  sim({"power", "displays-wake"});
  sim({"power", "wake"});
  ASSERT_TRUE(delivered([&] { return heard.size() == 3; }));
  EXPECT_EQ(heard, (std::vector<std::string>{"screens sleep", "screens wake", "wake"}));

  wake.reset();
  sim({"power", "wake"});
  sim({"power", "displays-wake"});
  ASSERT_TRUE(delivered([&] { return heard.size() == 4; }));
  EXPECT_EQ(heard.back(), "screens wake");

  const auto refused = sim::runCommand({"power", "wake", "now", "--home", mac_.home()});
  EXPECT_EQ(refused.exit, 2);
  EXPECT_EQ(sim::runCommand({"statusitem", "drag", "--home", mac_.home()}).exit, 2);
}

TEST_F(StatusItemTest, TheFrontApplicationCarriesItsTypedKeysAndEveryChangeOfItIsTold) {
  int activations = 0;
  auto activated = Workspace::observe(WorkspaceNotice::didActivateApplication, [&] { ++activations; });
  ASSERT_TRUE(activated);
  EXPECT_FALSE(Workspace::frontmost());

  sim({"app", "launch", "com.example.arcade", "--category", "public.app-category.games", "--game-mode"});
  ASSERT_TRUE(delivered([&] { return activations == 1; }));
  auto front = Workspace::frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->application.bundleIdentifier, "com.example.arcade");
  EXPECT_EQ(front->categoryType, "public.app-category.games");
  EXPECT_EQ(front->supportsGameMode, true);

  // A hidden launch comes to no front and tells nothing; bringing it forward does.
  sim({"app", "launch", "com.example.editor", "--hidden"});
  EXPECT_EQ(Workspace::frontmost()->application.bundleIdentifier, "com.example.arcade");
  sim({"app", "frontmost", "com.example.editor"});
  ASSERT_TRUE(delivered([&] { return activations == 2; }));
  front = Workspace::frontmost();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->application.bundleIdentifier, "com.example.editor");
  EXPECT_FALSE(front->categoryType);
  EXPECT_FALSE(front->supportsGameMode);

  sim({"app", "frontmost", "none"});
  ASSERT_TRUE(delivered([&] { return activations == 3; }));
  EXPECT_FALSE(Workspace::frontmost());
  EXPECT_EQ(sim::runCommand({"app", "frontmost", "com.example.absent", "--home", mac_.home(), "--quiet"}).exit, 1);

  sim({"app", "quit", "com.example.arcade"});
  sim({"app", "quit", "com.example.editor"});
}

}  // namespace
}  // namespace tw::platform
