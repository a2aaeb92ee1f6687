#include "model/display_text_size_preferences.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(DisplayTextSizePreferencesTest, EmptyObjectIsTheEmptyValue) {
  auto p = json::decode<DisplayTextSizePreferences>("{}");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, DisplayTextSizePreferences{});
  EXPECT_EQ(json::encode(*p), R"({"individualDisplayIDs":[],"individualModeKeys":{}})");

  p = json::decode<DisplayTextSizePreferences>(
      R"({"targetMMPerPoint":null,"individualDisplayIDs":null,"individualModeKeys":null})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, DisplayTextSizePreferences{});
}

TEST(DisplayTextSizePreferencesTest, RoundTripsKeepingUnpairedModeKeysAndCollapsingDuplicates) {
  auto p = json::decode<DisplayTextSizePreferences>(
      R"({"targetMMPerPoint":0.2,"individualDisplayIDs":["b","a","b"],)"
      R"("individualModeKeys":{"a":"1920x1080@3840x2160","z":"800x600@800x600"}})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->targetMMPerPoint, 0.2);
  EXPECT_EQ(p->individualDisplayIDs.size(), 2u);
  EXPECT_EQ(p->individualModeKeys.at("z"), "800x600@800x600");
  EXPECT_EQ(json::encode(*p), R"({"targetMMPerPoint":0.2,"individualDisplayIDs":["a","b"],)"
                              R"("individualModeKeys":{"a":"1920x1080@3840x2160","z":"800x600@800x600"}})");
  auto back = json::decode<DisplayTextSizePreferences>(json::encode(*p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *p);
}

TEST(DisplayTextSizePreferencesTest, WrongShapesFailTheWholeRecord) {
  for (const char* text :
       {R"({"targetMMPerPoint":"0.2"})", R"({"targetMMPerPoint":true})", R"({"individualDisplayIDs":[1]})",
        R"({"individualDisplayIDs":{}})", R"({"individualModeKeys":{"a":1}})", R"({"individualModeKeys":[]})"}) {
    EXPECT_FALSE(json::decode<DisplayTextSizePreferences>(text)) << text;
  }
}

TEST(DisplayTextSizePreferencesTest, KeysCompareUnderCanonicalEquivalence) {
  const std::string precomposed = "edid:\xC3\xA9";  // é
  const std::string decomposed = "edid:e\xCC\x81";  // e + combining acute
  auto p = json::decode<DisplayTextSizePreferences>(R"({"individualDisplayIDs":[")" + precomposed + R"(",")" +
                                                    decomposed + R"("]})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->individualDisplayIDs.size(), 1u);
  EXPECT_TRUE(p->individualDisplayIDs.contains(decomposed));

  DisplayTextSizePreferences a, b;
  a.individualModeKeys[precomposed] = "k";
  b.individualModeKeys[decomposed] = "k";
  EXPECT_EQ(a, b);
  b.individualModeKeys[decomposed] = "K";
  EXPECT_NE(a, b);
  // Malformed text is never folded into another malformed text.
  a.individualDisplayIDs = {"\xFF"};
  b.individualDisplayIDs = {"\xFE"};
  b.individualModeKeys = a.individualModeKeys;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tw
