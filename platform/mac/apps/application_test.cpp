#include "platform/mac/apps/application.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw::platform {
namespace {

class ApplicationSignalsTest : public testing::EventLoopTest {};

// The handler installed for `signal` now.
void (*currentHandler(int signal))(int) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

TEST_F(ApplicationSignalsTest, EachSignalBecomesOneTerminationRequestOnTheMainLoop) {
  const auto termBefore = currentHandler(SIGTERM);
  int asked = 0;
  bool told = false;
  Application::TerminateReply reply = Application::TerminateReply::cancel;
  {
    Application application;
    application.setDelegate({.shouldTerminate =
                                 [&](Application& asking) {
                                   EXPECT_EQ(&asking, &application);
                                   ++asked;
                                   return reply;
                                 },
                             .willTerminate = [&] { told = true; }});
    ASSERT_TRUE(application.terminateOnSignals());
    ASSERT_TRUE(application.terminateOnSignals()) << "asking twice keeps the one pipe";
    {
      Application other;
      EXPECT_FALSE(other.terminateOnSignals()) << "one application takes the signals";
    }

    // The handler only writes; the request is made by the loop.
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(asked, 0);
    ASSERT_TRUE(testing::spinUntil([&] { return asked == 1; }));
    EXPECT_FALSE(application.terminated());

    // Two signals before the loop runs are two requests.
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(testing::spinUntil([&] { return asked == 3; }));

    reply = Application::TerminateReply::now;
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(testing::spinUntil([&] { return application.terminated(); }));
    EXPECT_TRUE(told);
    EXPECT_EQ(asked, 4);
  }
  // Granted, the process is on its way out: a late signal neither asks nor kills.
  EXPECT_NE(currentHandler(SIGTERM), termBefore);
  ASSERT_EQ(::raise(SIGTERM), 0);
  drain();
  EXPECT_EQ(asked, 4);
}

TEST_F(ApplicationSignalsTest, AnApplicationThatDidNotEndGivesTheSignalsBack) {
  const auto termBefore = currentHandler(SIGTERM);
  const auto intBefore = currentHandler(SIGINT);
  {
    Application application;
    ASSERT_TRUE(application.terminateOnSignals());
    EXPECT_NE(currentHandler(SIGTERM), termBefore);
  }
  EXPECT_EQ(currentHandler(SIGTERM), termBefore);
  EXPECT_EQ(currentHandler(SIGINT), intBefore);
  Application next;
  EXPECT_TRUE(next.terminateOnSignals()) << "the next application may take them";
}

TEST(ApplicationWindows, OrderingAWindowFrontShowsItFirstAndTellsItsView) {
  Application application;
  const int back = application.addWindow({.visible = true, .canBecomeMain = true, .titled = true});
  const int hidden = application.addWindow({.visible = true, .canBecomeMain = true, .titled = true});
  application.orderOut(hidden);
  std::vector<int> told;
  QObject::connect(&application, &Application::windowOrderedFront, [&](int id) { told.push_back(id); });

  application.makeKeyAndOrderFront(hidden);
  ASSERT_EQ(application.windows().size(), 2u);
  EXPECT_EQ(application.windows()[0].id, hidden);
  EXPECT_TRUE(application.windows()[0].visible);
  EXPECT_EQ(application.windows()[1].id, back);
  application.makeKeyAndOrderFront(99);
  EXPECT_EQ(told, std::vector<int>{hidden}) << "an unknown window changes nothing";
}

}  // namespace
}  // namespace tw::platform
