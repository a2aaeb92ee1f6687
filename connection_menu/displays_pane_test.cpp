#include "connection_menu/displays_pane.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "connection_menu/testing_settings_mac.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

using platform::AXElement;
using testing::element;
using testing::paneWindow;
using testing::SettingsMacTest;
using testing::kSettings;

TEST(DisplayConnectionSourcePageTest, TitlesComeFromTheLocalizedBundleNames) {
  const auto binary = platform::encodeBinaryPropertyList(
      {{"ko", {{"CFBundleDisplayName", " 디스플레이 "}}}, {"de", {{"CFBundleDisplayName", "Displays"}}},
       {"fr", {{"CFBundleName", "Moniteurs"}}}, {"en", "not a dictionary"}});
  ASSERT_TRUE(binary);
  EXPECT_EQ(DisplayConnectionSourcePage::titlesFrom(*binary), (std::set<std::string>{"Displays", "디스플레이"}));
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>ja</key><dict>"
      "<key>CFBundleDisplayName</key><string>ディスプレイ\n設定</string></dict></dict></plist>";
  EXPECT_EQ(DisplayConnectionSourcePage::titlesFrom(xml), (std::set<std::string>{"Displays", "ディスプレイ 設定"}));
  EXPECT_EQ(DisplayConnectionSourcePage::titlesFrom(""), (std::set<std::string>{"Displays"}));
  EXPECT_EQ(DisplayConnectionSourcePage::titlesFrom("garbage"), (std::set<std::string>{"Displays"}));

  const std::set<std::string> titles = {"Displays", "디스플레이"};
  EXPECT_TRUE(DisplayConnectionSourcePage::matches("  디스플레이\n", false, titles));
  EXPECT_TRUE(DisplayConnectionSourcePage::matches("General", true, titles));
  EXPECT_FALSE(DisplayConnectionSourcePage::matches("displays", false, titles));
}

TEST_F(SettingsMacTest, ThePaneIsTheFirstQualifyingWindowWithExactlyOneMenuButton) {
  const json::Json twoButtons = element(
      "w-two", "AXWindow",
      {{"title", " Displays "},
       {"children",
        {element("two-a", "AXButton", {{"identifier", "plus"}}),
         element("group", "AXGroup", {{"children", {element("two-b", "AXMenuButton", {{"identifier", "plus"}})}}})}}});
  const json::Json oneButton = element(
      "w-one", "AXWindow",
      {{"title", "Anything"},
       {"children",
        {element("section", "AXGroup", {{"identifier", "resolutionSection"}}),
         element("not-a-button", "AXGroup", {{"identifier", "plus"}}),
         element("one", "AXPopUpButton", {{"identifier", "plus"}})}}});
  const json::Json general = element("w-general", "AXWindow",
                                     {{"title", "General"}, {"children", {element("g", "AXButton", {{"identifier", "plus"}})}}});
  loadWindows({{"windows", {general, twoButtons, oneButton}}});
  const pid_t pid = launchSettingsStub(true);
  DisplaysPane pane(system());
  const auto process = pane.settingsProcess();
  ASSERT_TRUE(process);
  EXPECT_EQ(process->pid, pid);
  EXPECT_EQ(pane.displayControl(*process), (DisplayControl{{pid, "w-one"}, {pid, "one"}}));

  // Titled like the pane, without a resolution section: it qualifies.
  loadWindows({{"windows", {general, element("w-titled", "AXWindow",
                                             {{"title", "Displays"},
                                              {"children", {element("p", "AXMenuButton", {{"identifier", "plus"}})}}})}}});
  EXPECT_EQ(pane.displayControl(*process), (DisplayControl{{pid, "w-titled"}, {pid, "p"}}));
}

TEST_F(SettingsMacTest, WindowsListsEachWindowOnceInItsOrder) {
  loadWindows({{"windows",
                {element("w1", "AXWindow"), element("w2", "AXWindow"), element("sheet", "AXSheet"),
                 element("w3", "AXWindow")}},
               {"axWindows", {"w2"}},
               {"mainWindow", "w1"},
               {"focusedWindow", "w2"}});
  const pid_t pid = launchSettingsStub(true);
  DisplaysPane pane(system());
  EXPECT_EQ(pane.windows(pane.applicationElement(pid)),
            (std::vector<AXElement>{{pid, "w2"}, {pid, "w1"}, {pid, "w3"}}));
}

TEST_F(SettingsMacTest, TheWalkStopsAtItsBoundAndNeverReadsPastIt) {
  json::Json children = json::Json::array();
  for (int i = 0; i < 1198; ++i) children.push_back(element("g" + std::to_string(i), "AXGroup"));
  // Depth-first pre-order: the window, "deep", "deeper", then the groups;
  // the button comes 1,201st.
  json::Json deep = element("deep", "AXGroup", {{"children", {element("deeper", "AXGroup")}}});
  children.insert(children.begin(), deep);
  children.push_back(element("far-plus", "AXPopUpButton", {{"identifier", "plus"}}));
  loadWindows({{"windows", {element("w", "AXWindow", {{"title", "Displays"}, {"children", children}})}}});
  const pid_t pid = launchSettingsStub(true);
  DisplaysPane pane(system());
  const auto walked = pane.descendants({pid, "w"});
  ASSERT_EQ(walked.size(), 1200u);
  EXPECT_EQ(walked[1], (AXElement{pid, "deep"}));
  EXPECT_EQ(walked[2], (AXElement{pid, "deeper"}));
  EXPECT_EQ(walked.back(), (AXElement{pid, "g1196"}));

  EXPECT_FALSE(pane.displayControl(*pane.settingsProcess()));
  for (const auto& record : records("ax-log.jsonl")) {
    EXPECT_NE(record["element"], "far-plus");
    EXPECT_NE(record["element"], "g1197");
  }
}

TEST_F(SettingsMacTest, ASlowSystemSettingsReadsAsUnreadableWithinTheTimeLimit) {
  loadWindows({{"windows", {paneWindow("w", "Displays")}}, {"messagingDelayMs", 2000}});
  launchSettingsStub(true);
  DisplaysPane pane(system());
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_FALSE(pane.displayControl(*pane.settingsProcess()));
  const auto reads = records("ax-log.jsonl");
  ASSERT_FALSE(reads.empty());
  for (const auto& record : reads) EXPECT_EQ(record["result"], platform::kAXErrorCannotComplete);
  EXPECT_LT(elapsed.elapsed(), testing::realTimeLimit(static_cast<int>(reads.size()) * 500 + 1000));
}

TEST_F(SettingsMacTest, APaneOnScreenIsUsedUnchanged) {
  loadWindows({{"windows", {paneWindow("w", "Displays")}}});
  const pid_t pid = launchSettingsStub(false);
  for (const bool mayPrepare : {false, true}) {
    const auto control = prepareOnQueue(mayPrepare);
    ASSERT_TRUE(control);
    EXPECT_EQ(*control, (DisplayControl{{pid, "w"}, {pid, "w-plus"}}));
  }
  EXPECT_TRUE(records("launches.jsonl").empty());
  EXPECT_FALSE(minimizedNow("w"));
}

TEST_F(SettingsMacTest, WithoutPreparationAMissingPaneIsUnavailable) {
  const auto control = prepareOnQueue(false);
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error(), DisplayConnectionFailure(DisplayConnectionError::unavailable));
  EXPECT_TRUE(records("launches.jsonl").empty());
}

TEST_F(SettingsMacTest, SystemSettingsNotRunningIsOpenedHiddenAndMinimized) {
  const auto control = prepareOnQueue(true);
  ASSERT_TRUE(control) << control.error().message();
  EXPECT_EQ(control->window.id, "displays-window");
  const auto launches = records("launches.jsonl");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["target"], std::string(kDisplaysPaneURL));
  EXPECT_EQ(launches[0]["activates"], false);
  EXPECT_EQ(launches[0]["hides"], true);
  EXPECT_EQ(launches[0]["result"], "launched");
  EXPECT_TRUE(minimizedNow("displays-window"));
}

TEST_F(SettingsMacTest, ARunningSystemSettingsIsMinimizedAgainOnlyWhenItWasOutOfSight) {
  struct Case {
    bool minimized;
    bool hidden;
    bool minimizedAfter;
  };
  for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "minimized " << c.minimized << ", hidden " << c.hidden);
    loadWindows({{"windows", {element("general", "AXWindow", {{"title", "General"}, {"minimized", c.minimized}})}}});
    launchSettingsStub(c.hidden);
    const auto control = prepareOnQueue(true);
    ASSERT_TRUE(control) << control.error().message();
    EXPECT_EQ(minimizedNow("displays-window"), c.minimizedAfter);
    const auto launches = records("launches.jsonl");
    ASSERT_FALSE(launches.empty());
    EXPECT_EQ(launches.back()["result"], "alreadyRunning");
    EXPECT_EQ(launches.back()["activates"], false);
    EXPECT_EQ(launches.back()["hides"], c.hidden);
    command({"app", "quit", kSettings});
  }
}

TEST_F(SettingsMacTest, AWorkspaceThatNeverAnswersOrFailsEndsThePreparation) {
  ASSERT_EQ(command({"fault", "add", "api:workspace.openURL", "--count", "1", "--hang"}).exit, 0);
  const auto silent = prepareOnQueue(true, advanceWhen([&] { return !records("launches.jsonl").empty(); }));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), DisplayConnectionFailure(DisplayConnectionError::unavailable));

  ASSERT_EQ(command({"fault", "add", "api:workspace.openURL", "--count", "1", "--error", "The disk is gone."}).exit, 0);
  const auto failed = prepareOnQueue(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), DisplayConnectionFailure::workspace("The disk is gone."));
}

TEST_F(SettingsMacTest, AWindowThatCannotBeMinimizedIsUnavailable) {
  json::Json fixed = paneWindow("fixed", "Displays");
  fixed["settable"] = json::Json::array();
  json::Json slow = paneWindow("slow", "Displays");
  // Far beyond every move the test makes of the clock (at most 20 of 9 s):
  // on a loaded machine the pane may take its deadline only after several
  // moves, and a window that then minimized would pass for a slow success.
  slow["delayMs"] = 3'600'000;
  loadWindows({{"windows", {fixed, slow}}});
  const pid_t pid = launchSettingsStub(true);
  DisplaysPane pane(system());
  EXPECT_EQ(pane.minimize({pid, "fixed"}).error(), DisplayConnectionFailure(DisplayConnectionError::unavailable));

  auto future = queue_.run([&] { return pane.minimize({pid, "slow"}); });
  auto advance = advanceWhen([&] {
    for (const auto& record : records("ax-log.jsonl")) {
      if (record["op"] == "setAttribute" && record["element"] == "slow") return true;
    }
    return false;
  });
  // The bound only guards against a hang: a loaded machine can take more
  // than the default to run the polls between the clock's moves.
  ASSERT_TRUE(testing::spinUntil(
      [&] {
        advance();
        return future.isFinished();
      },
      60'000));
  EXPECT_EQ(future.result().error(), DisplayConnectionFailure(DisplayConnectionError::unavailable));
}

}  // namespace
}  // namespace tw
