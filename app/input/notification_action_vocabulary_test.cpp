#include "app/input/notification_action_vocabulary.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "app/input/notification_kind.hpp"

namespace tw {
namespace {

struct DismissCase {
  const char* raw;
  std::optional<std::string> description;
  NotificationKind kind;
  bool dismisses;
};

TEST(NotificationActionVocabularyTest, TellsDismissActionsByKind) {
  const NotificationActionVocabulary vocabulary(std::nullopt, {});
  const DismissCase cases[] = {
      {"Name:닫기\nTarget:0x0\nSelector:(null)", "닫기", NotificationKind::single, true},
      {"Name:Close\nTarget:0x0\nSelector:(null)", "Close", NotificationKind::single, true},
      {"Name:모두 지우기\nTarget:0x0\nSelector:(null)", "모두 지우기", NotificationKind::stack, true},
      {"Name:Clear All\nTarget:0x0\nSelector:(null)", "Clear All", NotificationKind::stack, true},
      {"Name:세부사항 보기\nTarget:0x0\nSelector:(null)", "세부사항 보기", NotificationKind::single, false},
      {"AXPress", "누르기", NotificationKind::single, false},
      // A close name never clears a stack, a clear-all name never closes one notification.
      {"Close", std::nullopt, NotificationKind::stack, false},
      {"Clear All", std::nullopt, NotificationKind::single, false},
      {"Name:Close\nTarget:0x0\nSelector:(null)", "Close", NotificationKind::stack, false},
      // Case, runs of white space, ends, width and diacritics do not decide.
      {"  CLEAR    all  ", std::nullopt, NotificationKind::stack, true},
      {"Clear\u00a0All\u2028Notifications", std::nullopt, NotificationKind::stack, true},
      {"Ｃｌｏｓｅ", std::nullopt, NotificationKind::single, true},
      {"schließen", std::nullopt, NotificationKind::single, true},
      {"Tout effacer", std::nullopt, NotificationKind::stack, true},
      {"alle loschen", std::nullopt, NotificationKind::stack, true},
      {"すべて消去", std::nullopt, NotificationKind::stack, true},
      {"閉じる", std::nullopt, NotificationKind::single, true},
      // The embedded name alone matches though the description does not.
      {"Name:Dismiss\nTarget:0x0\nSelector:(null)", "Something else", NotificationKind::single, true},
      {"Target:0x0\nName:  Fermer \nSelector:(null)", std::nullopt, NotificationKind::single, true},
      // Neither: the raw name decides.
      {"Dismiss", std::nullopt, NotificationKind::single, true},
      {"Name:\nTarget:0x0", "", NotificationKind::single, false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.raw);
    EXPECT_EQ(vocabulary.isDismissAction(testCase.raw, testCase.description, testCase.kind), testCase.dismisses);
  }
}

TEST(NotificationActionVocabularyTest, PicksTheEmbeddedName) {
  EXPECT_EQ(NotificationActionVocabulary::embeddedName("Name:닫기\nTarget:0x0\nSelector:(null)"), "닫기");
  EXPECT_EQ(NotificationActionVocabulary::embeddedName("Target:0x0\nName: Clear All \n"), "Clear All");
  EXPECT_EQ(NotificationActionVocabulary::embeddedName("AXPress"), std::nullopt);
  EXPECT_EQ(NotificationActionVocabulary::embeddedName(" Name:x"), std::nullopt);
  EXPECT_EQ(NotificationActionVocabulary::normalize("  Ｃｌｅａｒ\t\tÀll\n"), "clear all");
  EXPECT_EQ(NotificationActionVocabulary::normalize("모두 지우기"), NotificationActionVocabulary::normalize("모두  지우기"));
}

// A notification centre bundle whose default table says `entries` in `language`.
void writeBundle(const std::string& bundle, const std::string& language, const std::string& entries) {
  const std::string folder = bundle + "/Contents/Resources/" + language + ".lproj";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/Localizable.strings") << entries;
}

TEST(NotificationActionVocabularyTest, AddsTheNotificationCentresOwnWording) {
  QTemporaryDir dir;
  const std::string bundle = dir.path().toStdString() + "/NotificationCenter.app";
  writeBundle(bundle, "nl", "\"Close\" = \"Sluiten\";\n\"Clear All\" = \"Wis alles\";\n");
  writeBundle(bundle, "sv", "\"Close\" = \"Stäng\";\n");
  {
    // The first preferred language the bundle offers wins.
    const NotificationActionVocabulary vocabulary(bundle, {"fi", "nl", "sv"});
    EXPECT_TRUE(vocabulary.isDismissAction("SLUITEN", std::nullopt, NotificationKind::single));
    EXPECT_TRUE(vocabulary.isDismissAction("Wis  alles", std::nullopt, NotificationKind::stack));
    EXPECT_FALSE(vocabulary.isDismissAction("Stäng", std::nullopt, NotificationKind::single));
    EXPECT_FALSE(vocabulary.isDismissAction("Sluiten", std::nullopt, NotificationKind::stack));
    EXPECT_TRUE(vocabulary.isDismissAction("Close", std::nullopt, NotificationKind::single));
  }
  {
    const NotificationActionVocabulary withoutBundle(std::nullopt, {"nl"});
    EXPECT_FALSE(withoutBundle.isDismissAction("Sluiten", std::nullopt, NotificationKind::single));
  }
  {
    // A malformed table gives the built-in names alone.
    writeBundle(bundle, "de", "\"Close\" = \"Zu\"\n\"Clear All\" = ");
    const NotificationActionVocabulary malformed(bundle, {"de"});
    EXPECT_FALSE(malformed.isDismissAction("Zu", std::nullopt, NotificationKind::single));
    EXPECT_TRUE(malformed.isDismissAction("Schließen", std::nullopt, NotificationKind::single));
    EXPECT_TRUE(malformed.isDismissAction("Alle löschen", std::nullopt, NotificationKind::stack));
  }
}

TEST(NotificationKindTest, ComesFromTheExactSubrole) {
  const std::pair<const char*, std::optional<NotificationKind>> cases[] = {
      {"AXNotificationCenterAlert", NotificationKind::single},       {"AXNotificationCenterBanner", NotificationKind::single},
      {"AXNotificationCenterAlertStack", NotificationKind::stack},   {"AXNotificationCenterBannerStack", NotificationKind::stack},
      {"axnotificationcenterbanner", std::nullopt},      {"AXNotificationCenterBanner ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [subrole, kind] : cases) {
    SCOPED_TRACE(subrole);
    EXPECT_EQ(notificationKind(subrole), kind);
  }
}

}  // namespace
}  // namespace tw
