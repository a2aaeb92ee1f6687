#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "bundle/app_text.hpp"
#include "controller/editing/testing_editing.hpp"

namespace tw::testing {
namespace {

Screen namedScreen(const std::string& physicalID, const std::string& name) {
  Screen screen = makePrimaryScreen("mac-a", "A1", {0, 0, 1920, 1080});
  screen.physicalID = physicalID;
  screen.name = name;
  return screen;
}

class DisplayNames : public EditingTest {};

TEST_F(DisplayNames, TheShownNameIsTheTrimmedAliasUnlessItNamesNothing) {
  const struct {
    const char* name;
    Screen screen;
    std::optional<std::string> alias;
    std::string shown;
  } cases[] = {
      {"trimmed", namedScreen("edid:1", "DELL U2720Q"), "  Left \n", "Left"},
      {"wide spaces trimmed", namedScreen("edid:1", "DELL U2720Q"), "\u3000왼쪽\u2028", "왼쪽"},
      {"blank", namedScreen("edid:1", "DELL U2720Q"), " \t\n", "DELL U2720Q"},
      {"none", namedScreen("edid:1", "DELL U2720Q"), std::nullopt, "DELL U2720Q"},
      {"placeholder over a real name", namedScreen("unregistered:x", "Studio Left"), "연결된 화면", "Studio Left"},
      {"placeholder over a placeholder", namedScreen("unregistered:x", "디스플레이"), "연결된 화면", "연결된 화면"},
      {"placeholder of an identified monitor", namedScreen("edid:1", "Studio Left"), "연결된 화면", "연결된 화면"},
  };
  for (const auto& c : cases) {
    auto& model = editing({c.screen});
    std::map<std::string, std::string> names;
    if (c.alias) names[c.screen.physicalID] = *c.alias;
    model.aliases = names;
    EXPECT_EQ(model.displayName(c.screen), c.shown) << c.name;
    EXPECT_EQ(model.hasCustomName(c.screen), c.shown != c.screen.name) << c.name;
  }
}

TEST_F(DisplayNames, TitlesWordGenericNamesInTheUsersLanguage) {
  auto& model = editing({});
  const Screen numbered = namedScreen("edid:3", "디스플레이 3");
  const Screen builtIn = namedScreen("edid:4", "내장 Retina 디스플레이");
  EXPECT_EQ(model.displayTitle(numbered, false), AppText::format("Display %u", {uint32_t{3}}));
  EXPECT_EQ(model.displayTitle(builtIn, true), AppText::string("Built-in Retina"));
  EXPECT_EQ(model.displayTitle(builtIn, false), AppText::displayName("내장 Retina 디스플레이", false));

  model.aliases = std::map<std::string, std::string>{{numbered.physicalID, "디스플레이 7"}};
  EXPECT_EQ(model.displayTitle(numbered, false), "디스플레이 7");  // a custom name is shown as given
}

TEST_F(DisplayNames, RenamingToNothingOrToTheOwnNameRemovesTheAlias) {
  const Screen screen = namedScreen("edid:1", "DELL U2720Q");
  auto& model = editing({screen});
  model.rename(screen, "  Left  ", {});
  EXPECT_EQ(model.aliases.get(), (std::map<std::string, std::string>{{"edid:1", "Left"}}));
  EXPECT_TRUE(model.dirty.get());

  for (const char* text : {"DELL U2720Q", " DELL U2720Q\n", "   ", ""}) {
    model.rename(screen, "Left", {});
    model.rename(screen, text, {});
    EXPECT_TRUE(model.aliases->empty()) << '"' << text << '"';
    EXPECT_FALSE(model.hasCustomName(screen)) << '"' << text << '"';
  }
  EXPECT_FALSE(model.dirty.get());

  model.rename(screen, "Left", {});
  model.resetName(screen, {});
  EXPECT_TRUE(model.aliases->empty());
}

TEST_F(DisplayNames, NothingChangesWhileEditingIsLocked) {
  const Screen screen = namedScreen("edid:1", "DELL U2720Q");
  auto& model = editing({screen});
  model.aliases = std::map<std::string, std::string>{{"edid:1", "Left"}};
  model.busy = true;
  const auto revision = model.revision;
  model.rename(screen, "Right", {});
  model.resetName(screen, {});
  EXPECT_EQ(model.aliases.get(), (std::map<std::string, std::string>{{"edid:1", "Left"}}));
  EXPECT_EQ(model.revision, revision);
}

}  // namespace
}  // namespace tw::testing
