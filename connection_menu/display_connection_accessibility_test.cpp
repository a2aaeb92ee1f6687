#include "connection_menu/display_connection_accessibility.hpp"

#include <gtest/gtest.h>

#include <QThread>
#include <qcoro/qcorotask.h>

#include "connection_menu/testing_settings_mac.hpp"

namespace tw {
namespace {

using testing::element;
using testing::kSettings;
using testing::paneWindow;
using testing::SettingsMacTest;
using Entries = std::vector<DisplayConnectionEntry>;

json::Json header(const std::string& id, const std::string& title) {
  return element(id, "AXMenuItem", {{"title", title}, {"enabled", false}});
}

json::Json row(const std::string& id, const std::string& title, json::Json members = json::Json::object()) {
  members["title"] = title;
  members["identifier"] = "menuAction:";
  if (!members.contains("enabled")) members["enabled"] = true;
  if (!members.contains("markChar") && !members.contains("errors") && !members.contains("selected")) {
    members["markChar"] = nullptr;
  }
  if (!members.contains("actions")) {
    members["actions"] = {{{"name", "AXPress"}, {"effect", {{"kind", "toggleMark"}, {"delayMs", 1000}}}}};
  }
  return element(id, "AXMenuItem", members);
}

// The Displays pane with a menu of `items`, open or closed.
json::Json paneWithMenu(const json::Json& items, bool open = false) {
  json::Json window = paneWindow("w", "Displays");
  window["children"][1]["actions"] = {
      {{"name", "AXPress"}, {"effect", {{"kind", "openMenu"}, {"target", "menu"}}}}};
  window["children"][1]["children"] = json::Json::array({element(
      "menu", "AXMenu",
      {{"hidden", !open},
       {"children", items},
       {"actions", {{{"name", "AXCancel"}, {"effect", {{"kind", "closeMenu"}}}}}}})});
  return {{"windows", {window}}};
}

class DisplayConnectionAccessibilityTest : public SettingsMacTest {
 protected:
  DisplayConnectionAccessibility driver(bool launch = true) {
    DisplayConnectionAccessibility::Dependencies dependencies;
    dependencies.pane = system();
    dependencies.trusted = [this] { return trusted_; };
    dependencies.awdlEnabled = [this] { return awdl_; };
    return DisplayConnectionAccessibility(launch, std::move(dependencies));
  }
  bool menuOpen() const {
    const auto shown = command({"ax", "show", kSettings, "--json"});
    const auto tree = json::Json::parse(shown.out);
    const auto& button = tree["windows"][0]["children"][1];
    return !button["children"][0].value("hidden", false);
  }
  int presses(const std::string& id) const {
    int count = 0;
    for (const auto& record : records("ax-log.jsonl")) {
      count += record["op"] == "perform" && record["name"] == "AXPress" && record["element"] == id;
    }
    return count;
  }

  bool trusted_ = true;
  std::optional<bool> awdl_ = true;
};

TEST_F(DisplayConnectionAccessibilityTest, AnUntrustedProcessNeverTouchesSystemSettings) {
  launchSettingsStub(true);
  trusted_ = false;
  const auto ax = driver();
  const DisplayConnectionEntry entry{"Mirror or extend to", "Desk Display", false, true};
  const DisplayConnectionFailure permission(DisplayConnectionError::permission);
  EXPECT_EQ(onQueue([&] { return ax.readNow(); }).error(), permission);
  EXPECT_EQ(onQueue([&] { return ax.settingsStateNow(); }).error(), permission);
  EXPECT_EQ(onQueue([&] { return ax.toggleNow(entry, {}); }).error(), permission);
  EXPECT_EQ(permission.message(), "손쉬운 사용에서 이 앱을 허용해 주세요.");
  EXPECT_TRUE(records("ax-log.jsonl").empty());
  EXPECT_TRUE(records("launches.jsonl").empty());
}

TEST_F(DisplayConnectionAccessibilityTest, ReadOpensTheMenuOnItsOwnAndClosesWhatItOpened) {
  // System Settings is not running: it is opened on the pane of mac init.
  const auto ax = driver();
  const auto read = onQueue([&] { return ax.readNow(); });
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, (Entries{{"Mirror or extend to", "Desk Display", false, true},
                            {"Mirror or extend to", "Studio Mac", false, true},
                            {"Link keyboard and mouse to", "Studio Mac", false, true}}));
  EXPECT_EQ(presses("plus"), 1);
  EXPECT_TRUE(logged("perform", "connection-menu", "AXCancel"));
}

TEST_F(DisplayConnectionAccessibilityTest, AMenuTheUserOpenedIsReadAndLeftOpen) {
  loadWindows(paneWithMenu({header("h", "Mirror or extend to"), row("r", "Desk Display")}, true));
  launchSettingsStub(false);
  const auto ax = driver(false);
  const auto read = onQueue([&] { return ax.readNow(); });
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->size(), 1u);
  EXPECT_EQ(presses("w-plus"), 0);
  EXPECT_FALSE(logged("perform", "menu", "AXCancel"));
  EXPECT_TRUE(menuOpen());
}

TEST_F(DisplayConnectionAccessibilityTest, MenusAreParsedRowByRow) {
  struct Case {
    const char* name;
    json::Json items;
    std::optional<Entries> entries;  // none: unavailable
  };
  const std::vector<Case> cases = {
      {"a row before any header", {row("r", "Desk Display"), header("h", "Mirror or extend to")}, std::nullopt},
      {"headers without rows", {header("h", "Mirror or extend to"), header("h2", "Link keyboard and mouse to")},
       Entries{}},
      {"no items", json::Json::array(), std::nullopt},
      {"a mark character without value",
       {header("h", "Mirror or extend to"), row("r", "Desk Display", {{"errors", {{"AXMenuItemMarkChar", -25212}}},
                                                                      {"markChar", "✓"}})},
       Entries{{"Mirror or extend to", "Desk Display", false, true}}},
      {"no readable state",
       {header("h", "Mirror or extend to"), row("r", "Desk Display", {{"selected", "yes"}})},
       Entries{{"Mirror or extend to", "Desk Display", std::nullopt, false}}},
      {"a selected state and a separator",
       {header("h", "Mirror or extend to"), element("sep", "AXMenuItem", {{"title", ""}}),
        row("r", "Desk Display", {{"selected", true}})},
       Entries{{"Mirror or extend to", "Desk Display", true, true}}},
      {"two rows named alike",
       {header("h", "Mirror or extend to"), row("a", "Desk  Display"), row("b", " Desk Display", {{"markChar", "✓"}})},
       Entries{{"Mirror or extend to", "Desk  Display", false, false},
               {"Mirror or extend to", " Desk Display", true, false}}},
  };
  launchSettingsStub(true);
  const auto ax = driver(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loadWindows(paneWithMenu(c.items));
    const auto read = onQueue([&] { return ax.readNow(); });
    if (c.entries) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, *c.entries);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), DisplayConnectionFailure(DisplayConnectionError::unavailable));
      EXPECT_EQ(read.error().message(), "시스템 디스플레이 연결 메뉴를 읽을 수 없습니다.");
    }
    EXPECT_FALSE(menuOpen());  // cancelled also when parsing failed
  }
}

TEST_F(DisplayConnectionAccessibilityTest, AToggleIsPressedOnceAndConfirmed) {
  loadWindows(paneWithMenu({header("h", "Mirror or extend to"), row("desk", "Desk Display"),
                            header("k", "Link keyboard and mouse to"), row("link", "Studio Mac")}));
  launchSettingsStub(true);
  const auto ax = driver(false);
  const DisplayConnectionEntry desk{"Mirror or extend to", "Desk Display", false, true};

  int requests = 0;
  bool onMain = false;
  const auto onRequest = [&] {
    ++requests;
    onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
  };
  bool advanced = false;
  const auto advance = [&] {
    if (!advanced && presses("desk") > 0) advanced = command({"clock", "advance", "1100ms"}).exit == 0;
  };
  const auto toggled = onQueue([&] { return ax.toggleNow(desk, onRequest); }, advance);
  ASSERT_TRUE(toggled) << toggled.error().message();
  ASSERT_TRUE(testing::drainMainThread());
  EXPECT_EQ(presses("desk"), 1);
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(menuOpen());

  // The same entry again: the change has happened, nothing is pressed.
  ASSERT_TRUE(onQueue([&] { return ax.toggleNow(desk, {}); }));
  EXPECT_EQ(presses("desk"), 1);
  EXPECT_FALSE(menuOpen());

  // Refused before System Settings is touched.
  const size_t reads = records("ax-log.jsonl").size();
  const DisplayConnectionEntry disabled{"Mirror or extend to", "Desk Display", true, false};
  const DisplayConnectionEntry unknown{"Mirror or extend to", "Desk Display", std::nullopt, true};
  EXPECT_EQ(onQueue([&] { return ax.toggleNow(disabled, {}); }).error(),
            DisplayConnectionFailure(DisplayConnectionError::changed));
  EXPECT_EQ(onQueue([&] { return ax.toggleNow(unknown, {}); }).error(),
            DisplayConnectionFailure(DisplayConnectionError::changed));
  awdl_ = false;
  const DisplayConnectionEntry link{"Link keyboard and mouse to", "Studio Mac", false, true};
  EXPECT_EQ(onQueue([&] { return ax.toggleNow(link, {}); }).error(),
            DisplayConnectionFailure(DisplayConnectionError::awdlDisabled));
  EXPECT_EQ(records("ax-log.jsonl").size(), reads);
}

TEST_F(DisplayConnectionAccessibilityTest, ARowThatGainedANamesakeIsAmbiguous) {
  loadWindows(paneWithMenu({header("h", "Mirror or extend to"), row("a", "Desk Display"), row("b", "Desk Display")}));
  launchSettingsStub(true);
  const auto ax = driver(false);
  const DisplayConnectionEntry desk{"Mirror or extend to", "Desk Display", false, true};
  EXPECT_EQ(onQueue([&] { return ax.toggleNow(desk, {}); }).error(),
            DisplayConnectionFailure(DisplayConnectionError::ambiguous));
  EXPECT_EQ(presses("a") + presses("b"), 0);
  EXPECT_FALSE(menuOpen());
}

TEST_F(DisplayConnectionAccessibilityTest, SettingsStateDescribesSystemSettings) {
  const auto ax = driver(false);
  const auto absent = onQueue([&] { return ax.settingsStateNow(); });
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, (json::Json{{"running", false}}));

  loadWindows({{"windows", {paneWindow("w", "Displays", true), element("g", "AXWindow", {{"title", "General"}})}}});
  const pid_t pid = launchSettingsStub(true);
  const auto state = onQueue([&] { return ax.settingsStateNow(); });
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, (json::Json{{"running", true},
                                {"pid", pid},
                                {"active", false},
                                {"hidden", true},
                                {"windowCount", 2},
                                {"minimizedWindowCount", 1},
                                {"windowTitles", {"Displays", "General"}},
                                {"displayPageAvailable", true}}));
  EXPECT_TRUE(records("launches.jsonl").empty());
}

QCoro::Task<void> readInto(const DisplayConnectionAccessibility& ax,
                           std::optional<Expected<Entries, DisplayConnectionFailure>>& result) {
  result = co_await ax.read();
}

// The main thread awaits the queue's job and keeps its loop running, so a
// launch that needs the main thread completes.
TEST_F(DisplayConnectionAccessibilityTest, TheCoroutinesAwaitTheSharedQueue) {
  const auto ax = driver();
  std::optional<Expected<Entries, DisplayConnectionFailure>> result;
  auto task = readInto(ax, result);
  ASSERT_TRUE(testing::spinUntil([&] { return result.has_value(); }, 30'000));
  ASSERT_TRUE(*result) << result->error().message();
  EXPECT_EQ((*result)->size(), 3u);
  EXPECT_EQ(DisplayConnectionAccessibility::queue().name(), "com.vesk.Quorvane.connection-menu");
}

}  // namespace
}  // namespace tw
