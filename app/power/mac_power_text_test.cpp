#include "app/power/mac_power_text.hpp"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>
#include <array>
#include <filesystem>
#include <limits>

#include "platform/runtime/files/testing_build_paths.hpp"

namespace tw {
namespace {

using Field = MacPowerField;

using Draft = MacPowerSettingsDraft;
constexpr auto off = std::nullopt;

// Tests run under an English locale; an empty table shows every key as itself.
TEST(MacPowerText, DurationsInEnglish) {
  const TextTables english{.language = "en"};
  const std::pair<int64_t, const char*> cases[] = {
      {0, "Immediate"},    {5, "5 sec"},       {59, "59 sec"},     {60, "1 min"},         {1800, "30 min"},
      {3540, "59 min"},    {3600, "1 hr"},     {10800, "3 hr"},    {14400, "4 hr"},       {28800, "8 hr"},
      {90, "1m 30s"},      {3660, "1h 1m"},    {5400, "1h 30m"},   {3661, "1h 1m 1s"},    {7201, "2h 1s"},
      {-5, "-5 sec"},      {-3600, "-1 hr"},
      // The whole 64-bit range, written without narrowing or grouping.
      {std::numeric_limits<int64_t>::max(), "2562047788015215h 30m 7s"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808 sec"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(MacPowerText::duration(seconds, english), text) << seconds;
}

TEST(MacPowerText, DurationUnitsFollowTheTablesLanguage) {
  for (const char* language : {"ko", "ko_KR", "ko-KR"}) {
    const TextTables korean{.language = language};
    EXPECT_EQ(MacPowerText::duration(5400, korean), "1시간 30분") << language;
    EXPECT_EQ(MacPowerText::duration(3661, korean), "1시간 1분 1초");
    EXPECT_EQ(MacPowerText::duration(90, korean), "1분 30초");
  }
  // The fixed forms come from the table whatever its language.
  EXPECT_EQ(MacPowerText::duration(300, TextTables{.language = "ko"}), "5 min");
  EXPECT_EQ(MacPowerText::duration(5400, TextTables{}), "1h 30m");
}

// The locale variables as a user under a Korean locale has them, for the
// life of one test.
class KoreanLocaleForMacPowerText {
 public:
  KoreanLocaleForMacPowerText() {
    for (size_t i = 0; i < kNames.size(); ++i) saved_[i] = qgetenv(kNames[i]);
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", "en_US.UTF-8");
    qputenv("LANGUAGE", "ko");
  }
  ~KoreanLocaleForMacPowerText() {
    for (size_t i = 0; i < kNames.size(); ++i) {
      if (saved_[i].isNull()) {
        qunsetenv(kNames[i]);
      } else {
        qputenv(kNames[i], saved_[i]);
      }
    }
  }

 private:
  static constexpr std::array<const char*, 4> kNames = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::array<QByteArray, 4> saved_;
};

// As the main tables are loaded off a Mac: the first language the user asks
// for that the bundle offers decides the units, and the shipped Korean table
// has the fixed forms too.
TEST(MacPowerText, AKoreanLocaleGivesKoreanUnitsThroughTheShippedTables) {
  QTemporaryDir dir;
  const std::filesystem::path bundle = dir.path().toStdString();
  std::filesystem::create_directories(bundle / "Contents");
  std::filesystem::create_directory_symlink(testing::sourceDirectory() / "bundle/resources",
                                            bundle / "Contents/Resources");
  const KoreanLocaleForMacPowerText korean;
  const TextTables tables = TextTables::load(bundle, TextTables::preferredLanguages(std::nullopt, "en"));
  EXPECT_EQ(tables.language, "ko");
  EXPECT_EQ(MacPowerText::duration(5400, tables), "1시간 30분");
  EXPECT_EQ(MacPowerText::duration(300, tables), "5분");
  EXPECT_EQ(MacPowerText::setting(Field::screenSaver, Draft{.screenSaverAfter = 300}, tables), "5분 후");
  EXPECT_EQ(MacPowerText::duration(0, tables), "즉시");
}

TEST(MacPowerText, TitlesAndSettings) {
  const TextTables english{.language = "en"};
  EXPECT_EQ(MacPowerText::title(Field::screenSaver, english), "Screen saver");
  EXPECT_EQ(MacPowerText::title(Field::displayOff, english), "Turn display off");
  EXPECT_EQ(MacPowerText::title(Field::lock, english), "Lock Mac");

  struct Case {
    Field field;
    MacPowerSettingsDraft draft;
    const char* text;
  };
  const Case cases[] = {
      {Field::screenSaver, Draft{.screenSaverAfter = off}, "Off"},
      {Field::screenSaver, Draft{}, "After 5 min"},
      {Field::screenSaver, Draft{.screenSaverAfter = 5400}, "After 1h 30m"},
      {Field::screenSaver, Draft{.screenSaverAfter = 0}, "After Immediate"},
      {Field::displayOff, Draft{.displayOffAfter = off}, "Manually only"},
      {Field::displayOff, Draft{.displayOffAfter = 1}, "After 1 sec"},
      {Field::lock, Draft{.lockDelay = off}, "Manually only"},
      {Field::lock, Draft{.lockDelay = 0}, "When the screen saver starts or the display turns off"},
      {Field::lock, Draft{.lockDelay = 5}, "5 sec after screen saver or display off"},
      {Field::lock, Draft{.lockDelay = 14400}, "4 hr after screen saver or display off"},
  };
  for (const auto& c : cases) EXPECT_EQ(MacPowerText::setting(c.field, c.draft, english), c.text);
}

TEST(MacPowerText, LooksKeysUpInTheGivenTable) {
  TextTables tables{.language = "ko"};
  tables.macPower = {{"%ld min", "%ld분"}, {"After %@", "%@ 후"}, {"%ld sec", "%ld%@초"}};
  EXPECT_EQ(MacPowerText::setting(Field::screenSaver, Draft{}, tables), "5분 후");
  EXPECT_EQ(MacPowerText::string("Lock Mac", tables), "Lock Mac");
  EXPECT_EQ(MacPowerText::title(Field::lock, tables), "Lock Mac");
  // A translation's stray placeholder is never filled from an argument's text.
  EXPECT_EQ(MacPowerText::duration(5, tables), "5%@초");
  tables.macPower["%@ after screen saver or display off"] = "%@ / %@";
  EXPECT_EQ(MacPowerText::setting(Field::lock, Draft{}, tables), "1분 / %@");
}

}  // namespace
}  // namespace tw
