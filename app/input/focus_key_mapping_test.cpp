#include "app/input/focus_key_mapping.hpp"

#include <gtest/gtest.h>

#include "app/input/focus_key_mapping_ready.hpp"

namespace tw {
namespace {

constexpr const char* kTaken = "방해금지 모드 키에 다른 키 설정이 있습니다. 기존 설정을 해제한 뒤 다시 선택해 주세요.";

KeyMappingEntry entry(uint64_t source, uint64_t destination) {
  return {{{"HIDKeyboardModifierMappingSrc", source}, {"HIDKeyboardModifierMappingDst", destination}}};
}

TEST(FocusKeyMappingTest, OwnEntryIsTheDoNotDisturbKeyAsF20) {
  EXPECT_EQ(FocusKeyMapping::ownEntry(), entry(4294967451, 30064771183));
  EXPECT_EQ(FocusKeyMapping::ownEntry().members.size(), 2u);
  EXPECT_FALSE(FocusKeyMapping::supportsService(false, false));
  EXPECT_TRUE(FocusKeyMapping::supportsService(true, false));
  EXPECT_TRUE(FocusKeyMapping::supportsService(false, true));
}

TEST(FocusKeyMappingTest, InstallAppendsTheOwnEntryUnlessTheKeyIsMappedAlready) {
  const KeyMappingEntry other = entry(30064771302, 30064771303);
  struct Case {
    const char* what;
    UserKeyMapping mapping;
    std::optional<UserKeyMapping> installed;  // none: refused
  };
  const Case cases[] = {
      {"empty", {}, UserKeyMapping{FocusKeyMapping::ownEntry()}},
      {"another key", {other}, UserKeyMapping{other, FocusKeyMapping::ownEntry()}},
      {"an empty entry stays", {KeyMappingEntry{}}, UserKeyMapping{KeyMappingEntry{}, FocusKeyMapping::ownEntry()}},
      {"the key to another", {other, entry(4294967451, 30064771303)}, std::nullopt},
      {"an own entry left behind", {FocusKeyMapping::ownEntry()}, std::nullopt},
      {"the key with further members", {{{{"HIDKeyboardModifierMappingSrc", 4294967451}, {"X", 1}}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto installed = FocusKeyMapping::install(c.mapping);
    if (c.installed) {
      ASSERT_TRUE(installed);
      EXPECT_EQ(*installed, *c.installed);
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().message, kTaken);
    }
  }
}

TEST(FocusKeyMappingTest, RestoreDropsOnlyOwnEntriesAndKeepsTheOrder) {
  const KeyMappingEntry a = entry(1, 2);
  const KeyMappingEntry b = entry(3, 4);
  const KeyMappingEntry ownWithMore{{{"X", 9}, {"HIDKeyboardModifierMappingDst", 30064771183},
                                     {"HIDKeyboardModifierMappingSrc", 4294967451}}};
  const KeyMappingEntry sourceOnly = entry(4294967451, 5);
  const UserKeyMapping mapping{a, FocusKeyMapping::ownEntry(), KeyMappingEntry{}, ownWithMore, sourceOnly, b,
                               FocusKeyMapping::ownEntry()};
  EXPECT_EQ(FocusKeyMapping::restore(mapping), (UserKeyMapping{a, KeyMappingEntry{}, sourceOnly, b}));
  EXPECT_EQ(FocusKeyMapping::restore({a, b}), (UserKeyMapping{a, b}));
}

TEST(FocusKeyMappingTest, EquivalentIgnoresOrderAndCountsDuplicates) {
  const KeyMappingEntry a = entry(1, 2);
  const KeyMappingEntry aReordered{{{"HIDKeyboardModifierMappingDst", 2}, {"HIDKeyboardModifierMappingSrc", 1}}};
  const KeyMappingEntry b = entry(3, 4);
  const KeyMappingEntry aWithMore{{{"HIDKeyboardModifierMappingSrc", 1}, {"HIDKeyboardModifierMappingDst", 2}, {"X", 0}}};
  struct Case {
    UserKeyMapping left, right;
    bool equivalent;
  };
  const Case cases[] = {
      {{}, {}, true},
      {{a, b}, {b, aReordered}, true},
      {{a, a, b}, {a, b, b}, false},
      {{a, a}, {a, a}, true},
      {{a}, {a, a}, false},
      {{a}, {aWithMore}, false},
      {{a}, {b}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FocusKeyMapping::equivalent(c.left, c.right), c.equivalent);
    EXPECT_EQ(FocusKeyMapping::equivalent(c.right, c.left), c.equivalent);
  }
}

TEST(FocusKeyMappingReadyTest, WritesCompactlyInItsKeyOrderAndReadsAnyOrder) {
  EXPECT_EQ(json::encode(FocusKeyMappingReady{true, {21, 18446744073709551615ULL}, std::nullopt}),
            R"({"ok":true,"services":[21,18446744073709551615]})");
  EXPECT_EQ(json::encode(FocusKeyMappingReady{false, {}, "없음"}), R"({"ok":false,"services":[],"error":"없음"})");

  EXPECT_EQ(json::decode<FocusKeyMappingReady>(R"({"error":"e","services":[3],"ok":false})").value(),
            (FocusKeyMappingReady{false, {3}, "e"}));
  for (const char* bad : {R"({"ok":true})", R"({"services":[]})", R"({"ok":true,"services":[-1]})",
                          R"({"ok":true,"services":[1.5]})", R"({"ok":true,"services":["1"]})",
                          R"({"ok":1,"services":[]})"}) {
    EXPECT_FALSE(json::decode<FocusKeyMappingReady>(bad)) << bad;
  }
}

}  // namespace
}  // namespace tw
