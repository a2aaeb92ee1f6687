#include <gtest/gtest.h>

#include "contracts/shortcut_settings.hpp"
#include "platform/runtime/crypto/sha256.hpp"

namespace tw {
namespace {

constexpr const char* kWriterA = "AAAAAAAA-0000-4000-8000-000000000000";
constexpr const char* kWriterB = "BBBBBBBB-0000-4000-8000-000000000000";

ShortcutSettings allSeven() {
  ShortcutSettings s;
  for (ShortcutSetting setting : ShortcutSettingInfo::allCases) {
    s.fields[std::string(ShortcutSettingInfo::rawValue(setting))] = {true, 1, kWriterA};
  }
  return s;
}

TEST(ShortcutSettingsTest, EmptyRecordAnswersDefaultsAndHasAFixedRevision) {
  const ShortcutSettings empty;
  for (ShortcutSetting setting : ShortcutSettingInfo::allCases) {
    const bool off = setting == ShortcutSetting::focus || setting == ShortcutSetting::dismissControlEscape;
    EXPECT_EQ(empty[setting], !off) << ShortcutSettingInfo::rawValue(setting);
  }
  // base64 of the 13 bytes {"fields":{}}
  EXPECT_EQ(empty.revision(), "12404b45df23dc88c85970e21d5e350ca963c75c334401f0253ac486f6b33c46");

  ShortcutSettings one;
  one.fields["local"] = {false, 7, kWriterA};
  // Keys ascend at every level, whatever order the record writes them in:
  // the base64 of {"fields":{"local":{"clock":7,"value":false,"writer":"AAAAAAAA-…"}}}.
  EXPECT_EQ(one.revision(), platform::crypto::sha256Hex("eyJmaWVsZHMiOnsibG9jYWwiOnsiY2xvY2siOjcsInZhbHVlIjpmYWxzZSwid3JpdGVyIjoiQUFBQUFBQUEtMDAwMC00MDAwLTgwMDAtMDAwMDAwMDAwMDAwIn19fQ=="));
  EXPECT_FALSE(one[ShortcutSetting::local]);
  ShortcutSettings other = one;
  other.fields["local"].writer = kWriterB;
  EXPECT_NE(one.revision(), other.revision());
}

TEST(ShortcutSettingsTest, MergeRule) {
  struct Case {
    const char* what;
    ShortcutSettingValue present;
    ShortcutSettingValue candidate;
    bool replaces;
  };
  const Case cases[] = {
      {"higher clock wins", {true, 1, kWriterB}, {false, 2, kWriterA}, true},
      {"lower clock never wins", {false, 2, kWriterA}, {true, 1, kWriterB}, false},
      {"equal clocks: later writer", {true, 3, kWriterA}, {false, 3, kWriterB}, true},
      {"equal clocks: earlier writer", {false, 3, kWriterB}, {true, 3, kWriterA}, false},
      {"upper case sorts first", {true, 3, "aaaaaaaa-0000-4000-8000-000000000000"}, {true, 3, kWriterA}, false},
      {"same writer: on beats off", {false, 3, kWriterA}, {true, 3, kWriterA}, true},
      {"same writer: off never beats on", {true, 3, kWriterA}, {false, 3, kWriterA}, false},
      {"identical", {true, 3, kWriterA}, {true, 3, kWriterA}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.candidate.succeeds(c.present), c.replaces) << c.what;
    ShortcutSettings mine, theirs;
    mine.fields["all"] = c.present;
    mine.fields["reset"] = c.present;
    theirs.fields["all"] = c.candidate;
    theirs.fields["arrows"] = c.candidate;
    const ShortcutSettings merged = mine.merging(theirs);
    EXPECT_EQ(merged.fields.at("all"), c.replaces ? c.candidate : c.present) << c.what;
    EXPECT_EQ(merged.fields.at("reset"), c.present);
    EXPECT_EQ(merged.fields.at("arrows"), c.candidate);
    EXPECT_EQ(mine.merging(mine), mine);
  }
}

TEST(ShortcutSettingsTest, Validation) {
  EXPECT_TRUE(allSeven().validated());
  struct Case {
    const char* what;
    std::string name;
    ShortcutSettingValue value;
    bool valid;
  };
  const Case cases[] = {
      {"largest allowed clock", "local", {true, 18446744073709551613ull, kWriterA}, true},
      {"2^64 - 2", "local", {true, 18446744073709551614ull, kWriterA}, false},
      {"lower-case writer", "local", {true, 1, "aaaaaaaa-0000-4000-8000-00000000000f"}, true},
      {"empty writer", "local", {true, 1, ""}, false},
      {"writer without hyphens", "local", {true, 1, "AAAAAAAA0000400080000000000000000000"}, false},
      {"name in another case", "Local", {true, 1, kWriterA}, false},
  };
  for (const Case& c : cases) {
    ShortcutSettings s;
    s.fields[c.name] = c.value;
    auto checked = s.validated();
    EXPECT_EQ(checked.hasValue(), c.valid) << c.what;
    if (!checked) {
      EXPECT_EQ(checked.error().message, "단축키 설정 형식이 올바르지 않습니다.");
    }
  }
  ShortcutSettings eight = allSeven();
  eight.fields["extra"] = {true, 1, kWriterA};
  EXPECT_FALSE(eight.validated());
}

TEST(ShortcutSettingsTest, OlderGenerationsDropTheSwitchesTheyDoNotKnow) {
  EXPECT_EQ(allSeven().version2().fields.size(), 6u);
  EXPECT_FALSE(allSeven().version2().fields.contains("dismissControlEscape"));
  const ShortcutSettings legacy = allSeven().legacy();
  EXPECT_EQ(legacy.fields.size(), 5u);
  EXPECT_FALSE(legacy.fields.contains("dismiss"));
  EXPECT_EQ(legacy.fields.at("local"), allSeven().fields.at("local"));

  ShortcutSettings onlyNew;
  onlyNew.fields["dismissControlEscape"] = {true, 1, kWriterA};
  EXPECT_TRUE(onlyNew.legacy().fields.empty());
  EXPECT_TRUE(onlyNew.version2().fields.empty());
}

TEST(ShortcutSettingsTest, CodingRefusesMissingMembersAndNegativeOrFractionalClocks) {
  const std::string text = R"({"fields":{"local":{"value":true,"clock":18446744073709551615,"writer":"w"}}})";
  auto s = json::decode<ShortcutSettings>(text);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->fields.at("local").clock, 18446744073709551615ull);
  EXPECT_EQ(json::encode(*s), text);
  for (const char* bad : {R"({})", R"({"fields":{"local":{"value":true,"clock":-1,"writer":"w"}}})",
                          R"({"fields":{"local":{"value":true,"clock":1.5,"writer":"w"}}})",
                          R"({"fields":{"local":{"value":true,"writer":"w"}}})",
                          R"({"fields":{"local":{"value":1,"clock":1,"writer":"w"}}})"}) {
    EXPECT_FALSE(json::decode<ShortcutSettings>(bad)) << bad;
  }
}

TEST(ShortcutSettingsTest, RawValuesAreExact) {
  EXPECT_EQ(ShortcutSettingInfo::fromRawValue("dismissControlEscape"), ShortcutSetting::dismissControlEscape);
  EXPECT_FALSE(ShortcutSettingInfo::fromRawValue("Local"));
  EXPECT_FALSE(NotificationDismissKeyInfo::fromRawValue("ControlEscape"));
  EXPECT_EQ(NotificationDismissKeyInfo::fromRawValue("controlEscape"), NotificationDismissKey::controlEscape);
  EXPECT_TRUE(NotificationDismissKeyInfo::requiresFocusMapping(NotificationDismissKey::focus));
  EXPECT_EQ(NotificationDismissKeyInfo::label(NotificationDismissKey::controlEscape), "⌃⎋");
}

}  // namespace
}  // namespace tw
