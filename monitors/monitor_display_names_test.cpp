#include "monitors/monitor_display_names.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

const std::string kUpper = "6A0F14D2-8C11-4E0B-9D35-1F2A3B4C5D6E";
const std::string kLower = "6a0f14d2-8c11-4e0b-9d35-1f2a3b4c5d6e";

Screen screen(std::string device, std::string uuid, std::string name, std::optional<bool> connected = std::nullopt) {
  Screen s;
  s.device = std::move(device);
  s.uuid = std::move(uuid);
  s.name = std::move(name);
  s.connected = connected;
  return s;
}

MonitorControlState row(std::string id) { return {.id = std::move(id), .name = "own name"}; }

TEST(MonitorDisplayNamesTest, TitlesComeFromTheOneMatchingScreenOfThisMac) {
  const auto resolve = [](const Screen& s) { return "title of " + s.name; };
  using Titles = std::map<std::string, std::string>;
  const struct {
    const char* what;
    std::vector<MonitorControlState> rows;
    std::vector<Screen> screens;
    std::set<std::string> owners;
    Titles titles;
  } cases[] = {
      {"lower-case screen UUID", {row(kUpper)}, {screen("me", kLower, "A")}, {"me"}, {{kUpper, "title of A"}}},
      {"two local owners", {row(kUpper)}, {screen("me", kUpper, "A")}, {"me", "also me"}, {}},
      {"no local owner", {row(kUpper)}, {screen("me", kUpper, "A")}, {}, {}},
      {"another Mac's screen", {row(kUpper)}, {screen("peer", kUpper, "A")}, {"me"}, {}},
      {"identical texts that are no UUIDs", {row("panel-1")}, {screen("me", "panel-1", "A")}, {"me"}, {{"panel-1", "title of A"}}},
      {"texts that are no UUIDs differ in case", {row("panel-1")}, {screen("me", "PANEL-1", "A")}, {"me"}, {}},
      {"disconnected screen", {row(kUpper)}, {screen("me", kUpper, "A", false)}, {"me"}, {}},
      {"connected screen", {row(kUpper)}, {screen("me", kUpper, "A", true)}, {"me"}, {{kUpper, "title of A"}}},
      {"two matching screens", {row(kUpper)}, {screen("me", kUpper, "A"), screen("me", kLower, "B")}, {"me"}, {}},
      {"braces are no UUID", {row(kUpper)}, {screen("me", "{" + kUpper + "}", "A")}, {"me"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MonitorDisplayNames::titles(c.rows, c.screens, c.owners, resolve), c.titles) << c.what;
  }
}

}  // namespace
}  // namespace tw
