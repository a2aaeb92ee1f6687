#include "desk/shared_names_edit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw {
namespace {

using Names = SharedNamesEdit::Names;

constexpr const char* kRangeError = "디스플레이 이름이 유효한 범위를 벗어났습니다.";
constexpr const char* kSharedNamesConflict = "다른 Mac에서 같은 디스플레이 이름을 변경했습니다. 최신 이름을 확인해 주세요.";
constexpr const char* kTooMany = "저장할 디스플레이 이름이 너무 많습니다.";

Names numbered(int count, const std::string& prefix = "edid:") {
  Names names;
  for (int i = 0; i < count; ++i) names.emplace(prefix + std::to_string(i), "Display " + std::to_string(i));
  return names;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string errorOf(const Expected<Names, QuorvaneError>& result) {
  return result ? std::string() : result.error().message;
}

TEST(SharedNamesEditTest, MergesThreeWays) {
  struct Case {
    const char* what;
    Names base, desired, current;
    std::optional<Names> result;  // absent: a conflict
  };
  const Case cases[] = {
      {"nothing changed", {}, {}, {{"a", "A"}}, Names{{"a", "A"}}},
      {"rename untouched elsewhere",
       {{"a", "A"}},
       {{"a", "B"}},
       {{"a", "A"}, {"c", "C"}},
       Names{{"a", "B"}, {"c", "C"}}},
      {"removal", {{"a", "A"}}, {}, {{"a", "A"}}, Names{}},
      {"removed on both Macs", {{"a", "A"}}, {}, {}, Names{}},
      {"added the same elsewhere", {}, {{"a", "A"}}, {{"a", "A"}}, Names{{"a", "A"}}},
      {"added differently elsewhere", {}, {{"a", "A"}}, {{"a", "Z"}}, std::nullopt},
      {"renamed differently elsewhere", {{"a", "A"}}, {{"a", "B"}}, {{"a", "Z"}}, std::nullopt},
      {"renamed but removed elsewhere", {{"a", "A"}}, {{"a", "B"}}, {}, std::nullopt},
      {"one conflict fails the whole edit",
       {{"a", "A"}, {"b", "B"}},
       {{"a", "A2"}, {"b", "B2"}},
       {{"a", "A"}, {"b", "Z"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto merged = SharedNamesEdit{c.base, c.desired}.merging(c.current);
    if (c.result) {
      ASSERT_TRUE(merged) << c.what << ": " << merged.error().message;
      EXPECT_TRUE(canonicallyEqual(*merged, *c.result)) << c.what;
    } else {
      EXPECT_EQ(errorOf(merged), kSharedNamesConflict) << c.what;
    }
  }
}

TEST(SharedNamesEditTest, KeysAndNamesCompareUnderCanonicalEquivalence) {
  const std::string composed = "edid:\u00e9";
  const std::string decomposed = "edid:e\u0301";
  const SharedNamesEdit unchanged{{{composed, "Caf\u00e9"}}, {{decomposed, "Cafe\u0301"}}};
  EXPECT_TRUE(unchanged.changedKeys().empty());
  const SharedNamesEdit renamed{{{composed, "A"}}, {{decomposed, "B"}}};
  EXPECT_EQ(renamed.changedKeys().size(), 1u);
  // The current name is the base name in another normal form: no conflict,
  // and the author's spelling is stored.
  const auto merged = renamed.merging({{decomposed, "A"}});
  ASSERT_TRUE(merged) << merged.error().message;
  ASSERT_EQ(merged->size(), 1u);
  EXPECT_EQ(merged->begin()->first, decomposed);
  EXPECT_EQ(merged->begin()->second, "B");
  EXPECT_EQ(renamed, (SharedNamesEdit{{{decomposed, "A"}}, {{composed, "B"}}}));
}

TEST(SharedNamesEditTest, ValidatesRangesWithoutRewritingNames) {
  struct Case {
    const char* what;
    Names desired;
    bool valid;
  };
  const Case cases[] = {
      {"1024-byte name", {{"k", std::string(1024, 'n')}}, true},
      {"1025-byte name", {{"k", std::string(1025, 'n')}}, false},
      {"342 Hangul syllables are 1026 bytes", {{"k", repeated("\uac00", 342)}}, false},
      {"512-byte key", {{std::string(512, 'k'), "n"}}, true},
      {"513-byte key", {{std::string(513, 'k'), "n"}}, false},
      {"empty key", {{"", "n"}}, false},
      {"ideographic space only", {{"k", "\u3000"}}, false},
      {"spaces, tab and line breaks", {{"k", " \t\r\n\u2028"}}, false},
      {"padded name", {{"k", " A "}}, true},
      {"256 entries", numbered(256), true},
      {"257 entries", numbered(257), false},
  };
  for (const Case& c : cases) {
    // The same limits hold for `base`; an unchanged edit is checked as well.
    for (const SharedNamesEdit& edit : {SharedNamesEdit{{}, c.desired}, SharedNamesEdit{c.desired, c.desired}}) {
      const auto valid = edit.validate();
      EXPECT_EQ(valid.hasValue(), c.valid) << c.what;
      if (!valid) {
        EXPECT_EQ(valid.error().message, kRangeError) << c.what;
      }
      EXPECT_EQ(errorOf(edit.merging({})), c.valid ? "" : kRangeError) << c.what;
    }
  }

  const auto padded = SharedNamesEdit{{}, {{"k", " A "}}}.merging({});
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->at("k"), " A ");
}

TEST(SharedNamesEditTest, ResultMayNotHoldMoreThan256Names) {
  // Nothing changed, yet the stored names are already too many.
  EXPECT_EQ(errorOf(SharedNamesEdit{{}, {}}.merging(numbered(257))), kTooMany);
  // Each side is within range, but together they exceed it.
  EXPECT_EQ(errorOf(SharedNamesEdit{{}, numbered(1, "new:")}.merging(numbered(256))), kTooMany);
  EXPECT_EQ(errorOf(SharedNamesEdit{{}, numbered(1, "new:")}.merging(numbered(255))), "");
}

TEST(SharedNamesEditTest, DecodingNeedsBothMaps) {
  const auto edit = json::decode<SharedNamesEdit>(R"({"base":{},"desired":{"edid:1:2:3":"Desk"},"other":1})");
  ASSERT_TRUE(edit) << edit.error();
  EXPECT_EQ(json::encode(*edit), R"({"base":{},"desired":{"edid:1:2:3":"Desk"}})");
  for (const char* bad : {R"({"base":{}})", R"({"base":{},"desired":null})", R"({"base":[],"desired":{}})",
                          R"({"base":{},"desired":{"k":1}})"}) {
    EXPECT_FALSE(json::decode<SharedNamesEdit>(bad)) << bad;
  }
}

}  // namespace
}  // namespace tw
