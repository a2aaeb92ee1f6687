#include "base/text_clip.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(ClipGraphemesTest, CutsBetweenUserPerceivedCharacters) {
  const std::string e = "e\xCC\x81";                                          // e + combining acute
  const std::string han = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB";             // 한 as three conjoining jamo
  const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman ZWJ girl
  struct Case {
    std::string text;
    size_t maximum;
    std::string expected;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {e + e + e, 2, e + e},
      {e + e, 1, e},
      {han + han + "x", 2, han + han},
      {"한국어", 2, "한국"},
      {family + family, 1, family},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clipGraphemes(c.text, c.maximum), c.expected) << c.text << " / " << c.maximum;
  }
}

}  // namespace
}  // namespace tw
