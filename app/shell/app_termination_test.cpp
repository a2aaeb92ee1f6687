#include "app/shell/app_termination.hpp"

#include <gtest/gtest.h>

#include "app/shell/app_sheet_termination.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

#include <QTemporaryDir>

namespace tw {
namespace {

class AppTerminationTest : public testing::EventLoopTest {};

TEST_F(AppTerminationTest, SheetsEndAsCancelledBeforeTerminationIsAskedOnALaterTurn) {
  platform::Application application;
  std::vector<std::string> events;
  const int window = application.addWindow({.visible = true, .canBecomeMain = true, .titled = true});
  const int sheet = application.addWindow({.visible = true, .sheetParent = window});
  application.setDelegate({.shouldTerminate =
                               [&](platform::Application& asking) {
                                 EXPECT_EQ(&asking, &application);
                                 // The delegate sees no sheet left.
                                 for (const auto& w : application.windows()) EXPECT_FALSE(w.sheetParent);
                                 events.push_back("should");
                                 return platform::Application::TerminateReply::cancel;
                               },
                           .willTerminate = [&] { events.push_back("will"); }});

  AppTermination::request(application);
  EXPECT_EQ(application.endedSheets(), (std::vector<std::pair<int, int>>{{sheet, 0}}));
  EXPECT_FALSE(application.windows()[1].visible);
  EXPECT_TRUE(application.windows()[0].visible);
  EXPECT_TRUE(events.empty());  // not yet: on a later turn
  drain();
  EXPECT_EQ(events, std::vector<std::string>{"should"});
  EXPECT_FALSE(application.terminated());
}

TEST_F(AppTerminationTest, TerminateNowTellsTheDelegateAndEnds) {
  platform::Application application;
  bool told = false;
  application.setDelegate({.willTerminate = [&] { told = true; }});
  AppTermination::request(application);
  drain();
  EXPECT_TRUE(told);
  EXPECT_TRUE(application.terminated());
}

TEST_F(AppTerminationTest, SheetClosesOnTheQuitNotification) {
  QTemporaryDir folder;
  const std::string bus = folder.path().toStdString() + "/bus";
  ASSERT_TRUE(platform::makePrivateDirectory(bus));
  platform::DistributedCenter center(bus);
  bool presented = true;
  const AppSheetTermination modifier{[&](bool value) { presented = value; }, "org.example.tw.quit"};
  ASSERT_TRUE(modifier.attach(center));
  ASSERT_TRUE(center.post("org.example.tw.other"));
  drain();
  EXPECT_TRUE(presented);
  ASSERT_TRUE(center.post("org.example.tw.quit", std::string("anyone")));
  drain();
  EXPECT_FALSE(presented);
}

}  // namespace
}  // namespace tw
